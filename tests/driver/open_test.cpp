// Opening and closing: names, the ten records, exclusivity, missing devices, record reuse,
// the handle tests of every operation.
#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Texts.h"
#include "driver_test.h"

namespace {

using OpenTest = DriverTest;

TEST_F(OpenTest, NameForms) {
    PtyPair dev;
    BindTo(dev, 3);
    struct Row {
        const char* name;
        int result;  // 0: opens (as handle 0); else the code
    };
    const Row rows[] = {
        {"COM3", 0},
        {"com3", 0},  // "COM" in any case; the path is made upper case
        {"cOm3", 0},
        {"\\\\.\\COM3", 0},  // the device-path form
        {"\\\\.\\com3", 0},
        {"COM4", V24_ERR_NAME},  // resolves to nothing (no NOVIK_COM4, no such port)
        {"COM", V24_ERR_NAME},
        {"COMX", V24_ERR_NAME},
        {"COM0", V24_ERR_NAME},
        {"COM3X", V24_ERR_NAME},  // five characters of the port part: "COM3X"
        {"LPT1", V24_ERR_NAME},   // neither form
        {"\\\\?\\COM3", V24_ERR_NAME},
        {"/dev/ttyS0", V24_ERR_NAME},
        {"", V24_ERR_NAME},
        {nullptr, V24_ERR_NAME},
    };
    setenv("NOVIK_COM4", "/nonexistent/ttyNONE", 1);
    for (const Row& r : rows) {
        const int h = V24Open(r.name, 1);
        EXPECT_EQ(h, r.result) << (r.name ? r.name : "(null)");
        if (h >= 0) {
            EXPECT_EQ(V24Close(h), 0);
        }
    }
}

TEST_F(OpenTest, MissingDeviceIsNameErrorWithText) {
    setenv("NOVIK_COM2", "/nonexistent/ttyNONE", 1);
    EXPECT_EQ(V24Open("COM2", 1), V24_ERR_NAME);
    char text[200];
    V24OpenFailureText(text, sizeof text);
    EXPECT_NE(std::string(text).find("no such device"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("/nonexistent/ttyNONE"), std::string::npos) << text;
}

TEST_F(OpenTest, NotASerialDeviceIsApiError) {
    setenv("NOVIK_COM2", "/dev/null", 1);
    EXPECT_EQ(V24Open("COM2", 1), V24_ERR_API);
}

TEST_F(OpenTest, TenPortsThenNoSlot) {
    std::vector<std::unique_ptr<PtyPair>> devs;
    for (int n = 1; n <= 11; ++n) {
        devs.push_back(std::make_unique<PtyPair>());
        BindTo(*devs.back(), n);
    }
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(V24Open(("COM" + std::to_string(n)).c_str(), 1), n - 1);
    EXPECT_EQ(V24Open("COM11", 1), V24_ERR_NO_SLOT);
    V24OpenFailure f;
    EXPECT_EQ(V24GetOpenFailure(&f), V24_ERR_NO_SLOT);
    EXPECT_EQ(f.reason, V24_OPEN_NO_SLOT);
    EXPECT_EQ(f.port, 11);
    EXPECT_STREQ(f.devicePath, "");  // not looked up: no record to open it in
    char text[320];
    V24OpenFailureText(text, sizeof text);
    EXPECT_STREQ(text, "COM11: all ten ports of the driver are in use");
    // A bad name is refused before the table is looked at.
    EXPECT_EQ(V24Open("LPT1", 1), V24_ERR_NAME);
    // Freeing one record lets the next opener have exactly that one.
    EXPECT_EQ(V24Close(4), 0);
    EXPECT_EQ(V24Open("COM11", 1), 4);
}

TEST_F(OpenTest, ExclusiveRefusesEveryOtherOpener) {
    PtyPair dev;
    BindTo(dev, 1);
    const int h = V24Open("COM1", 1);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(V24Open("COM1", 1), V24_ERR_ACCESS);
    EXPECT_EQ(V24Open("com1", 0), V24_ERR_ACCESS);
    char text[200];
    V24OpenFailureText(text, sizeof text);
    EXPECT_NE(std::string(text).find("in use by another program"), std::string::npos) << text;
    // The refused attempts took no record.
    EXPECT_EQ(V24Close(1), V24_ERR_CLOSED);
    EXPECT_EQ(V24Close(h), 0);
    // Closed: free for the next opener.
    EXPECT_EQ(V24Open("COM1", 1), 0);
    EXPECT_EQ(V24OpenFailureText(text, sizeof text), 0);
}

TEST_F(OpenTest, SharedOpenersMayShareButNotWithAnExclusiveOne) {
    PtyPair dev;
    BindTo(dev, 1);
    EXPECT_EQ(V24Open("COM1", 0), 0);
    EXPECT_EQ(V24Open("COM1", 0), 1);
    EXPECT_EQ(V24Open("COM1", 1), V24_ERR_ACCESS);
}

TEST_F(OpenTest, RecordIsSetUpAnewWhenReused) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(V24GetTimeout(h), 1000);
    EXPECT_EQ(V24GetHandshake(h), 0);
    EXPECT_EQ(V24GetBufferSize(h, V24_RX), 4096);
    EXPECT_EQ(V24GetBufferSize(h, V24_TX), 2048);
    EXPECT_EQ(V24SetTimeout(h, 5), 0);
    EXPECT_EQ(V24SetHandshake(h, 3), 0);
    EXPECT_EQ(V24SetBufferSize(h, V24_RX, 1000), 0);
    EXPECT_EQ(V24SetNotify(
                  h, [](void*, uint32_t, intptr_t, intptr_t) {}, nullptr, 1234),
              0);
    EXPECT_EQ(V24GetNotifyMessage(h), 1234u);
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24Close(h), V24_ERR_CLOSED);

