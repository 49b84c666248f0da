/*
 * Writes trace lines to stderr, but only when NOVIK_TRACE was set at the first check. Each line
 * gets the "novik: " prefix and is flushed at once. MillisSinceStart counts from g_start, which is
 * set at static initialization and reset by MarkStart.
 */
#include "Trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace trace {

namespace {
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
}

void MarkStart() {
    g_start = std::chrono::steady_clock::now();
}

long long MillisSinceStart() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - g_start).count();
}

bool Enabled() {
    static const bool on = std::getenv("NOVIK_TRACE") != nullptr;
    return on;
}

void Line(std::string_view text) {
    if (!Enabled()) return;
    std::string line = "novik: ";
    // Escapes CR and LF, so one call always gives one output line.
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace trace
