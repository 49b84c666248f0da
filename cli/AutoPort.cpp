/*
 * Runs novik-cli --port auto over host::PortSearch: Next hands out one candidate port at a time,
 * tryPort runs the whole command there, and each outcome is reported back through Searched before
 * the next call. The walk stops at the first ZUN found or at a status no other port could change.
 * Next returning 0 ends the loop, and the tried list becomes the message.
 */
#include "AutoPort.h"

#include "Session.h"

namespace cli {

namespace {

const std::string kHead = "novik-cli: --port auto: ";

}  // namespace

int SearchAllPorts(const std::vector<PortCandidate>& candidates,
                   const std::function<PortTry(int port)>& tryPort,
                   const std::function<void(const std::string&)>& say, bool quiet) {
    host::PortSearch search(candidates);
    if (!quiet) search.onLine = [&say](const std::string& line) { say(kHead + line); };
    while (const int port = search.Next()) {
        const PortTry t = tryPort(port);
        if (t.found) {
            search.Searched(host::PortSearch::Result::kFound);
            return t.status;
        }
        if (t.status == kExitNoDevice)
            search.Searched(host::PortSearch::Result::kNoZun);
        else if (t.status == kExitLink)
            search.Searched(host::PortSearch::Result::kPortFailed);
        else
            return t.status;  // a reason no other port changes
    }
    if (search.Tried().empty()) {
        say(kHead + "no port of " + V24PortName(1) + " to " + V24PortName(V24_COM_PORTS) +
            " stands for a device (see novik-cli ports)");
        return kExitNoDevice;
    }
    say(kHead + "no ZUN found; tried:");
    for (const auto& line : search.Tried()) say("  " + line);
    return kExitNoDevice;
}

}  // namespace cli