    EXPECT_EQ(V24Open("COM1", 1), 0);
    EXPECT_EQ(V24GetTimeout(0), 1000);
    EXPECT_EQ(V24GetHandshake(0), 0);
    EXPECT_EQ(V24GetNotifyMessage(0), 0u);
    EXPECT_EQ(V24GetBufferSize(0, V24_RX), 4096);
    EXPECT_EQ(V24SetRTS(0, 2), 0);  // not -20: the handshake is 0 again
}

TEST_F(OpenTest, DataSentBeforeOpeningIsPurged) {
    PtyPair dev;
    BindTo(dev, 1);
    {
        // Someone had the port open; the device talked; that opener is gone.
        const int h = V24Open("COM1", 1);
        ASSERT_EQ(h, 0);
        dev.Write("STALE\r");
        ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) == 6; }));
        V24Close(h);
    }
    const int h = V24Open("COM1", 1);
    ASSERT_EQ(h, 0);
    V24SetTimeout(h, 50);
    dev.Write("NEW\r");
    char line[501];
    EXPECT_EQ(V24GetLine(h, line, 500, '\r'), 3);
    EXPECT_STREQ(line, "NEW");
}

// Every operation with a handle, called with the handle given.
const std::vector<std::pair<const char*, std::function<int(int)>>>& Operations() {
    static char buf[16];
    static unsigned char c;
    static const std::vector<std::pair<const char*, std::function<int(int)>>> ops = {
        {"SetTimeout", [](int h) { return V24SetTimeout(h, 10); }},
        {"GetTimeout", [](int h) { return V24GetTimeout(h); }},
        {"GetHandshake", [](int h) { return V24GetHandshake(h); }},
        {"GetBufferSize", [](int h) { return V24GetBufferSize(h, V24_RX); }},
        {"GetFlowThresholds", [](int h) { return V24GetFlowThresholds(h, 0, 0, 0, 0); }},
        {"Close", [](int h) { return V24Close(h); }},
        {"SetParams", [](int h) { return V24SetParams(h, 19200, 7, 'O', 2); }},
        {"GetParams", [](int h) { return V24GetParams(h, 0, 0, 0, 0); }},
        {"SetDefaultParams", [](int h) { return V24SetDefaultParams(h); }},
        {"SetHandshake", [](int h) { return V24SetHandshake(h, 2); }},
        {"SetBufferSize", [](int h) { return V24SetBufferSize(h, V24_RX, 100); }},
        {"SetDTR", [](int h) { return V24SetDTR(h, 2); }},
        {"SetRTS", [](int h) { return V24SetRTS(h, 2); }},
        {"GetChar", [](int h) { return V24GetChar(h); }},
        {"GetCharTimeout", [](int h) { return V24GetCharTimeout(h, &c, 0); }},
        {"Peek", [](int h) { return V24Peek(h); }},
        {"WaitChar", [](int h) { return V24WaitChar(h); }},
        {"GetLine", [](int h) { return V24GetLine(h, buf, 10, '\r'); }},
        {"Read", [](int h) { return V24Read(h, buf, 10); }},
        {"GetCount", [](int h) { return V24GetCount(h, V24_RX); }},
        {"IsEmpty", [](int h) { return V24IsEmpty(h, V24_RX); }},
        {"Purge", [](int h) { return V24Purge(h, V24_RX); }},
        {"PutChar", [](int h) { return V24PutChar(h, 'A'); }},
        {"PutString", [](int h) { return V24PutString(h, "DA"); }},
        {"Write", [](int h) { return V24Write(h, "DA", 2); }},
        {"Printf", [](int h) { return V24Printf(h, "%s", "DA"); }},
        {"SetBreak", [](int h) { return V24SetBreak(h); }},
        {"ClearBreak", [](int h) { return V24ClearBreak(h); }},
        {"GetCarrier", [](int h) { return V24GetCarrier(h); }},
        {"GetDataSetReady", [](int h) { return V24GetDataSetReady(h); }},
        {"GetClearToSend", [](int h) { return V24GetClearToSend(h); }},
        {"GetRing", [](int h) { return V24GetRing(h); }},
        {"GetErrors", [](int h) { return V24GetErrors(h); }},
        {"SetNotify", [](int h) { return V24SetNotify(h, nullptr, nullptr, 0); }},
        {"DeviceGone", [](int h) { return V24DeviceGone(h); }},
    };
    return ops;
}

