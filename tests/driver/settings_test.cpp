// Line settings, handshake modes, modem control lines, queue sizes and thresholds.
#include <termios.h>

#include "driver_test.h"

namespace {

using SettingsTest = DriverTest;

struct Params {
    int baud, bits, parity, stop;
};

Params Read(int h) {
    Params p{-1, -1, -1, -1};
    EXPECT_EQ(V24GetParams(h, &p.baud, &p.bits, &p.parity, &p.stop), 0);
    return p;
}

TEST_F(SettingsTest, SetParamsTable) {
    PtyPair dev;
    const int h = OpenLink(dev);
    struct Row {
        const char* what;
        Params set;
        int result;
        Params after;  // what V24GetParams reports afterwards
    };
    const Row rows[] = {
        {"the device link's settings", {19200, 7, 'O', 2}, 0, {19200, 7, 'O', 2}},
        {"all zero re-applies them", {0, 0, 0, 0}, 0, {19200, 7, 'O', 2}},
        {"lower-case parity", {19200, 7, 'o', 2}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        {"4 data bits", {0, 4, 0, 0}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        {"9 data bits", {0, 9, 0, 0}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        {"3 stop bits", {0, 0, 0, 3}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        {"mark parity is not offered", {0, 0, 'M', 0}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        // A refused value after accepted ones changes nothing either.
        {"baud then bad bits", {9600, 3, 0, 0}, V24_ERR_VALUE, {19200, 7, 'O', 2}},
        // The system judges the baud rate, and 16 data bits.
        {"baud without a speed", {12345, 0, 0, 0}, V24_ERR_API, {19200, 7, 'O', 2}},
        {"16 data bits", {0, 16, 0, 0}, V24_ERR_API, {19200, 7, 'O', 2}},
        {"even parity, one stop bit", {2400, 8, 'E', 1}, 0, {2400, 8, 'E', 1}},
        {"no parity", {0, 0, 'N', 0}, 0, {2400, 8, 'N', 1}},
        {"back to the link", {19200, 7, 'O', 2}, 0, {19200, 7, 'O', 2}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(V24SetParams(h, r.set.baud, r.set.bits, r.set.parity, r.set.stop), r.result)
            << r.what;
        const Params p = Read(h);
        EXPECT_EQ(p.baud, r.after.baud) << r.what;
        EXPECT_EQ(p.bits, r.after.bits) << r.what;
        EXPECT_EQ(p.parity, r.after.parity) << r.what;
        EXPECT_EQ(p.stop, r.after.stop) << r.what;
    }
}

TEST_F(SettingsTest, DefaultParamsAre2400_8N1) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 19200, 7, 'O', 2), 0);
    EXPECT_EQ(V24SetDefaultParams(h), 0);
    const Params p = Read(h);
    EXPECT_EQ(p.baud, 2400);
    EXPECT_EQ(p.bits, 8);
    EXPECT_EQ(p.parity, 'N');
    EXPECT_EQ(p.stop, 1);
}

TEST_F(SettingsTest, FiveDataBitsCannotBeReadBack) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 19200, 5, 'N', 1), 0);
    int baud = 0, bits = 0, parity = 0;
    EXPECT_EQ(V24GetParams(h, &baud, &bits, &parity, nullptr), V24_ERR_VALUE);
    EXPECT_EQ(baud, 19200);  // filled before the refused value
    EXPECT_EQ(parity, 0);    // not reached
    // Outputs not asked for are not tested.
    EXPECT_EQ(V24GetParams(h, &baud, nullptr, &parity, nullptr), 0);
    EXPECT_EQ(parity, 'N');
}

TEST_F(SettingsTest, SettingsCannotBeReadFromAGoneDevice) {
    PtyPair dev;
    const int h = OpenLink(dev);
    dev.Hangup();
    int baud = 0;
    EXPECT_EQ(V24GetParams(h, &baud, nullptr, nullptr, nullptr), V24_ERR_HANDLE);
    EXPECT_EQ(V24SetParams(h, 9600, 0, 0, 0), V24_ERR_API);
    EXPECT_EQ(V24Close(h), 0);
}

TEST_F(SettingsTest, HandshakeModes) {
    PtyPair dev;
    const int h = OpenLink(dev);
    for (int mode : {4, -1, 100}) {
        EXPECT_EQ(V24SetHandshake(h, mode), V24_ERR_VALUE) << mode;
        EXPECT_EQ(V24GetHandshake(h), 0) << mode;
    }
    // What the terminal holds after each mode (the master reads the slave's settings).
    struct Row {
        int mode;
        bool rtsCts, xonXoff;
    };
    for (const Row r :
         {Row{1, false, true}, Row{2, false, true}, Row{3, true, false}, Row{0, false, false}}) {
        EXPECT_EQ(V24SetHandshake(h, r.mode), 0) << r.mode;
        EXPECT_EQ(V24GetHandshake(h), r.mode);
        termios t{};
        ASSERT_EQ(tcgetattr(dev.MasterFd(), &t), 0);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, r.rtsCts) << r.mode;
        EXPECT_EQ((t.c_iflag & IXON) != 0, r.xonXoff) << r.mode;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, r.xonXoff) << r.mode;
        // The line settings themselves are untouched by the flow control.
        EXPECT_EQ(V24SetParams(h, 19200, 7, 'O', 2), 0);
    }
}

