#include "Ports.h"

#include <cstring>

namespace cli {

namespace {

std::string From(const V24PortInfo& info) {
    const std::string n = std::to_string(info.port);
    switch (info.source) {
        case V24_FROM_ENVIRONMENT:
            return "environment NOVIK_COM" + n;
        case V24_FROM_PIN_FILE:
            return std::string("pin file ") + info.pinFile;
        case V24_FROM_PROGRAM:
            return "this program (--device or --simulate)";
        case V24_FROM_MACHINE:
            return "machine order (serial port " + n + " of this machine)";
        default:
            return "nothing (not set, not pinned, no such port on this machine)";
    }
}

std::string Usb(const V24PortInfo& info) {
    std::string s;
    const auto add = [&s](const std::string& part) {
        if (!s.empty()) s += ", ";
        s += part;
    };
    if (info.usbMaker[0] != '\0') add(info.usbMaker);
    if (info.usbProduct[0] != '\0') add(info.usbProduct);
    if (info.usbSerial[0] != '\0') add(std::string("serial ") + info.usbSerial);
    if (info.usbId[0] != '\0') add(std::string("id ") + info.usbId);
    return s;
}

std::string State(const V24PortInfo& info) {
    const std::string why =
        info.error != 0 ? std::string(" (") + std::strerror(info.error) + ")" : std::string();
    switch (info.state) {
        case V24_PORT_FREE:
            return "free";
        case V24_PORT_MISSING:
            return "missing" + why;
        case V24_PORT_NO_PERMISSION: {
            const std::string group = info.group[0] != '\0' ? info.group : "dialout";
            return "no permission" + why + "; join the group " + group + ": sudo usermod -aG " +
                   group + " $USER, then log in again";
        }
        case V24_PORT_IN_USE:
            if (info.holderPid <= 0)
                return "in use by another program (one this user may not look into)";
            return std::string("in use by ") +
                   (info.holderName[0] != '\0' ? info.holderName : "?") + " (pid " +
                   std::to_string(info.holderPid) + ")";
        default:
            return "cannot be used" + why;
    }
}

}  // namespace

std::string FormatPort(const V24PortInfo& info) {
    const char* name = V24PortName(info.port);
    std::string s = std::string(name ? name : "?") + "  " +
                    (info.device[0] != '\0' ? info.device : "no device") + "\n";
    const auto line = [&s](const char* key, const std::string& value) {
        if (!value.empty()) s += std::string("  ") + key + value + "\n";
    };
    line("from:   ", From(info));
    line("by-id:  ", info.stableName);
    line("usb:    ", Usb(info));
    line("state:  ", State(info));
    return s;
}

int PrintPorts(std::FILE* out) {
    for (int n = 1; n <= V24_COM_PORTS; ++n) {
        V24PortInfo info;
        if (V24DescribePort(n, &info) != 0) continue;
        if (n > 1) std::fputs("\n", out);
        std::fputs(FormatPort(info).c_str(), out);
    }
    return 0;
}

}  // namespace cli
