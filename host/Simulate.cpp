/*
 * Maps a --simulate argument to a model, names a model, and builds and starts a simulator, turning
 * any std::exception from either step into a null pointer and its message.
 */
#include "Simulate.h"

#include <cctype>
#include <exception>

namespace host {

std::optional<zunsim::Model> ParseSimulatedModel(std::string_view text) {
    std::string upper;
    for (const char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-casing first lets "zun-48" and "Zun9" match; any other spelling gives no model.
    if (upper == "ZUN-48" || upper == "ZUN48" || upper == "48") return zunsim::Model::Zun48;
    if (upper == "ZUN-9" || upper == "ZUN9" || upper == "9") return zunsim::Model::Zun9;
    return std::nullopt;
}

const char* ModelName(zunsim::Model model) {
    return model == zunsim::Model::Zun9 ? "ZUN-9" : "ZUN-48";
}

std::unique_ptr<zunsim::Simulator> StartSimulator(zunsim::Model model, std::string& error) {
    zunsim::Config config;
    config.model = model;
    try {
        auto sim = std::make_unique<zunsim::Simulator>(config);
        sim->start();
        return sim;
    } catch (const std::exception& e) {
        // error is written only on failure.
        error = e.what();
        return nullptr;
    }
}

}  // namespace host