TEST_F(OpenTest, EveryOperationTestsItsHandleFirst) {
    PtyPair dev;
    ASSERT_EQ(OpenLink(dev), 0);  // record 0 open, record 3 not
    for (const auto& [name, op] : Operations()) {
        EXPECT_EQ(op(-1), V24_ERR_HANDLE) << name;
        EXPECT_EQ(op(10), V24_ERR_HANDLE) << name;
        EXPECT_EQ(op(3), V24_ERR_CLOSED) << name;
    }
    EXPECT_EQ(V24GetNotifyMessage(-1), 0u);
    EXPECT_EQ(V24GetNotifyMessage(10), 0u);
    EXPECT_EQ(V24GetNotifyMessage(3), 0u);
    // Nothing of that touched the open port.
    EXPECT_EQ(V24GetTimeout(0), 1000);
    EXPECT_EQ(V24PortCount(), 10);
}

TEST_F(OpenTest, ResolvePortFromEnvironmentPinFileAndMachine) {
    namespace fs = std::filesystem;
    const fs::path cfg = fs::temp_directory_path() / ("novik-cfg-" + std::to_string(getpid()));
    fs::create_directories(cfg / "novik");
    std::ofstream(cfg / "novik" / "ports") << "# my adapter\nCOM5 = /dev/serial/by-id/usb-X\n";
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);

    char path[128];
    EXPECT_EQ(V24ResolvePort("com5", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/serial/by-id/usb-X");
    setenv("NOVIK_COM5", "/dev/pts/77", 1);  // the environment overrides the pin
    EXPECT_EQ(V24ResolvePort("\\\\.\\COM5", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/pts/77");
    EXPECT_EQ(V24ResolvePort("COM5", path, 5), V24_ERR_VALUE);  // does not fit
    EXPECT_EQ(V24ResolvePort("LPT1", path, sizeof path), V24_ERR_NAME);
    EXPECT_EQ(V24ResolvePort("COM99", path, sizeof path), V24_ERR_NAME);  // no 99th port here
    fs::remove_all(cfg);
}

TEST_F(OpenTest, PortNamesAndAPathTheProgramGives) {
    // The one list of the ports the program offers.
    for (int n = 1; n <= V24_COM_PORTS; ++n)
        EXPECT_STREQ(V24PortName(n), ("COM" + std::to_string(n)).c_str());
    EXPECT_EQ(V24PortName(0), nullptr);
    EXPECT_EQ(V24PortName(V24_COM_PORTS + 1), nullptr);

    // A path the program gives decides before NOVIK_COM<n>, and the port opens there; taken
    // back, the environment decides again.
    PtyPair given;
    setenv("NOVIK_COM3", "/nonexistent/ttyNONE", 1);
    ASSERT_EQ(V24SetPortPath(3, given.SlavePath().c_str()), 0);
    char path[128];
    EXPECT_EQ(V24ResolvePort("COM3", path, sizeof path), 0);
    EXPECT_EQ(path, given.SlavePath());
    const int h = V24Open("COM3", 1);
    EXPECT_GE(h, 0);
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24ResolvePort("COM4", path, sizeof path), V24_ERR_NAME);  // only port 3

    // Refused: a port the program does not offer, a path that does not fit. Nothing changes.
    const std::string tooLong(256, 'x');
    EXPECT_EQ(V24SetPortPath(0, "/dev/null"), V24_ERR_VALUE);
    EXPECT_EQ(V24SetPortPath(V24_COM_PORTS + 1, "/dev/null"), V24_ERR_VALUE);
    EXPECT_EQ(V24SetPortPath(3, tooLong.c_str()), V24_ERR_VALUE);
    EXPECT_EQ(V24ResolvePort("COM3", path, sizeof path), 0);
    EXPECT_EQ(path, given.SlavePath());

    EXPECT_EQ(V24SetPortPath(3, nullptr), 0);
    EXPECT_EQ(V24ResolvePort("COM3", path, sizeof path), 0);
    EXPECT_STREQ(path, "/nonexistent/ttyNONE");
    ASSERT_EQ(V24SetPortPath(3, given.SlavePath().c_str()), 0);
    EXPECT_EQ(V24SetPortPath(3, ""), 0);
    EXPECT_EQ(V24ResolvePort("COM3", path, sizeof path), 0);
    EXPECT_STREQ(path, "/nonexistent/ttyNONE");
}

// Why an open failed comes as a record (code, reason, port, device, errno) and as the sentence
// made of it; a caller that needs a part reads the record, never the sentence.
TEST_F(OpenTest, OpenFailureAsARecordAndItsSentence) {
    PtyPair held;
    BindTo(held, 3);
    const int holder = V24Open("COM3", 1);
    ASSERT_EQ(holder, 0);
    struct Row {
        const char* name;
        const char* device;  // NOVIK_COM2 for the row; nullptr: not set
        int code;
        int reason;
        int port;
        const char* portName;
        const char* devicePath;
        int sysError;
        std::string sentence;
    };
    const Row rows[] = {
        {"LPT1", nullptr, V24_ERR_NAME, V24_OPEN_BAD_NAME, 0, "LPT1", "", 0,
         "\"LPT1\": not a port name (COM1 to COM8)"},
        // No environment, no pin file, and no machine has 99 ports.
        {"com99", nullptr, V24_ERR_NAME, V24_OPEN_UNKNOWN_PORT, 99, "COM99", "", 0,
         "COM99: no such port (no serial device known by that name)"},
        {"COM2", "/nonexistent/ttyNONE", V24_ERR_NAME, V24_OPEN_NO_DEVICE, 2, "COM2",
         "/nonexistent/ttyNONE", ENOENT, "COM2 (/nonexistent/ttyNONE): no such device"},
        {"\\\\.\\COM2", "/dev/null", V24_ERR_API, V24_OPEN_NOT_SERIAL, 2, "COM2", "/dev/null",
         ENOTTY, "COM2 (/dev/null): not a serial device"},
        {"COM2", "/tmp", V24_ERR_API, V24_OPEN_CANNOT_OPEN, 2, "COM2", "/tmp", EISDIR,
         "COM2 (/tmp): the device cannot be opened"},
        // Held by this process: no other program to name.
        {"COM3", nullptr, V24_ERR_ACCESS, V24_OPEN_IN_USE, 3, "COM3", held.SlavePath().c_str(),
         EBUSY, "COM3 (" + held.SlavePath() + "): in use by another program"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.device) {
            ASSERT_EQ(setenv("NOVIK_COM2", r.device, 1), 0);
        }
        EXPECT_EQ(V24Open(r.name, 1), r.code);
        V24OpenFailure f;
        EXPECT_EQ(V24GetOpenFailure(&f), r.code);
        EXPECT_EQ(f.code, r.code);
        EXPECT_EQ(f.reason, r.reason);
        EXPECT_EQ(f.port, r.port);
        EXPECT_STREQ(f.portName, r.portName);
        EXPECT_STREQ(f.devicePath, r.devicePath);
        EXPECT_EQ(f.sysError, r.sysError);
        EXPECT_EQ(f.holderPid, 0);
        char text[320];
        EXPECT_EQ(V24OpenFailureText(text, sizeof text), static_cast<int>(r.sentence.size()));
        EXPECT_EQ(text, r.sentence);
    }
    // An open that succeeds leaves no failure behind.
    EXPECT_EQ(V24Close(holder), 0);
    ASSERT_EQ(V24Open("COM3", 1), 0);
    V24OpenFailure f;
    EXPECT_EQ(V24GetOpenFailure(&f), 0);
    EXPECT_EQ(f.reason, V24_OPEN_OK);
    EXPECT_STREQ(f.portName, "");
    EXPECT_EQ(V24GetOpenFailure(nullptr), V24_ERR_VALUE);
}

// Each reason has words, and the hint the sentence gives in brackets where it gives one.
TEST(OpenReasonText, EveryReasonHasWords) {
    for (int reason = V24_OPEN_BAD_NAME; reason <= V24_OPEN_WATCHER_READY; ++reason) {
        const char* words = V24OpenReasonText(reason);
        ASSERT_NE(words, nullptr) << reason;
        EXPECT_NE(std::string(words), "") << reason;
        EXPECT_EQ(std::string(words).find(" ("), std::string::npos) << "a hint belongs apart";
    }
    EXPECT_STREQ(V24OpenReasonText(V24_OPEN_OK), "");
    EXPECT_EQ(V24OpenReasonText(V24_OPEN_WATCHER_READY + 1), nullptr);
    EXPECT_STREQ(V24OpenReasonText(V24_OPEN_PERMISSION), "permission denied");
    EXPECT_STREQ(V24OpenReasonHint(V24_OPEN_PERMISSION), "is the user in the group dialout?");
    EXPECT_EQ(V24OpenReasonHint(V24_OPEN_IN_USE), nullptr);
}

// The port keeps the system's error of its last refused call, also after the device is gone;
// a pseudo-terminal's missing modem lines at opening are no error of the port.
TEST_F(OpenTest, ThePortKeepsItsLastSystemError) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(V24GetSystemError(h), 0);
    EXPECT_EQ(V24SetHandshake(h, 2), 0);
    EXPECT_EQ(V24GetSystemError(h), 0);
    EXPECT_EQ(V24SetDTR(h, 0), V24_ERR_API);  // no modem lines
    EXPECT_EQ(V24GetSystemError(h), ENOTTY);
    dev.Hangup();
    EXPECT_EQ(V24PutChar(h, 'A'), V24_ERR_WRITE);
    EXPECT_EQ(V24GetSystemError(h), EIO);
    EXPECT_STREQ(V24SystemErrorText(V24GetSystemError(h)), "Input/output error");
    EXPECT_EQ(V24SystemErrorText(0), nullptr);
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24GetSystemError(h), V24_ERR_CLOSED);
    EXPECT_EQ(V24GetSystemError(V24PortCount()), V24_ERR_HANDLE);
    // Opened afresh, the record starts without one.
    PtyPair again;
    ASSERT_EQ(OpenLink(again), 0);
    EXPECT_EQ(V24GetSystemError(0), 0);
}

