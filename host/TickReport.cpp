/*
 * Reads the report's seconds from the environment and writes named values as one line.
 */
#include "TickReport.h"

#include <cstdio>
#include <cstdlib>

namespace host {

double TickReportSeconds() {
    const char* report = std::getenv("NOVIK_TICK_REPORT");
    // atof yields 0 for text that is no number, which means no report.
    return report != nullptr ? std::atof(report) : 0.0;
}

std::string FiguresLine(std::initializer_list<std::pair<const char*, double>> figures) {
    std::string line = "figures";
    for (const auto& [name, value] : figures) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", value);
        // Whole numbers without their decimals, fractions to the thousandth.
        std::string number = text;
        // 30 prints as "30.000": trimming the zeros leaves "30.", and then the dot goes; 99.950
        // becomes "99.95".
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
        line += std::string(" ") + name + "=" + number;
    }
    return line;
}

}  // namespace host
