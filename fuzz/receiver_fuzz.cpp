// Feeds arbitrary device bytes to the line receiver through a stand-in driver, in a reception
// with the time-out armed, until the reception ends. Checked against the receiver's rules as the
// tests' shared reference works them out from the bytes alone (ReceiverModel.h); whatever a Save
// then writes must be the stored bytes with an LF after each CR.
//
// An input that begins with 0xFF reaches the buffer's end cheaply: the reception starts as if
// earlier lines had filled all but 4 * (second byte) bytes of the buffer, and the rest of the
// input follows.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "NOVIKDoc.h"
#include "ReceiverModel.h"
#include "fuzz_support.h"
#include "stand_in_v24.h"

using namespace fuzzsupport;

namespace {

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

    const testsupport::ReceiverOutcome o = testsupport::ReceiveAll(bytes, start);
    FUZZ_CHECK(doc.GetState() == o.state);
    FUZZ_CHECK(r == o.result);
    FUZZ_CHECK(doc.m_szLastLine == o.lastLine);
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
    FUZZ_CHECK(tail == o.data);
    if (!nearlyFull) FUZZ_CHECK(Saved(doc) == WithLf(o.data));
    return 0;
}
