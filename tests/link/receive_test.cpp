// The line receiver: what the device's lines become in the buffer, and how a reception ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ReceiverModel.h"
#include "link_fixture.h"

namespace {

using doctest::BufferText;
using linktest::LinkTest;

// One reception: the device sends `bytes` at once, then falls silent. The receiver is called
// once per line, then once per silent call, as the control tick would.
struct ReceptionCase {
    const char* what;
    std::string bytes;
    int dataCalls;     // calls that find data; each returns 1
    int silentCalls;   // calls on the silent line; all but an ending one return 0
    int state;         // state code at the end
    int length;        // m_nLength at the end
    std::string data;  // the buffer's first bytes (at least the length)
    int bufferLines;   // m_nBufferLines at the end
};

std::vector<ReceptionCase> ReceptionCases() {
    const std::string x600(600, 'x');
    return {
        {"two lines, then EOT", "ABC\rDEF\r\x04\r", 3, 0, ST_RECEIVED, 8, "ABC\rDEF\r", 3},
        {"EOT inside a chunk: what follows it is lost",
         "AB\x04"
         "CD\r",
         1, 0, ST_RECEIVED, 2, "AB\r", 1},
        {"a line, then silence: the fourth silent call ends it", "ABC\r", 1, 4, ST_RECEIVED_TIMEOUT,
         3, "ABC\r", 1},
        {"silence from the start", "", 0, 4, ST_NO_DATA, -1, "", 0},
        {"'=' begins the first line only", "=A\r=B\r\x04\r", 3, 0, ST_RECEIVED, 6, ";A\r=B\r", 3},
        {"only the first character of the first line becomes ';'", "=A=B=\r\x04\r", 2, 0,
         ST_RECEIVED, 6, ";A=B=\r", 2},
        {"0xBD begins the first line: bit 7 is cleared before the '=' test",
         "\xbd"
         "A\r\x04\r",
         2, 0, ST_RECEIVED, 3, ";A\r", 2},
        {"0x8A inside a line is an LF once bit 7 is cleared: dropped",
         "A\x8a"
         "B\r\x04\r",
         2, 0, ST_RECEIVED, 3, "AB\r", 2},
        {"0x8D inside a line ends no line: stored as a CR within it",
         "A\x8d"
         "B\r\x04\r",
         2, 0, ST_RECEIVED, 4, "A\rB\r", 2},
        {"0x84 is no EOT: stored as 0x04, other bytes lose bit 7", "A\x84\xc2\r\x04\r", 2, 0,
         ST_RECEIVED, 4,
         "A\x04"
         "B\r",
         2},
        {"a 600-character line arrives in two pieces", x600 + "\r\x04\r", 3, 0, ST_RECEIVED, 602,
         std::string(500, 'x') + "\r" + std::string(100, 'x') + "\r", 3},
        {"CR LF from the device: the LF is skipped", "AB\r\nCD\r\n\x04\r", 3, 0, ST_RECEIVED, 6,
         "AB\rCD\r", 3},
        {"an empty line counts as a silent call", "AB\r\r", 1, 4, ST_RECEIVED_TIMEOUT, 2, "AB\r",
         1},
    };
}

TEST_F(LinkTest, ReceptionsEndByEotOrTimeOut) {
    auto check = [&](const ReceptionCase& c) {
        CNOVIKDoc::ResetTimeoutCountdownForTest();
        doc_->StartLink();
        ASSERT_GE(doc_->m_hPort, 0);
        doc_->SetState(ST_RECEIVING);
        doc_->m_nBufferLines = 0;
        device_.Write(c.bytes);
        for (int i = 0; i < c.dataCalls; ++i) EXPECT_EQ(ReceiveData(), 1) << "data call " << i;
        for (int i = 0; i < c.silentCalls; ++i) {
            bool last = i == c.silentCalls - 1;
            EXPECT_EQ(ReceiveSilence(), last ? 1 : 0) << "silent call " << i;
            if (!last) {
                EXPECT_EQ(doc_->GetState(), ST_RECEIVING);
            }
        }
        EXPECT_EQ(doc_->GetState(), c.state);
        EXPECT_EQ(doc_->m_nLength, c.length);
        EXPECT_EQ(BufferText(*doc_, static_cast<int>(c.data.size())), c.data);
        EXPECT_EQ(doc_->GetLineCount(), c.bufferLines);
        EXPECT_EQ(doc_->m_nPos, 0);
        EXPECT_EQ(doc_->m_nRxLines, 0);
    };
    for (const auto& c : ReceptionCases()) {
        SCOPED_TRACE(c.what);
        check(c);
        // The suites' shared reference agrees with every row.
        const auto model = testsupport::ReceiveAll(c.bytes);
        EXPECT_EQ(model.state, c.state);
        EXPECT_EQ(model.length, c.length);
        EXPECT_EQ(model.data, c.data.substr(0, static_cast<std::size_t>(std::max(c.length, 0))));
        EXPECT_EQ(model.lines, c.bufferLines);
    }
}

TEST_F(LinkTest, LastLineAreaKeepsTheRawLine) {
    Start();
    device_.Write("=A\x84\r\r");
    EXPECT_EQ(ReceiveData(), 1);
    EXPECT_STREQ(doc_->m_szLastLine, "=A\x84");
    EXPECT_EQ(ReceiveSilence(), 0);
    EXPECT_STREQ(doc_->m_szLastLine, "") << "an empty call leaves the empty string";
    EXPECT_EQ(BufferText(*doc_, 4), ";A\x04\r");
}

// The end of what a reception keeps: the character (or the CR behind a line) that would go to
// index 399,997, beyond what a data file's load takes in, ends the reception as a full buffer;
// nothing is ever written beyond it.
TEST_F(LinkTest, OverflowAtTheEndOfTheBuffer) {
    constexpr int kEnd = CNOVIKDoc::kReceiveLimit;
    struct {
        const char* what;
        int startPos;
        std::string bytes;
        int result;
        int length;
    } cases[] = {
        {"a character beyond the end", kEnd - 5, "ABCDEFG\r", CNOVIKDoc::kBufferFull, 7},
        {"the line's CR beyond the end", kEnd - 4, "ABCD\r", CNOVIKDoc::kBufferFull, 7},
        {"the last line fits with its CR, then EOT", kEnd - 5, "ABCD\r\x04\r", 1, kEnd},
        {"EOT right behind the last character", kEnd - 4, "ABCD\x04\r", 1, kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        doc_->SetState(ST_RECEIVING);
        doc_->m_nPos = c.startPos;
        doc_->m_nRxLines = 9;
        doc_->m_nBufferLines = 9;
        doc_->m_nLength = 7;
        device_.Write(c.bytes);
        int result = 0;
        while ((result = ReceiveData()) == 1 && doc_->GetState() == ST_RECEIVING) {
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(doc_->GetState(), c.result == 1 ? ST_RECEIVED : ST_READY);
        EXPECT_EQ(doc_->m_nLength, c.length);
        EXPECT_EQ(doc_->m_nPos, 0);
        EXPECT_EQ(doc_->m_nRxLines, 0);
        if (c.result != 1) {
            EXPECT_EQ(doc_->GetLineCount(), 0);
        }
        EXPECT_EQ(BufferText(*doc_, kEnd).substr(static_cast<std::size_t>(c.startPos), 4), "ABCD");
    }
}

// While the time-out is disarmed, silence of any length ends nothing, and the countdown waits:
// an armed reception afterwards still ends on its fourth silent call.
TEST_F(LinkTest, DisarmedWaitThenArmedReceptionStillTimesOut) {
    Start();
    doc_->DisarmTimeout();
    doc_->SetState(ST_WAIT_DATA);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReceiveSilence(), 0) << i;
    EXPECT_EQ(doc_->GetState(), ST_WAIT_DATA);

    doc_->CloseLink();
    Start();  // a real opening arms the time-out again
    EXPECT_EQ(doc_->m_bTimeoutArmed, 1);
    doc_->SetState(ST_RECEIVING);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReceiveSilence(), 0) << i;
    EXPECT_EQ(ReceiveSilence(), 1);
    EXPECT_EQ(doc_->GetState(), ST_NO_DATA);
    EXPECT_EQ(doc_->m_nLength, -1);
}

// The countdown is not reloaded by a line or by StartLink: silent calls add up across them.
TEST_F(LinkTest, SilentCallsAddUpAcrossLinesAndTransfers) {
    Start();
    doc_->SetState(ST_RECEIVING);
    EXPECT_EQ(ReceiveSilence(), 0);
    EXPECT_EQ(ReceiveSilence(), 0);
    device_.Write("AB\r");
    EXPECT_EQ(ReceiveData(), 1);
    doc_->StartLink();
    EXPECT_EQ(ReceiveSilence(), 0);
    EXPECT_EQ(ReceiveSilence(), 1);
    EXPECT_EQ(doc_->GetState(), ST_NO_DATA) << "the line before StartLink does not count";
}

TEST_F(LinkTest, DriverErrorSetsTheSearchStateAndChangesNothingElse) {
    Start();
    doc_->CloseLink();
    doc_->SetState(ST_RECEIVING);
    doc_->m_nPos = 3;
    doc_->m_nLength = 5;
    std::strcpy(doc_->m_szLastLine, "kept");
    EXPECT_EQ(doc_->ReceiveLines(), V24_ERR_CLOSED);
    EXPECT_EQ(doc_->GetState(), ST_SEARCH);
    EXPECT_EQ(doc_->m_nPos, 3);
    EXPECT_EQ(doc_->m_nLength, 5);
    EXPECT_STREQ(doc_->m_szLastLine, "kept");
}

}  // namespace
