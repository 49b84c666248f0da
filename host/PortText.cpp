#include "PortText.h"

#include <cstring>

namespace host {

std::string PortStateText(const V24PortInfo& info, bool asRoot) {
    const std::string why =
        info.error != 0 ? std::string(" (") + std::strerror(info.error) + ")" : std::string();
    switch (info.state) {
        case V24_PORT_FREE:
            return "free";
        case V24_PORT_MISSING:
            return "missing" + why;
        case V24_PORT_NO_PERMISSION: {
            const std::string group = info.group[0] != '\0' ? Printable(info.group) : "dialout";
            // Root is refused by something no group changes; and joining the group root would
            // hand the user far more than a serial port.
            if (asRoot || group == "root") return "no permission" + why;
            return "no permission" + why + "; join the group " + group + ": sudo usermod -aG " +
                   group + " $USER, then log in again";
        }
        case V24_PORT_IN_USE:
            if (info.holderPid <= 0)
                return "in use by another program (one this user may not look into)";
            return "in use by " +
                   (info.holderName[0] != '\0' ? Printable(info.holderName) : std::string("?")) +
                   " (pid " + std::to_string(info.holderPid) + ")";
        default:
            return "cannot be used" + why;
    }
}

namespace {

// The length of the UTF-8 sequence that starts at text[i] and its code point, or 0 when the
// bytes there are no UTF-8 (overlong forms and surrogates included).
std::size_t Utf8At(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

void AppendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                AppendEscaped(out, c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = Utf8At(text, i, cp);
        if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) {
            // No UTF-8, or a C1 control character: every byte of it escaped.
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < bytes; ++k)
                AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace host
