// What the document's line receiver makes of the bytes a device sends, worked out from those
// bytes alone: the reference that the control, fault and fuzz suites compare the document with.
//
// The reception runs as the control tick drives it, one driver call after another until it
// ends. The driver hands the bytes out split at CR (taken, not stored) or after 500 characters;
// a call that finds no character (a CR alone, or silence once the bytes are used up) is an empty
// call, and the receive time-out fires on the empty call that finds its countdown at 0. Of each
// line, in order: an EOT (tested before bit 7 is cleared, so 0x84 is data) ends the reception and
// what follows it is lost; bit 7 is cleared; the first character of the reception's first line,
// if it is then '=', becomes ';' (only that one); an LF (0x0A, and so 0x8A) is dropped; every
// other byte is stored, 0x8D as a CR inside the line. Every line gets a CR behind it, and the
// length leaves out the last one. A reception stores at most kReceiveLimit bytes: one more ends
// it as a full buffer, except for the CR behind the data before an EOT, which the length leaves
// out anyway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "NOVIKDoc.h"

namespace testsupport {

struct ReceiverOutcome {
    int state = ST_RECEIVING;  // ST_RECEIVED (EOT), ST_RECEIVED_TIMEOUT, ST_NO_DATA, or ST_READY
                               // for a full buffer
    int result = 0;            // of the last call: 1, or CNOVIKDoc::kBufferFull
    int length = 0;            // m_nLength at the end; a full buffer leaves it as it was
    std::string data;          // the buffer's bytes from the reception's start up to the length
    std::string lastLine;      // m_szLastLine at the end: the last call's raw line, up to a NUL
    int lines = 0;             // calls that delivered characters: m_nBufferLines grows by this

    bool EndedByEot() const { return state == ST_RECEIVED; }
};

// sent: everything the device sends in this reception. start: where the reception begins to
// store (0 after StartLink). countdown: the receive time-out's countdown as the reception
// begins (3 after it last fired, and at program start).
inline ReceiverOutcome ReceiveAll(std::string_view sent, std::size_t start = 0, int countdown = 3) {
    constexpr std::size_t kLineMax = CNOVIKDoc::kLineMax;
    constexpr std::size_t kLimit = CNOVIKDoc::kReceiveLimit;
    ReceiverOutcome o;
    std::string stored;  // from start on, the CR behind the last line included
    auto end = [&](int state) {
        o.state = state;
        o.result = 1;
        o.length = static_cast<int>(start + stored.size()) - 1;
        o.data = stored.substr(0, stored.empty() ? 0 : stored.size() - 1);
        return o;
    };
    auto full = [&] {
        o.state = ST_READY;
        o.result = CNOVIKDoc::kBufferFull;
        return o;
    };
    std::size_t pos = 0;
    for (;;) {
        std::string line;
        while (line.size() < kLineMax && pos < sent.size()) {
            const char c = sent[pos++];
            if (c == '\r') break;
            line += c;
        }
        o.lastLine = line.substr(0, line.find('\0'));
        if (line.empty()) {
            if (countdown > 0) {
                --countdown;
                continue;
            }
            return end(o.lines > 0 ? ST_RECEIVED_TIMEOUT : ST_NO_DATA);
        }
        ++o.lines;
        bool eot = false;
        for (std::size_t k = 0; k < line.size(); ++k) {
            auto c = static_cast<unsigned char>(line[k]);
            if (c == 0x04) {
                eot = true;
                break;
            }
            c &= 0x7F;
            if (k == 0 && o.lines == 1 && c == '=') c = ';';
            if (c == '\n') continue;
            if (start + stored.size() >= kLimit) return full();
            stored += static_cast<char>(c);
        }
        if (start + stored.size() >= kLimit && !eot) return full();
        stored += '\r';
        if (eot) return end(ST_RECEIVED);
    }
}

}  // namespace testsupport
