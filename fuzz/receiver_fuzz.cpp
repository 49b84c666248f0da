// Feeds arbitrary device bytes to the line receiver through a stand-in driver, in a reception
// with the time-out armed, until the reception ends. Checked against the receiver's rules,
// worked out here from the bytes alone: the driver splits the bytes at CR or after 500
// characters, and a chunk without characters (a CR alone, or silence once the bytes are used up)
// is an empty call; the fourth empty call ends the reception by time-out. Of a chunk, LFs are
// dropped, bit 7 is cleared, the first line's leading '=' becomes ';', and an EOT ends the
// reception and what follows it is lost; every line is stored with a CR, the length leaving out
// the last one. Whatever a Save then writes must be those bytes with an LF after each CR.
//
// An input that begins with 0xFF reaches the buffer's end cheaply: the reception starts as if
// earlier lines had filled all but 4 * (second byte) bytes of the buffer, and the rest of the
// input follows.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "NOVIKDoc.h"
#include "fuzz_support.h"
#include "stand_in_v24.h"

using namespace fuzzsupport;

namespace {

constexpr int kLimit = CNOVIKDoc::kLineMax;
// A reception stores at most this many bytes: what it keeps must load again as a data file.
constexpr std::size_t kReceiveLimit = CNOVIKDoc::kReceiveLimit;

struct Outcome {
    int state = ST_RECEIVING;
    int result = 0;    // of the last call
    int length = 0;    // when the reception ended
    std::string tail;  // the buffer's bytes from the reception's start up to the length
    std::string last;  // the raw last chunk
};

// start: where the reception begins storing (0, or near the end of the buffer).
Outcome Expect(const std::string& bytes, std::size_t start) {
    Outcome o;
    std::string buf;  // what is stored from start on
    std::size_t pos = 0;
    int rxLines = 0;
    int countdown = 3;
    auto end = [&](int state) {
        o.state = state;
        o.result = 1;
        o.length = static_cast<int>(start + buf.size()) - 1;
        o.tail = buf.substr(0, buf.empty() ? 0 : buf.size() - 1);
        return o;
    };
    for (;;) {
        std::string chunk;
        while (chunk.size() < kLimit && pos < bytes.size()) {
            const char c = bytes[pos++];
            if (c == '\r') break;
            chunk += c;
        }
        o.last = chunk;
        if (chunk.empty()) {
            if (countdown > 0) {
                --countdown;
                continue;
            }
            return end(rxLines > 0 ? ST_RECEIVED_TIMEOUT : ST_NO_DATA);
        }
        ++rxLines;
        bool ended = false;
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(chunk[k]);
            if (c == 0x04) {
                ended = true;
                break;
            }
            c &= 0x7F;
            if (k == 0 && rxLines == 1 && c == '=') c = ';';
            if (c == '\n') continue;
            if (start + buf.size() >= kReceiveLimit) {
                o.state = ST_READY;
                o.result = CNOVIKDoc::kBufferFull;
                return o;
            }
            buf += static_cast<char>(c);
        }
        // A CR that does not fit ends the data only when the EOT came: the length leaves it
        // out anyway.
        if (start + buf.size() >= kReceiveLimit && !ended) {
            o.state = ST_READY;
            o.result = CNOVIKDoc::kBufferFull;
            return o;
        }
        buf += '\r';
        if (ended) return end(ST_RECEIVED);
    }
}

CNOVIKDoc* s_doc;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("novik-fuzz-receiver");
    s_doc = new CNOVIKDoc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CNOVIKDoc& doc = *s_doc;
    const bool nearlyFull = size >= 2 && data[0] == 0xFF;
    const std::string bytes = nearlyFull
                                  ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2)
                                  : std::string(reinterpret_cast<const char*>(data), size);
    CNOVIKDoc::ResetTimeoutCountdownForTest();
    doc.CloseLink();
    doc.ResetTransfer();
    doc.m_nLength = 7;  // a previous transfer's length, which an overflow must leave alone
    doc.StartLink();
    FUZZ_CHECK(doc.m_bTimeoutArmed == 1);
    doc.SetState(ST_RECEIVING);
    if (nearlyFull) doc.m_nPos = CNOVIKDoc::kBufferSize - 4 * data[1];
    const auto start = static_cast<std::size_t>(doc.m_nPos);
    standin::SetDeviceStream(bytes);

    // Every call takes a character or counts towards the time-out: the reception must end.
    const std::size_t maxCalls = bytes.size() + 5;
    int r = 0;
    std::size_t calls = 0;
    while (doc.GetState() == ST_RECEIVING) {
        FUZZ_CHECK(++calls <= maxCalls);
        r = doc.ReceiveLines();
        FUZZ_CHECK(r == 0 || r == 1 || r == CNOVIKDoc::kBufferFull);
        FUZZ_CHECK(std::memchr(doc.m_szLastLine, '\0', sizeof doc.m_szLastLine) != nullptr);
        FUZZ_CHECK(doc.m_nPos >= 0 && doc.m_nPos <= CNOVIKDoc::kBufferSize);
        if (r < 0) break;
    }

    const Outcome o = Expect(bytes, start);
    FUZZ_CHECK(doc.GetState() == o.state);
    FUZZ_CHECK(r == o.result);
    FUZZ_CHECK(std::string(doc.m_szLastLine) == o.last.substr(0, o.last.find('\0')));
    if (o.state == ST_READY) {
        FUZZ_CHECK(doc.m_nLength == 7);
        FUZZ_CHECK(doc.m_nPos == 0 && doc.m_nRxLines == 0 && doc.GetLineCount() == 0);
        return 0;
    }
    FUZZ_CHECK(doc.m_nLength == o.length);
    FUZZ_CHECK(doc.m_nLength <= CNOVIKDoc::kBufferSize);
    const std::size_t length = doc.m_nLength > 0 ? static_cast<std::size_t>(doc.m_nLength) : 0;
    const std::string_view tail(reinterpret_cast<const char*>(doc.m_Buffer) + start,
                                length > start ? length - start : 0);
    FUZZ_CHECK(tail == o.tail);
    if (!nearlyFull) FUZZ_CHECK(Saved(doc) == WithLf(o.tail));
    return 0;
}
