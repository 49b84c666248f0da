// What a port stands for and whether it can be opened now: the source of its device, the program
// that holds it, its stable name and its USB adapter's facts.
#include "port_info.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver_test.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder, removed with everything in it.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "novik-ports-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        path = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// How another program holds a device.
enum class Hold {
    kPlain,          // opened, as a terminal program or a script may: no lock, no exclusive use
    kSharedLock,     // a shared flock, as a driver that shares the port (V24Open exclusive 0)
    kExclusiveUse,   // TIOCEXCL alone (which does not stop root)
    kLockExclusive,  // an exclusive flock and TIOCEXCL, as V24Open with exclusive 1
};

// Another program that holds a device open until it is destroyed: a child process named `name`
// that opens the device and holds it as `hold` says. The child makes only system calls: no
// allocation, no thread after the fork.
class Holder {
  public:
    Holder(const char* name, const std::string& device, Hold hold) {
        int ready[2], release[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(release, O_CLOEXEC), 0);
        const char* path = device.c_str();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            prctl(PR_SET_NAME, name);
            const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool held = fd >= 0;
            if (held && hold == Hold::kSharedLock) held = flock(fd, LOCK_SH | LOCK_NB) == 0;
            if (held && hold == Hold::kLockExclusive) held = flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (held && (hold == Hold::kExclusiveUse || hold == Hold::kLockExclusive))
                held = ioctl(fd, TIOCEXCL) == 0;
            const char byte = held ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the child could not hold " << device;
        close(ready[0]);
    }
    ~Holder() {
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    int Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

using PortInfoTest = DriverTest;

TEST_F(PortInfoTest, DescribesSourceAndState) {
    TempFolder cfg;
    PtyPair free1, pinned, locked, plain, own;
    BindTo(free1, 1);
    fs::create_directories(cfg.path / "novik");
    std::ofstream(cfg.path / "novik" / "ports") << "COM2 = " << pinned.SlavePath() << "\n";
    setenv("XDG_CONFIG_HOME", cfg.path.c_str(), 1);
    BindTo(locked, 3);
    setenv("NOVIK_COM4", "/nonexistent/ttyNONE", 1);
    setenv("NOVIK_COM5", "/dev/null", 1);
    BindTo(plain, 6);
    BindTo(own, 7);
    // Children first: they must not inherit this process's own open port.
    Holder lockHolder("zun-locker", locked.SlavePath(), Hold::kLockExclusive);
    Holder plainHolder("zun-terminal", plain.SlavePath(), Hold::kPlain);
    ASSERT_GE(V24Open("COM7", 1), 0);

    struct Row {
        int n;
        int source;
        std::string device;
        int state;
        int error;
        int holderPid;
        std::string holderName;
    };
    const Row rows[] = {
        {1, V24_FROM_ENVIRONMENT, free1.SlavePath(), V24_PORT_FREE, 0, 0, ""},
        {2, V24_FROM_PIN_FILE, pinned.SlavePath(), V24_PORT_FREE, 0, 0, ""},
        // Held with the driver's lock: the open is refused, and the holder is named.
        {3, V24_FROM_ENVIRONMENT, locked.SlavePath(), V24_PORT_IN_USE, 0, lockHolder.Pid(),
         "zun-locker"},
        {4, V24_FROM_ENVIRONMENT, "/nonexistent/ttyNONE", V24_PORT_MISSING, ENOENT, 0, ""},
        {5, V24_FROM_ENVIRONMENT, "/dev/null", V24_PORT_UNUSABLE, ENOTTY, 0, ""},
        // Open without lock or exclusive use: it would open, but it is in use all the same.
        {6, V24_FROM_ENVIRONMENT, plain.SlavePath(), V24_PORT_IN_USE, 0, plainHolder.Pid(),
         "zun-terminal"},
        // This process's own open port.
        {7, V24_FROM_ENVIRONMENT, own.SlavePath(), V24_PORT_IN_USE, 0, getpid(), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("COM" + std::to_string(r.n));
        V24PortInfo info;
        ASSERT_EQ(V24DescribePort(r.n, &info), 0);
        EXPECT_EQ(info.port, r.n);
        EXPECT_EQ(info.source, r.source);
        EXPECT_EQ(info.device, r.device);
        EXPECT_EQ(info.pinFile, (cfg.path / "novik" / "ports").string());
        EXPECT_EQ(info.state, r.state);
        EXPECT_EQ(info.error, r.error);
        EXPECT_EQ(info.holderPid, r.holderPid);
        if (!r.holderName.empty()) {
            EXPECT_STREQ(info.holderName, r.holderName.c_str());
        }
        EXPECT_STREQ(info.stableName, "");  // a pseudo-terminal has none
        EXPECT_STREQ(info.usbId, "");
    }
    // Describing opened and locked nothing: the free ports still open.
    for (const char* name : {"COM1", "COM2"}) {
        const int h = V24Open(name, 1);
        EXPECT_GE(h, 0) << name;
        V24Close(h);
    }
}

TEST_F(PortInfoTest, OnlyThePortsOfTheTable) {
    V24PortInfo info;
    EXPECT_EQ(V24DescribePort(0, &info), V24_ERR_VALUE);
    EXPECT_EQ(V24DescribePort(V24_COM_PORTS + 1, &info), V24_ERR_VALUE);
    EXPECT_EQ(V24DescribePort(1, nullptr), V24_ERR_VALUE);
}

TEST_F(PortInfoTest, OpenFailureNamesTheHoldingProgram) {
    PtyPair dev;
    BindTo(dev, 1);
    Holder holder("zun-locker", dev.SlavePath(), Hold::kLockExclusive);
    EXPECT_EQ(V24Open("COM1", 1), V24_ERR_ACCESS);
    char text[320];
    V24OpenFailureText(text, sizeof text);
    EXPECT_EQ(std::string(text), "COM1 (" + dev.SlavePath() +
                                     "): in use by another program (zun-locker, pid " +
                                     std::to_string(holder.Pid()) + ")");
    V24OpenFailure f;
    EXPECT_EQ(V24GetOpenFailure(&f), V24_ERR_ACCESS);
    EXPECT_EQ(f.reason, V24_OPEN_IN_USE);
    EXPECT_EQ(f.holderPid, holder.Pid());
    EXPECT_STREQ(f.holderName, "zun-locker");
}

// A port that another program has open is not used, whatever hold that program took: two
// readers on one line would each get part of what the device sends. The refusal names the program
// as a locked port's does, and leaves the port as the holder had it.
TEST_F(PortInfoTest, APortAnotherProgramHasOpenIsRefusedWhateverItsHold) {
    struct Row {
        const char* what;
        Hold hold;
        int exclusive;  // as V24Open is asked
    };
    const Row rows[] = {
        {"opened plainly, asked as the program asks", Hold::kPlain, 1},
        {"opened plainly, asked to share", Hold::kPlain, 0},
        {"a shared lock, asked to share", Hold::kSharedLock, 0},
        {"a shared lock, asked as the program asks", Hold::kSharedLock, 1},
        {"exclusive use alone, which root passes", Hold::kExclusiveUse, 1},
        {"a lock and exclusive use", Hold::kLockExclusive, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PtyPair dev;
        BindTo(dev, 1);
        // A look at the holder's side of the line, opened before the holder takes exclusive use.
        const int look =
            open(dev.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(look, 0);
        const Holder holder("zun-reader", dev.SlavePath(), r.hold);
        dev.Write("L0001=42\r");  // sent by the device, not read by the holder yet
        const auto queued = [look] {
            int n = -1;
            return ioctl(look, FIONREAD, &n) == 0 ? n : -1;
        };
        ASSERT_TRUE(Eventually([&] { return queued() == 9; }));

        EXPECT_EQ(V24Open("COM1", r.exclusive), V24_ERR_ACCESS);
        V24OpenFailure f;
        EXPECT_EQ(V24GetOpenFailure(&f), V24_ERR_ACCESS);
        EXPECT_EQ(f.reason, V24_OPEN_IN_USE);
        EXPECT_EQ(f.sysError, EBUSY);
        EXPECT_EQ(f.holderPid, holder.Pid());
        EXPECT_STREQ(f.holderName, "zun-reader");
        char text[320];
        V24OpenFailureText(text, sizeof text);
        EXPECT_EQ(std::string(text), "COM1 (" + dev.SlavePath() +
                                         "): in use by another program (zun-reader, pid " +
                                         std::to_string(holder.Pid()) + ")");
        EXPECT_EQ(V24Close(0), V24_ERR_CLOSED);  // the refused attempt took no record
        // Refused before anything of the device was touched: what waits for the holder is still
        // there, and its exclusive use too.
        EXPECT_EQ(queued(), 9);
        int exclusive = -1;
        EXPECT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive != 0, r.hold == Hold::kExclusiveUse || r.hold == Hold::kLockExclusive);
        close(look);
    }
}

// For those who know the other program stays quiet: V24SetSharePort lets the program use a port
// that another program has open; a lock or exclusive use of that program still keeps it out.
TEST_F(PortInfoTest, SharingUsesAPortAnotherProgramHasOpen) {
    PtyPair plain, locked, exclusive;
    BindTo(plain, 1);
    BindTo(locked, 2);
    BindTo(exclusive, 3);
    const Holder reader("zun-reader", plain.SlavePath(), Hold::kPlain);
    const Holder locker("zun-locker", locked.SlavePath(), Hold::kLockExclusive);
    const Holder owner("zun-owner", exclusive.SlavePath(), Hold::kExclusiveUse);

    EXPECT_EQ(V24SetSharePort(1), 0);  // off by default
    const int h = V24Open("COM1", 1);
    ASSERT_EQ(h, 0);
    plain.Write("L0001=42\r");
    char line[16];
    EXPECT_EQ(V24GetLine(h, line, 15, '\r'), 8);
    EXPECT_STREQ(line, "L0001=42");
    // A lock, or exclusive use (which the system does not enforce on root), keeps it all the same.
    V24OpenFailure f;
    EXPECT_EQ(V24Open("COM2", 1), V24_ERR_ACCESS);
    V24GetOpenFailure(&f);
    EXPECT_EQ(f.holderPid, locker.Pid());
    EXPECT_EQ(V24Open("COM3", 0), V24_ERR_ACCESS);
    V24GetOpenFailure(&f);
    EXPECT_EQ(f.holderPid, owner.Pid());
    EXPECT_EQ(V24Close(h), 0);

    EXPECT_EQ(V24SetSharePort(0), 1);
    EXPECT_EQ(V24Open("COM1", 1), V24_ERR_ACCESS);
    V24GetOpenFailure(&f);
    EXPECT_EQ(f.holderPid, reader.Pid());
}

TEST_F(PortInfoTest, AnUnpluggedDeviceIsGoneAndComesBackUnderItsStableName) {
    TempFolder dir;
    const std::string link = (dir.path / "zun").string();  // what the simulator's --link makes
    PtyPair first;
    fs::create_symlink(first.SlavePath(), link);
    setenv("NOVIK_COM1", link.c_str(), 1);
    char name[256];
    ASSERT_EQ(V24StableName("COM1", name, sizeof name), 1);
    EXPECT_EQ(std::string(name), link);  // a pseudo-terminal has no by-id entry
    const int h = V24Open("COM1", 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(V24DeviceGone(h), 0);

    first.Hangup();  // the adapter is pulled out
    EXPECT_EQ(V24DeviceGone(h), 1);
    EXPECT_EQ(V24DeviceGone(h), 1);  // and stays so: asking changes nothing
    fs::remove(link);
    EXPECT_EQ(V24StableName("COM1", name, sizeof name), 0);
    EXPECT_EQ(std::string(name), link);

    PtyPair second;  // plugged in again, on another device under the same name
    fs::create_symlink(second.SlavePath(), link);
    EXPECT_EQ(V24StableName("com1", name, sizeof name), 1);
    EXPECT_EQ(std::string(name), link);
    EXPECT_EQ(V24DeviceGone(h), 1);  // the old opening never comes back
    ASSERT_EQ(V24Close(h), 0);

    EXPECT_EQ(V24StableName("COM1", name, 4), V24_ERR_VALUE);  // does not fit
    EXPECT_EQ(V24StableName("COM1", nullptr, 0), V24_ERR_VALUE);
    EXPECT_EQ(V24StableName("LPT1", name, sizeof name), V24_ERR_NAME);
}

TEST(StableName, TheByIdEntryOfTheSameDevice) {
    PtyPair dev, other;
    TempFolder byId;
    fs::create_symlink(other.SlavePath(), byId.path / "usb-Other_Adapter_B-if00-port0");
    fs::create_symlink(dev.SlavePath(), byId.path / "usb-Maker_Adapter_A1-if00-port0");
    fs::create_symlink("/nonexistent/tty", byId.path / "usb-Gone_Adapter-if00-port0");
    char name[256];
    ASSERT_TRUE(
        comm::FindStableName(dev.SlavePath().c_str(), byId.path.c_str(), name, sizeof name));
    EXPECT_EQ(name, (byId.path / "usb-Maker_Adapter_A1-if00-port0").string());
    // The stable name itself stands for the same device.
    ASSERT_TRUE(comm::FindStableName(name, byId.path.c_str(), name, sizeof name));
    EXPECT_EQ(name, (byId.path / "usb-Maker_Adapter_A1-if00-port0").string());
    PtyPair unnamed;
    EXPECT_FALSE(
        comm::FindStableName(unnamed.SlavePath().c_str(), byId.path.c_str(), name, sizeof name));
    EXPECT_FALSE(comm::FindStableName(dev.SlavePath().c_str(), "/nonexistent", name, sizeof name));
}

// A small copy of sysfs: a USB serial adapter (its tty below the interface, the vendor facts on
// the USB device two folders up, no serial number), a USB modem-class device (its tty's device
// is the interface itself) and a built-in port.
TEST(UsbFacts, FromTheUsbDeviceAboveTheTty) {
    TempFolder sys;
    const fs::path devices = sys.path / "devices";
    const fs::path usbSerial = devices / "pci0" / "usb1" / "1-1";
    const fs::path acm = devices / "pci0" / "usb1" / "1-2";
    const fs::path platform = devices / "platform" / "serial8250" / "tty" / "ttyS0";
    fs::create_directories(usbSerial / "1-1:1.0" / "ttyUSB0");
    fs::create_directories(acm / "1-2:1.0");
    fs::create_directories(platform);
    const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    write(devices / "pci0" / "usb1" / "idVendor", "1d6b\n");  // the root hub, further up
    write(usbSerial / "idVendor", "0403\n");
    write(usbSerial / "idProduct", "6001\n");
    write(usbSerial / "manufacturer", "Maker\n");
    write(usbSerial / "product", "USB Serial Adapter\n");
    write(acm / "idVendor", "2341\n");
    write(acm / "idProduct", "0043\n");
    write(acm / "manufacturer", "Board Maker\n");
    write(acm / "product", "Board\n");
    write(acm / "serial", "95735353\n");
    const fs::path tty = sys.path / "class" / "tty";
    for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0"}) fs::create_directories(tty / name);
    fs::create_directory_symlink(usbSerial / "1-1:1.0" / "ttyUSB0", tty / "ttyUSB0" / "device");
    fs::create_directory_symlink(acm / "1-2:1.0", tty / "ttyACM0" / "device");
    fs::create_directory_symlink(platform, tty / "ttyS0" / "device");

    struct Row {
        const char* tty;
        bool usb;
        const char* maker;
        const char* product;
        const char* serial;
        const char* id;
    };
    const Row rows[] = {
        {"ttyUSB0", true, "Maker", "USB Serial Adapter", "", "0403:6001"},
        {"ttyACM0", true, "Board Maker", "Board", "95735353", "2341:0043"},
        {"ttyS0", false, "", "", "", ""},
        {"ttyUSB9", false, "", "", "", ""},  // no such tty
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tty);
        comm::UsbFacts f;
        EXPECT_EQ(comm::ReadUsbFacts(tty.c_str(), r.tty, &f), r.usb);
        EXPECT_STREQ(f.maker, r.maker);
        EXPECT_STREQ(f.product, r.product);
        EXPECT_STREQ(f.serial, r.serial);
        EXPECT_STREQ(f.id, r.id);
    }
}

}  // namespace
