// The built-in simulator as both programs attach it (--simulate): the model names they take, and
// its start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zun_sim.h"

namespace host {

// The models --simulate takes, in any case: "ZUN-48", "ZUN48" or "48", and "ZUN-9", "ZUN9" or "9".
std::optional<zunsim::Model> ParseSimulatedModel(std::string_view text);
// "ZUN-48" or "ZUN-9".
const char* ModelName(zunsim::Model model);
// What --simulate takes, for help and usage texts: "ZUN-48 or ZUN-9".
inline constexpr const char* kSimulateChoices = "ZUN-48 or ZUN-9";

// A running simulator of `model`, or none with the reason in `error`.
std::unique_ptr<zunsim::Simulator> StartSimulator(zunsim::Model model, std::string& error);

}  // namespace host
