/*
 * Builds the text of novik-cli ports. For each port number from 1 to V24_COM_PORTS,
 * V24DescribePort fills a V24PortInfo, FormatPort turns it into a head line and keyed lines, and
 * PrintPorts writes the result. From and Usb render the source and adapter fields, and every
 * string taken from the info goes through Printable.
 */
#include "Ports.h"

#include <unistd.h>

#include <cstring>

namespace cli {

namespace {

// Any source value without its own case gets the default "nothing" text.
std::string From(const V24PortInfo& info) {
    const std::string n = std::to_string(info.port);
    switch (info.source) {
        case V24_FROM_ENVIRONMENT:
            return "environment NOVIK_COM" + n;
        case V24_FROM_PIN_FILE:
            return "pin file " + Printable(info.pinFile);
        case V24_FROM_PROGRAM:
            return "this program (--device or --simulate)";
        case V24_FROM_MACHINE:
            return "machine order (serial port " + n + " of this machine)";
        default:
            return "nothing (not set, not pinned, no such port on this machine)";
    }
}

// Joins the non-empty USB fields with ", ". When none is set the result is empty, so FormatPort
// leaves out the usb line.
std::string Usb(const V24PortInfo& info) {
    std::string s;
    const auto add = [&s](const std::string& part) {
        if (!s.empty()) s += ", ";
        s += part;
    };
    if (info.usbMaker[0] != '\0') add(Printable(info.usbMaker));
    if (info.usbProduct[0] != '\0') add(Printable(info.usbProduct));
    if (info.usbSerial[0] != '\0') add("serial " + Printable(info.usbSerial));
    if (info.usbId[0] != '\0') add("id " + Printable(info.usbId));
    return s;
}

}  // namespace

std::string FormatPort(const V24PortInfo& info, bool asRoot) {
    const char* name = V24PortName(info.port);
    std::string s = std::string(name ? name : "?") + "  " +
                    (info.device[0] != '\0' ? Printable(info.device) : "no device") + "\n";
    const auto line = [&s](const char* key, const std::string& value) {
        if (!value.empty()) s += std::string("  ") + key + value + "\n";
    };
    line("from:   ", From(info));
    line("by-id:  ", Printable(info.stableName));
    line("usb:    ", Usb(info));
    line("state:  ", PortStateText(info, asRoot));
    return s;
}

int PrintPorts(std::FILE* out) {
    // Root is judged by the effective user id.
    const bool asRoot = ::geteuid() == 0;
    for (int n = 1; n <= V24_COM_PORTS; ++n) {
        V24PortInfo info;
        // A port that cannot be described gets no block.
        if (V24DescribePort(n, &info) != 0) continue;
        if (n > 1) std::fputs("\n", out);
        std::fputs(FormatPort(info, asRoot).c_str(), out);
    }
    return 0;
}

}  // namespace cli
