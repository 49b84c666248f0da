#include "AutoPort.h"

#include <unistd.h>

#include <algorithm>

#include "Ports.h"
#include "Session.h"

namespace cli {

namespace {

// 0: set by the user (environment, pin file, this program); 1: a USB adapter; 2: the machine's
// own; -1: no device named at all.
int GroupOf(const V24PortInfo& info) {
    switch (info.source) {
        case V24_FROM_ENVIRONMENT:
        case V24_FROM_PIN_FILE:
        case V24_FROM_PROGRAM:
            return 0;
        case V24_FROM_MACHINE:
            return info.usbId[0] != '\0' ? 1 : 2;
        default:
            return -1;
    }
}

std::string Named(int port, const std::string& device) {
    const char* name = V24PortName(port);
    return std::string(name ? name : "?") + " (" + Printable(device) + ")";
}

const std::string kHead = "novik-cli: --port auto: ";

}  // namespace

std::vector<PortCandidate> OrderCandidates(const std::vector<V24PortInfo>& ports, bool asRoot) {
    std::vector<const V24PortInfo*> order;
    for (const auto& info : ports)
        if (GroupOf(info) >= 0 && info.device[0] != '\0') order.push_back(&info);
    std::stable_sort(order.begin(), order.end(), [](const V24PortInfo* a, const V24PortInfo* b) {
        const int ga = GroupOf(*a), gb = GroupOf(*b);
        return ga != gb ? ga < gb : a->port < b->port;
    });
    std::vector<PortCandidate> out;
    for (const V24PortInfo* info : order) {
        PortCandidate c;
        c.port = info->port;
        c.device = info->device;
        c.usable = info->state == V24_PORT_FREE;
        if (!c.usable) c.why = PortStateText(*info, asRoot);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<PortCandidate> DescribeCandidates() {
    std::vector<V24PortInfo> ports;
    for (int n = 1; n <= V24_COM_PORTS; ++n) {
        V24PortInfo info{};
        if (V24DescribePort(n, &info) == 0) ports.push_back(info);
    }
    return OrderCandidates(ports, ::geteuid() == 0);
}

int SearchAllPorts(const std::vector<PortCandidate>& candidates,
                   const std::function<PortTry(int port)>& tryPort,
                   const std::function<void(const std::string&)>& say, bool quiet) {
    std::vector<std::string> tried;
    for (const auto& c : candidates) {
        const std::string name = Named(c.port, c.device);
        if (!c.usable) {
            tried.push_back(name + ": passed over, " + c.why);
            if (!quiet) say(kHead + tried.back());
            continue;
        }
        if (!quiet) say(kHead + "searching " + name);
        const PortTry t = tryPort(c.port);
        if (t.found) {
            if (!quiet) say(kHead + "the ZUN is on " + name);
            return t.status;
        }
        if (t.status == kExitNoDevice) {
            tried.push_back(name + ": searched, no ZUN answered");
        } else if (t.status == kExitLink) {
            tried.push_back(name + ": searched, the port failed");
        } else {
            return t.status;  // a reason no other port changes
        }
        if (!quiet) say(kHead + tried.back());
    }
    if (tried.empty()) {
        say(kHead + "no port of " + V24PortName(1) + " to " + V24PortName(V24_COM_PORTS) +
            " stands for a device (see novik-cli ports)");
        return kExitNoDevice;
    }
    say(kHead + "no ZUN found; tried:");
    for (const auto& line : tried) say("  " + line);
    return kExitNoDevice;
}

}  // namespace cli
