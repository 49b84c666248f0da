// The line sender: what reaches the device for a given buffer, line by line.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace {

using doctest::FillBuffer;
using linktest::LinkTest;

// After the calls, the test sends a command of its own; everything the device got before it is
// what the sender sent.
const std::string kFence = "ZZ\r\n";

// Each row restarts the link with Start, refills the buffer, makes the listed calls to
// SendNextLine and then sends the fence; since the fence is written after those calls, everything
// the device holds before it is what they wrote.
TEST_F(LinkTest, SendsTheBufferLineByLine) {
    const std::string l250(250, 'y');
    struct {
        const char* what;
        std::string buffer;
        // -2 is this table's own marker: the row keeps the m_nLength that FillBuffer set. Any
        // other value overwrites it, so 5 on "AB\rCD\r" leaves the second line's CR outside the
        // data, and 0 or -1 leave nothing to send.
        int length;  // -2: the whole buffer
        // One expected return per call; the final false is the call that finds nothing left, and
        // no call is made after it.
        std::vector<bool> results;
        std::string device;  // what reaches the device
    } cases[] = {
        {"two lines, then the end", "AB\rCD\r", -2, {true, true, false}, "AB\r\nCD\r\n"},
        {"a 250-character line: 200 passed over, then the rest",
         l250 + "\r",
         -2,
         {true, true, false},
         std::string(50, 'y') + "\r\n"},
        {"a NUL ends the string sent; the next call goes on behind the CR",
         std::string("A\0B\rC\r", 6),
         -2,
         {true, true, false},
         "AC\r\n"},
        {"0x8D goes out as a CR but does not end the line",
         "A\x8d"
         "B\rC\r",
         -2,
         {true, true, false},
         "A\rB\r\nC\r\n"},
        {"bit 7 is cleared", "\xc1\xff\r", -2, {true, false}, "A\x7f\r\n"},
        {"a last CR beyond the length is consumed but not sent",
         "AB\rCD\r",
         5,
         {true, false},
         "AB\r\n"},
        {"no data", "AB\r", 0, {false}, ""},
        {"length -1", "AB\r", -1, {false}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        FillBuffer(*doc_, c.buffer);
        if (c.length != -2) doc_->m_nLength = c.length;
        for (std::size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(doc_->SendNextLine(), c.results[i]) << "call " << i;
        // Only a write problem shows here, since SendNextLine can return true even when the port
        // refused the line.
        EXPECT_EQ(doc_->GetLinkError(), 0);
        doc_->SendCommand("ZZ");
        EXPECT_EQ(device_.ReadUntil(kFence), c.device + kFence);
    }
}

// The marker line ends the data: "not read" never reaches the device. The three calls send both
// lines and then an empty one, each with CR LF, though the file itself had CR LF ends.
TEST_F(LinkTest, LoadedDataFileEndsWithTheMarkerAndAnEmptyLine) {
    doctest::WriteFile("data.txt", "L1=5\r\nTHE END________\r\nnot read\r\n");
    ASSERT_TRUE(doc_->OnOpenDocument("data.txt"));
    Start();
    int lines = 0;
    while (doc_->SendNextLine()) ++lines;
    EXPECT_EQ(lines, 3);
    doc_->SendCommand("ZZ");
    EXPECT_EQ(device_.ReadUntil(kFence), "L1=5\r\nTHE END________\r\n\r\n" + kFence);
}

// 0xB1 reaches the device as '1', so "S1\xb1" goes out as "S11", and the CR LF from the file stays
// one line end.
TEST_F(LinkTest, UpdateFileIsSentAsItsLines) {
    doctest::WriteFile("ZUN48.UPD", "S00\r\nS1\xb1\r\n");
    ASSERT_TRUE(doc_->LoadFirmwareImage());
    Start();
    while (doc_->SendNextLine()) {
    }
    doc_->SendCommand("ZZ");
    EXPECT_EQ(device_.ReadUntil(kFence), "S00\r\nS11\r\n" + kFence);
}

// The line counts as handed over even though the port is closed; only GetLinkError, holding
// V24_ERR_CLOSED, tells it never went out.
TEST_F(LinkTest, LineWrittenToAClosedPortIsReported) {
    Start();
    doc_->CloseLink();
    FillBuffer(*doc_, "AB\r");
    EXPECT_TRUE(doc_->SendNextLine()) << "the line is handed over all the same";
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_CLOSED);
}

}  // namespace
