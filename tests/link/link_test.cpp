// The document's link: opening on demand, purging, commands, a missing port, closing.
#include <errno.h>
#include <gtest/gtest.h>
#include <termios.h>

#include "NOVIKView.h"
#include "Texts.h"
#include "link_fixture.h"

namespace {

using linktest::LinkTest;

// Waits until the program's side holds `count` received characters (a pseudo-terminal reports
// arrivals a moment late).
bool WaitForReceived(int handle, int count) {
    for (int i = 0; i < 500; ++i) {
        if (V24GetCount(handle, V24_RX) >= count) return true;
        V24SetTimeout(handle, 10);
        if (V24WaitChar(handle) >= 0 && V24GetCount(handle, V24_RX) >= count) return true;
    }
    return false;
}

TEST_F(LinkTest, StartLinkOpensOnceArmsTheTimeOutAndSendsCommands) {
    Start();
    const int handle = doc_->m_hPort;
    EXPECT_EQ(doc_->m_bLinkOpen, 1);
    EXPECT_EQ(doc_->m_bTimeoutArmed, 1);
    EXPECT_EQ(doc_->GetLinkError(), 0);

    doc_->SendCommand("DA");
    EXPECT_EQ(device_.ReadAtLeast(4, 5000), std::string("\x44\x41\x0d\x0a"));

    // A second StartLink neither reopens (an exclusive port would refuse a second opening) nor
    // re-arms a disarmed time-out; it zeroes the transfer's position and line counter.
    doc_->DisarmTimeout();
    doc_->m_nPos = 12;
    doc_->m_nRxLines = 2;
    doc_->m_nLength = 30;
    doc_->m_nBufferLines = 4;
    doc_->StartLink();
    EXPECT_EQ(doc_->m_hPort, handle);
    EXPECT_EQ(doc_->m_bTimeoutArmed, 0);
    EXPECT_EQ(doc_->m_nPos, 0);
    EXPECT_EQ(doc_->m_nRxLines, 0);
    EXPECT_EQ(doc_->m_nLength, 30);
    EXPECT_EQ(doc_->GetLineCount(), 4);
    doc_->SendCommand("R");
    EXPECT_EQ(device_.ReadAtLeast(3, 5000), "R\r\n");
}

// The device's fixed line settings. A pseudo-terminal cannot hold 7 data bits and parity, so
// what the link asked for is read from the driver's own record of the port; the flow control
// the terminal does hold.
TEST_F(LinkTest, OpeningSetsTheDevicesLineSettings) {
    Start();
    int baud = 0, bits = 0, parity = 0, stop = 0;
    ASSERT_EQ(V24GetParams(doc_->m_hPort, &baud, &bits, &parity, &stop), 0);
    EXPECT_EQ(baud, 19200);
    EXPECT_EQ(bits, 7);
    EXPECT_EQ(parity, 'O');
    EXPECT_EQ(stop, 2);
    const int handshake = V24GetHandshake(doc_->m_hPort);
    EXPECT_TRUE(handshake == 1 || handshake == 2) << "XON/XOFF, not mode " << handshake;
    termios t{};  // the master reads the slave's settings
    ASSERT_EQ(tcgetattr(device_.MasterFd(), &t), 0);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_iflag & IXOFF, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
}

TEST_F(LinkTest, StartLinkDiscardsWhatTheDeviceSentBefore) {
    Start();
    device_.Write("stale line\r");
    ASSERT_TRUE(WaitForReceived(doc_->m_hPort, 11));
    doc_->StartLink();
    EXPECT_EQ(ReceiveSilence(), 0);
    device_.Write("fresh\r");
    EXPECT_EQ(ReceiveData(), 1);
    EXPECT_STREQ(doc_->m_szLastLine, "fresh");
}

// Output held back by the device's XOFF counts as written after the write time-out, which is
// no error; the next StartLink discards it, so the device never sees it.
TEST_F(LinkTest, StartLinkDiscardsOutputHeldBackByXoff) {
    Start();
    V24SetTimeout(doc_->m_hPort, 20);
    device_.Write("\x13s\r");  // XOFF, then two bytes that show it has been taken
    ASSERT_TRUE(WaitForReceived(doc_->m_hPort, 2));
    doc_->SendCommand("DT");
    EXPECT_EQ(doc_->GetLinkError(), 0);
    doc_->StartLink();
    device_.Write("\x11");  // XON
    doc_->SendCommand("DS");
    EXPECT_EQ(device_.ReadUntil("DS\r\n"), "DS\r\n");
}

// Output the device holds back is pending until it has gone, and the wait for it tells how
// long the device has taken nothing. A line the driver can no longer queue behind it is a write
// error, not a line sent.
TEST_F(LinkTest, OutputHeldBackIsPendingAndALineThatDoesNotFitIsAnError) {
    Start();
    V24SetTimeout(doc_->m_hPort, 20);
    ASSERT_EQ(V24SetBufferSize(doc_->m_hPort, V24_TX, 6), 0);
    device_.Write("\x13s\r");  // XOFF, then two bytes that show it has been taken
    ASSERT_TRUE(WaitForReceived(doc_->m_hPort, 2));
    doctest::FillBuffer(*doc_, "ABCD\rEFGH\r");
    EXPECT_TRUE(doc_->SendNextLine());  // "ABCD" CR LF: six bytes, held
    EXPECT_EQ(doc_->GetLinkError(), 0);
    EXPECT_EQ(doc_->GetPendingOutput(), 6);
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(doc_->OutputDrained());
    EXPECT_EQ(doc_->GetOutputStall(), 2);  // two ticks since the first found it held
    EXPECT_TRUE(doc_->SendNextLine());     // no room left for "EFGH"
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_WRITE);