TEST(ErrorText, TheFourCodesWithTexts) {
    EXPECT_STREQ(V24ErrorText(V24_ERR_HANDLE), texts::kV24WrongHandle.data());
    EXPECT_STREQ(V24ErrorText(V24_ERR_CLOSED), texts::kV24Closed.data());
    EXPECT_STREQ(V24ErrorText(V24_ERR_VALUE), texts::kV24BadTimeout.data());
    EXPECT_STREQ(V24ErrorText(V24_ERR_API), texts::kV24ApiError.data());
    EXPECT_EQ(V24ErrorText(V24_ERR_NAME), nullptr);
}

// ---- Closing ----

TEST_F(OpenTest, CloseWithAParkedWatcher) {
    PtyPair dev;
    const int h = OpenLink(dev);
    Recorder rec;
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &rec, 0x8001), 0);
    dev.Write("UNREAD\r");
    ASSERT_TRUE(rec.WaitFor(1));  // announced; nobody reads: the watcher is parked
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24Close(h), V24_ERR_CLOSED);
    const size_t posts = rec.Count();
    dev.Write("MORE\r");
    EXPECT_EQ(V24Open("COM1", 1), h);  // the record is free again at once
    EXPECT_EQ(rec.Count(), posts);     // the closed port's poster is never called again
}

TEST_F(OpenTest, WatcherHeldPastTheCloseWaitKeepsItsRecordUntilItEnds) {
    PtyPair dev, other;
    BindTo(other, 2);
    const int h = OpenLink(dev);
    Recorder rec;
    rec.block = true;  // a poster that does not return (it should only queue a message)
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &rec, 7), 0);
    dev.Write("X");
    ASSERT_TRUE(rec.WaitFor(1));
    EXPECT_EQ(V24Close(h), 0);  // gives up after 5000 ms
    EXPECT_EQ(V24Close(h), V24_ERR_CLOSED);
    // The record is not reused while its watcher may still touch it.
    const int h2 = V24Open("COM2", 1);
    EXPECT_NE(h2, h);
    EXPECT_GE(h2, 0);
    rec.Release();
    // Once the watcher has ended the record (and its device) are free again.
    int h3 = -1;
    EXPECT_TRUE(Eventually([&] {
        h3 = V24Open("COM1", 1);
        if (h3 >= 0 && h3 != h) V24Close(h3);
        return h3 == h;
    }));
}

}  // namespace
