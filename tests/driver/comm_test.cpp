// The communication services' pure parts: termios settings, error counters, port names.
#include "comm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

termios Dirty() {
    // What a fresh tty typically holds: cooked, echoing, CR to LF.
    termios t{};
    t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT | INPCK | IGNPAR | PARMRK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS8 | CREAD | HUPCL;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

comm::Dcb LinkSettings() {
    // The device link: 19200 baud, 7 data bits, odd parity, 2 stop bits, XON/XOFF both ways.
    comm::Dcb d;
    d.BaudRate = 19200;
    d.ByteSize = 7;
    d.Parity = comm::ODDPARITY;
    d.StopBits = comm::TWOSTOPBITS;
    d.fParity = true;
    d.fOutX = true;
    d.fInX = true;
    return d;
}

TEST(BuildTermios, LinkSettingsAreRaw7O2WithXonXoff) {
    termios t{};
    ASSERT_TRUE(comm::BuildTermios(LinkSettings(), Dirty(), &t));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB | PARODD));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), static_cast<tcflag_t>(IXON | IXOFF));
    // Odd parity is checked, yet a byte with a parity or framing error comes through as it was
    // received (the kernel counts the error): INPCK would make it a NUL, IGNPAR drop it, PARMRK
    // add marks before it.
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK), 0u);
    // No translation of CR or LF in either direction, no echo, not canonical.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & HUPCL);  // what the driver does not decide stays
}