    device_.Write("\x11");  // XON: the held line goes, the refused one never does
    doc_->SendCommand("ZZ");
    EXPECT_EQ(device_.ReadUntil("ZZ\r\n"), "ABCD\r\nZZ\r\n");
    doc_->PurgeLink();
    EXPECT_TRUE(doc_->OutputDrained());
    EXPECT_EQ(doc_->GetOutputStall(), 0);
}

TEST_F(LinkTest, PortIndexOutsideTheTableOpensCom1) {
    for (int index : {CInterfaceDlg::kPortCount, -1, 0}) {
        SCOPED_TRACE(index);
        doc_->m_dlgInterface.m_nPortIndex = index;
        doc_->StartLink();
        EXPECT_GE(doc_->m_hPort, 0);
        doc_->CloseLink();
    }
}

TEST_F(LinkTest, MissingPortCountsAsOpenUntilClosed) {
    ::setenv("NOVIK_COM1", "/nonexistent/tty", 1);
    doc_->StartLink();
    EXPECT_EQ(doc_->m_bLinkOpen, 1);
    EXPECT_EQ(doc_->m_bTimeoutArmed, 1);
    EXPECT_LT(doc_->m_hPort, 0);
    EXPECT_EQ(doc_->GetLinkError(), doc_->m_hPort) << "the caller can tell nothing was opened";

    doc_->SetState(ST_RECEIVING);
    EXPECT_EQ(doc_->ReceiveLines(), V24_ERR_HANDLE);
    EXPECT_EQ(doc_->GetState(), ST_SEARCH);

    // A later StartLink does not retry while the link counts as open, and still says so.
    doc_->StartLink();
    EXPECT_EQ(doc_->GetLinkError(), doc_->m_hPort);
    doc_->SendCommand("DA");
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_HANDLE);

    doc_->m_nPos = 3;
    doc_->CloseLink();
    EXPECT_EQ(doc_->m_bLinkOpen, 0);
    EXPECT_EQ(doc_->m_nPos, 0);

    // With the port back, the next StartLink opens it.
    ::setenv("NOVIK_COM1", device_.SlavePath().c_str(), 1);
    doc_->StartLink();
    EXPECT_GE(doc_->m_hPort, 0);
    EXPECT_EQ(doc_->GetLinkError(), 0);
}

// A real refusal by the system: the document takes its cause when it notes the failure, so that
// the message still names it when the port is closed or another open has failed since, and the
// view's message for a failed system call gives the system's words after its own.
TEST_F(LinkTest, TheCauseOfALinkFailureIsTakenWhenItIsNoted) {
    // COM1 is no serial device: opening it fails in the system.
    ::setenv("NOVIK_COM1", "/dev/null", 1);
    doc_->StartLink();
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_API);
    EXPECT_EQ(doc_->GetLinkSystemError(), ENOTTY);
    EXPECT_EQ(V24Open("COM7", 1), V24_ERR_NAME);  // a later failure of another port
    EXPECT_EQ(doc_->GetLinkSystemError(), ENOTTY);
    EXPECT_EQ(CNOVIKView::LinkErrorMessage(doc_->GetLinkError(), doc_->GetLinkSystemError()),
              std::string(texts::kV24ApiError) + " (Inappropriate ioctl for device)");
    doc_->CloseLink();

    // The device hangs up under an open link: the write it refuses keeps the system's cause.
    ::setenv("NOVIK_COM1", device_.SlavePath().c_str(), 1);
    Start();
    EXPECT_EQ(doc_->GetLinkSystemError(), 0);
    device_.Hangup();
    doc_->SendCommand("DA");
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_WRITE);
    EXPECT_EQ(doc_->GetLinkSystemError(), EIO);
    doc_->CloseLink();
    EXPECT_EQ(doc_->GetLinkSystemError(), EIO);

    // A new start forgets both.
    ::setenv("NOVIK_COM1", "/nonexistent/tty", 1);
    doc_->StartLink();
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_NAME);
    EXPECT_EQ(doc_->GetLinkSystemError(), ENOENT);
}

TEST_F(LinkTest, CommandsOnAClosedLinkAreReportedNotSent) {
    Start();
    doc_->CloseLink();
    EXPECT_EQ(doc_->m_bLinkOpen, 0);
    doc_->SendCommand("DA");
    EXPECT_EQ(doc_->GetLinkError(), V24_ERR_CLOSED);
    doc_->CloseLink();  // closing a closed link only zeroes the counters
    EXPECT_EQ(doc_->m_bLinkOpen, 0);
}

}  // namespace