TEST_F(SettingsTest, RtsBelongsToTheHardwareHandshake) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetHandshake(h, 3), 0);
    for (int action : {0, 1, 2, 3}) EXPECT_EQ(V24SetRTS(h, action), V24_ERR_RTS_HANDSHAKE);
    EXPECT_GE(V24SetDTR(h, 2), 0);  // DTR works in every mode
    ASSERT_EQ(V24SetHandshake(h, 0), 0);
    EXPECT_GE(V24SetRTS(h, 2), 0);
}

TEST_F(SettingsTest, ModemControlLinesOnADeviceWithoutThem) {
    // A pseudo-terminal has no modem lines: raising or dropping is refused, and the state
    // records only what really happened to the line.
    PtyPair dev;
    const int h = OpenLink(dev);
    struct Row {
        int (*op)(int, int);
        const char* name;
    };
    for (const Row& r : {Row{V24SetDTR, "DTR"}, Row{V24SetRTS, "RTS"}}) {
        EXPECT_EQ(r.op(h, 2), 0) << r.name;  // the raise at opening did not happen
        EXPECT_EQ(r.op(h, 1), V24_ERR_API) << r.name;
        EXPECT_EQ(r.op(h, 0), V24_ERR_API) << r.name;
        EXPECT_EQ(r.op(h, 2), 0) << r.name;
        EXPECT_EQ(r.op(h, 3), V24_ERR_VALUE) << r.name;
        EXPECT_EQ(r.op(h, -1), V24_ERR_VALUE) << r.name;
    }
}

TEST_F(SettingsTest, BufferSizesAndThresholds) {
    PtyPair dev;
    const int h = OpenLink(dev);
    uint32_t xon = 0, xoff = 0, xonLim = 0, xoffLim = 0;
    ASSERT_EQ(V24GetFlowThresholds(h, &xon, &xoff, &xonLim, &xoffLim), 0);
    EXPECT_EQ(xon, 1024u);
    EXPECT_EQ(xoff, 3072u);
    EXPECT_EQ(xonLim, 1024u);
    EXPECT_EQ(xoffLim, 1024u);

    struct Row {
        int side;
        uint32_t size;
        int result;
        int rx, tx;  // sizes afterwards
        uint32_t xon, xoff, xonLim, xoffLim;
    };
    const Row rows[] = {
        {V24_RX, 1000, 0, 1000, 2048, 250, 750, 250, 250},
        {V24_RX, 1001, 0, 1001, 2048, 250, 750, 250, 251},  // fractions dropped
        {V24_TX, 100, 0, 1001, 100, 250, 750, 250, 251},    // the transmit side has none
        {2, 500, V24_ERR_VALUE, 1001, 100, 250, 750, 250, 251},
        {-1, 500, V24_ERR_VALUE, 1001, 100, 250, 750, 250, 251},
        {V24_RX, 0, V24_ERR_API, 1001, 100, 250, 750, 250, 251},  // refused by the system
        {V24_TX, 0, V24_ERR_API, 1001, 100, 250, 750, 250, 251},
        {V24_RX, 4096, 0, 4096, 100, 1024, 3072, 1024, 1024},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(V24SetBufferSize(h, r.side, r.size), r.result) << r.side << " " << r.size;
        EXPECT_EQ(V24GetBufferSize(h, V24_RX), r.rx);
        EXPECT_EQ(V24GetBufferSize(h, V24_TX), r.tx);
        ASSERT_EQ(V24GetFlowThresholds(h, &xon, &xoff, &xonLim, &xoffLim), 0);
        EXPECT_EQ(xon, r.xon) << r.size;
        EXPECT_EQ(xoff, r.xoff) << r.size;
        EXPECT_EQ(xonLim, r.xonLim) << r.size;
        EXPECT_EQ(xoffLim, r.xoffLim) << r.size;
    }
    EXPECT_EQ(V24GetBufferSize(h, 2), V24_ERR_VALUE);
}

TEST_F(SettingsTest, TimeoutIsStoredWithoutRangeTest) {
    PtyPair dev;
    const int h = OpenLink(dev);
    for (int t : {0, -1, -500, 1, 60000}) {
        EXPECT_EQ(V24SetTimeout(h, t), 0);
        EXPECT_EQ(V24GetTimeout(h), t);
    }
}

TEST_F(SettingsTest, ModemInputsAndLineErrorsOfADeviceWithoutThem) {
    PtyPair dev;
    const int h = OpenLink(dev);
    // No modem-status inputs to read on a pseudo-terminal: reported as such, never as "on".
    EXPECT_EQ(V24GetCarrier(h), V24_ERR_API);
    EXPECT_EQ(V24GetDataSetReady(h), V24_ERR_API);
    EXPECT_EQ(V24GetClearToSend(h), V24_ERR_API);
    EXPECT_EQ(V24GetRing(h), V24_ERR_API);
    // No error counters: nothing is ever reported, and reading clears.
    EXPECT_EQ(V24GetErrors(h), 0);
    EXPECT_EQ(V24GetErrors(h), 0);
}

}  // namespace