TEST(BuildTermios, TableOfSettings) {
    struct Row {
        const char* what;
        void (*change)(comm::Dcb&);
        bool ok;
        tcflag_t cflagMask, cflag, iflagMask, iflag;
    };
    const Row rows[] = {
        // Hardware handshake: RTS/CTS, no XON/XOFF.
        {"mode 3",
         [](comm::Dcb& d) {
             d.fOutX = d.fInX = false;
             d.fOutxCtsFlow = true;
             d.fRtsControl = comm::RTS_CONTROL_HANDSHAKE;
         },
         true, CRTSCTS, CRTSCTS, IXON | IXOFF, 0},
        // No flow control at all.
        {"mode 0", [](comm::Dcb& d) { d.fOutX = d.fInX = false; }, true, CRTSCTS, 0, IXON | IXOFF,
         0},
        // 8N1: no parity bits, no parity check.
        {"8N1",
         [](comm::Dcb& d) {
             d.ByteSize = 8;
             d.Parity = comm::NOPARITY;
             d.StopBits = comm::ONESTOPBIT;
         },
         true, CSIZE | PARENB | CSTOPB, CS8, INPCK, 0},
        // Even parity.
        {"even", [](comm::Dcb& d) { d.Parity = comm::EVENPARITY; }, true, PARENB | PARODD, PARENB,
         0, 0},
        // Mark parity needs CMSPAR.
        {"mark", [](comm::Dcb& d) { d.Parity = comm::MARKPARITY; }, true, PARENB | PARODD | CMSPAR,
         PARENB | PARODD | CMSPAR, 0, 0},
        {"5 bits", [](comm::Dcb& d) { d.ByteSize = 5; }, true, CSIZE, CS5, 0, 0},
        // The system refuses what termios cannot express.
        {"16 bits", [](comm::Dcb& d) { d.ByteSize = 16; }, false, 0, 0, 0, 0},
        {"1.5 stop bits", [](comm::Dcb& d) { d.StopBits = comm::ONE5STOPBITS; }, false, 0, 0, 0, 0},
        {"odd baud", [](comm::Dcb& d) { d.BaudRate = 12345; }, false, 0, 0, 0, 0},
        {"baud 0", [](comm::Dcb& d) { d.BaudRate = 0; }, false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        comm::Dcb d = LinkSettings();
        r.change(d);
        termios before = Dirty();
        termios t = before;
        EXPECT_EQ(comm::BuildTermios(d, before, &t), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << r.what << ": output left as it was";
            continue;
        }
        EXPECT_EQ(t.c_cflag & r.cflagMask, r.cflag) << r.what;
        EXPECT_EQ(t.c_iflag & r.iflagMask, r.iflag) << r.what;
    }
}

TEST(BuildTermios, RoundTripsThroughDcbFromTermios) {
    termios t{};
    ASSERT_TRUE(comm::BuildTermios(LinkSettings(), Dirty(), &t));
    const comm::Dcb d = comm::DcbFromTermios(t);
    EXPECT_EQ(d.BaudRate, 19200u);
    EXPECT_EQ(d.ByteSize, 7);
    EXPECT_EQ(d.Parity, comm::ODDPARITY);
    EXPECT_EQ(d.StopBits, comm::TWOSTOPBITS);
    EXPECT_TRUE(d.fOutX);
    EXPECT_TRUE(d.fInX);
    EXPECT_FALSE(d.fOutxCtsFlow);
}

TEST(ErrorsFromCounts, EachCounterGivesItsBit) {
    struct Row {
        comm::ErrorCounts now;
        uint32_t bits;
    };
    const Row rows[] = {
        {{0, 0, 0, 0}, 0},                  // nothing new
        {{1, 0, 0, 0}, comm::CE_OVERRUN},   // character overrun
        {{0, 3, 0, 0}, comm::CE_RXOVER},    // receive queue overflow
        {{0, 0, 2, 0}, comm::CE_RXPARITY},  // parity error
        {{0, 0, 0, 1}, comm::CE_FRAME},     // framing error
        {{5, 5, 5, 5}, comm::CE_OVERRUN | comm::CE_RXOVER | comm::CE_RXPARITY | comm::CE_FRAME},
    };
    for (const Row& r : rows) EXPECT_EQ(comm::ErrorsFromCounts({0, 0, 0, 0}, r.now), r.bits);
    // Counters that stayed where they were report nothing.
    EXPECT_EQ(comm::ErrorsFromCounts({7, 7, 7, 7}, {7, 7, 7, 7}), 0u);
}

TEST(ErrorFromErrno, MapsTheCodesTheDriverKnows) {
    EXPECT_EQ(comm::ErrorFromErrno(ENOENT), comm::kErrFileNotFound);
    EXPECT_EQ(comm::ErrorFromErrno(ENXIO), comm::kErrFileNotFound);
    EXPECT_EQ(comm::ErrorFromErrno(EACCES), comm::kErrAccessDenied);
    EXPECT_EQ(comm::ErrorFromErrno(EBUSY), comm::kErrAccessDenied);
    EXPECT_EQ(comm::ErrorFromErrno(ENOMEM), comm::kErrNotEnoughMemory);
    EXPECT_EQ(comm::ErrorFromErrno(ENOBUFS), comm::kErrOutOfMemory);
    EXPECT_EQ(comm::ErrorFromErrno(EAGAIN), comm::kErrIoPending);
    EXPECT_EQ(comm::ErrorFromErrno(EIO), comm::kErrDeviceGone);
}

TEST(FindPinnedPort, Table) {
    const char* text =
        "# pinned ports\n"
        "COM1 = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
        "  com2=/dev/ttyS1  \n"
        "COM3 =\n"
        "COM12\t=\t/dev/ttyUSB7\n"
        "#COM4 = /dev/ttyS4\n";
    struct Row {
        int n;
        bool found;
        const char* path;
    };
    const Row rows[] = {
        {1, true, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {2, true, "/dev/ttyS1"},  // any case, blanks around
        {3, false, ""},           // an empty value pins nothing
        {12, true, "/dev/ttyUSB7"},
        {4, false, ""},  // commented out
        {5, false, ""},
    };
    for (const Row& r : rows) {
        char path[128] = "";
        EXPECT_EQ(comm::FindPinnedPort(text, r.n, path, sizeof path), r.found) << r.n;
        if (r.found) {
            EXPECT_STREQ(path, r.path) << r.n;
        }
    }
    char small[8];
    EXPECT_FALSE(comm::FindPinnedPort(text, 1, small, sizeof small));  // does not fit
}

TEST(ListPorts, BuiltInWithHardwareFirstThenUsbThenAcmInNumericOrder) {
    namespace fs = std::filesystem;
    const fs::path sys = fs::temp_directory_path() / ("novik-sys-" + std::to_string(getpid()));
    fs::remove_all(sys);
    auto add = [&](const char* name, const char* type) {
        fs::create_directories(sys / name);
        if (type) std::ofstream(sys / name / "type") << type << "\n";
    };
    add("ttyS0", "4");  // a 16550A
    add("ttyS1", "0");  // no UART behind it
    add("ttyS10", "4");
    add("ttyS2", "4");
    add("ttyS3", nullptr);  // not a serial-core port
    add("ttyUSB10", nullptr);
    add("ttyUSB2", nullptr);
    add("ttyACM0", nullptr);
    add("tty1", nullptr);
    add("ttyUSBx", nullptr);
    char out[16][64];
    const int n = comm::ListPorts(sys.c_str(), "/dev", out, 16);
    fs::remove_all(sys);
    const char* want[] = {"/dev/ttyS0",   "/dev/ttyS2",    "/dev/ttyS10",
                          "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0"};
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; ++i) EXPECT_STREQ(out[i], want[i]) << i;
}

TEST(Event, AutoResetSignalIsTakenOnce) {
    comm::Event e;
    ASSERT_TRUE(e.Create());
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set();  // signalled is a state, not a count
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.Wait(10));  // a stale doorbell does not count as a signal
    e.Set();
    EXPECT_TRUE(e.Wait(0xFFFFFFFFu));
}

}  // namespace
