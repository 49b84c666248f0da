// novik-cli ports: the list of COM1 to COM8, end to end on pseudo-terminals, and the wording of
// the facts a pseudo-terminal cannot show (a USB adapter, a refused permission).
#include "Ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_program.h"
#include "port_fixtures.h"

namespace {

using clitest::Result;
using clitest::RunCli;
using clitest::TempDir;

using clitest::Holder;
using clitest::Pty;

using clitest::Environment;

// The blocks of the list, one a port.
std::vector<std::string> Blocks(const std::string& out) {
    // Splits the output at each blank line, keeping the first newline of "\n\n" so every block
    // ends in one "\n". For "A\n\nB\n": the first blank line is at 1, giving "A\n", then at = 3
    // and no blank line is left, so the rest gives "B\n". Empty output gives no blocks.
    std::vector<std::string> blocks;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto end = out.find("\n\n", at);
        // With no blank line left, npos as the length takes the rest of the output; otherwise the
        // length runs up to and including the first of the two newlines.
        blocks.push_back(out.substr(at, end == std::string::npos ? end : end + 1 - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return blocks;
}

// Sets up the first four ports from each source and state the list can show, then runs "ports"
// once. COM1 and COM3 come from the environment, COM2 from a pin file, COM4 names a path that does
// not exist, and COM3's pseudo-terminal is held by a child process for the whole run.
TEST(CliPorts, ListsEachPortWithItsSourceAndState) {
    TempDir dir;
    Pty free1, pinned, held;
    Environment env;
    // All eight variables are cleared first so that settings from the machine running the test
    // cannot decide COM1 to COM8; only the three set below take part.
    for (int n = 1; n <= 8; ++n) env.Unset("NOVIK_COM" + std::to_string(n));
    env.Set("NOVIK_COM1", free1.Path());
    const std::string pinFile = dir.PathOf("config/novik/ports");
    std::filesystem::create_directories(dir.PathOf("config/novik"));
    // The pin file holds a comment line and one COM2 line, so the list must skip the comment and
    // take the path after "=".
    std::ofstream(pinFile) << "# the adapter\nCOM2 = " << pinned.Path() << "\n";
    env.Set("XDG_CONFIG_HOME", dir.PathOf("config"));
    env.Set("NOVIK_COM3", held.Path());
    env.Set("NOVIK_COM4", "/nonexistent/ttyNONE");
    // The holder is built before the run and lives to the end of the test, so COM3 is locked while
    // the list is made and its pid can be named in the expected text.
    Holder holder("zun-holder", held.Path());

    const Result r = RunCli(dir, {"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto blocks = Blocks(r.out);
    // One block per port: the list has exactly V24_COM_PORTS blocks, whatever this machine has.
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(V24_COM_PORTS)) << r.out;
    const std::string expected[] = {
        "COM1  " + free1.Path() + "\n  from:   environment NOVIK_COM1\n  state:  free\n",
        "COM2  " + pinned.Path() + "\n  from:   pin file " + pinFile + "\n  state:  free\n",
        "COM3  " + held.Path() + "\n  from:   environment NOVIK_COM3\n  state:  in use by " +
            "zun-holder (pid " + std::to_string(holder.Pid()) + ")\n",
        "COM4  /nonexistent/ttyNONE\n  from:   environment NOVIK_COM4\n"
        "  state:  missing (No such file or directory)\n",
    };
    // Only the four ports the test set up are compared whole.
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(blocks[i], expected[i]);
    // The others are whatever this machine has, in the same form.
    for (int n = 5; n <= V24_COM_PORTS; ++n) {
        // Port n is block n - 1, so the blocks must come in port order; only the start of each
        // block is checked here.
        const std::string& block = blocks[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(block.rfind("COM" + std::to_string(n) + "  ", 0), 0u) << block;
    }
}

// A device path from the environment (or a link, a pin file) reaches the terminal escaped.
TEST(CliPorts, APathWithControlCharactersIsShownEscaped) {
    TempDir dir;
    Environment env;
    // The path carries ESC and BEL bytes, which a terminal would act on if they were written raw.
    env.Set("NOVIK_COM1", dir.PathOf("tty\x1b[2J\x1b]0;owned\x07"));
    const Result r = RunCli(dir, {"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No raw ESC or BEL may reach standard output.
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("COM1  " + dir.PathOf("tty\\x1b[2J\\x1b]0;owned\\x07") + "\n", 0), 0u)
        << r.out;
}

// A run on a port that another program holds ends at once and names that program.
TEST(CliPorts, ARunOnAHeldPortNamesTheHolder) {
    TempDir dir;
    Pty held;
    Holder holder("zun-holder", held.Path());
    // --device puts the held pseudo-terminal on COM1, so the message names COM1 with that path.
    const Result r = RunCli(dir, {"--device", held.Path(), "--tick-ms", "1", "identify"});
    // The run ends with status 3, not 0, and the expected message gives the holder's name and pid.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("novik-cli: COM1 (" + held.Path() +
                         "): in use by another program (zun-holder, pid " +
                         std::to_string(holder.Pid()) + ")\n"),
              std::string::npos)
        << r.err;
}

// A program that has the port open without a lock (a script reading the device) keeps it as one
// that locked it does, unless the run is told to share the port.
TEST(CliPorts, APortOpenInAnotherProgramIsUsedOnlyWhenShared) {
    TempDir dir;
    zunsim::Config c;
    c.model = zunsim::Model::Zun9;
    const auto sim = clitest::StartDevice(c);
    // The reader opens the device without flock or TIOCEXCL, yet the run below still refuses the
    // port.
    Holder reader("zun-reader", sim->slavePath(), /*lock=*/false);
    const Result refused = RunCli(dir, clitest::On(*sim, {"identify"}));
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("novik-cli: COM1 (" + sim->slavePath() +
                               "): in use by another program (zun-reader, pid " +
                               std::to_string(reader.Pid()) + ")\n"),
              std::string::npos)
        << refused.err;
    // A refused run writes nothing to standard output.
    EXPECT_EQ(refused.out, "");

    // The same port with the reader still holding it: --share-port lets identify go through.
    const Result shared = RunCli(dir, clitest::On(*sim, {"--share-port", "identify"}));
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.out, "ZUN-9 on COM1\n");
}

// The facts a pseudo-terminal cannot have, as the list words them.
TEST(CliPorts, WordsWhatTheDriverFound) {
    // Builds an info struct zeroed first, so any text field not set here is empty and holderPid,
    // error and the other numbers are 0. Every row gets the same pin file path, but only rows that
    // come from a pin file show it.
    const auto info = [](int port, int source, const char* device, int state) {
        V24PortInfo i;
        std::memset(&i, 0, sizeof i);
        i.port = port;
        i.source = source;
        i.state = state;
        std::snprintf(i.device, sizeof i.device, "%s", device);
        std::snprintf(i.pinFile, sizeof i.pinFile, "/home/u/.config/novik/ports");
        return i;
    };
    struct Row {
        const char* what;
        V24PortInfo info;
        std::string text;
        // Passed to FormatPort as its second argument; only the row that sets it shows the wording
        // for root.
        bool asRoot = false;
    };
    std::vector<Row> rows;
    {
        // A pinned USB adapter that a modem manager took as soon as it was plugged in.
        V24PortInfo i =
            info(1, V24_FROM_PIN_FILE, "/dev/serial/by-id/usb-Maker_Adapter_A1", V24_PORT_IN_USE);
        std::snprintf(i.stableName, sizeof i.stableName, "/dev/serial/by-id/usb-Maker_Adapter_A1");
        std::snprintf(i.usbMaker, sizeof i.usbMaker, "Maker");
        std::snprintf(i.usbProduct, sizeof i.usbProduct, "USB Serial Adapter");
        std::snprintf(i.usbSerial, sizeof i.usbSerial, "A1");
        std::snprintf(i.usbId, sizeof i.usbId, "0403:6001");
        // A holder pid and name make the state read "in use by ModemManager (pid 812)".
        i.holderPid = 812;
        std::snprintf(i.holderName, sizeof i.holderName, "ModemManager");
        rows.push_back({"USB adapter held by a named program", i,
                        "COM1  /dev/serial/by-id/usb-Maker_Adapter_A1\n"
                        "  from:   pin file /home/u/.config/novik/ports\n"
                        "  by-id:  /dev/serial/by-id/usb-Maker_Adapter_A1\n"
                        "  usb:    Maker, USB Serial Adapter, serial A1, id 0403:6001\n"
                        "  state:  in use by ModemManager (pid 812)\n"});
    }
    {
        // This row leaves holderPid at 0 and holderName empty, and the state then reads "one this
        // user may not look into". With only usbId set, the usb line shows the id alone.
        V24PortInfo i = info(2, V24_FROM_MACHINE, "/dev/ttyACM0", V24_PORT_IN_USE);
        std::snprintf(i.usbId, sizeof i.usbId, "2341:0043");
        rows.push_back({"holder not visible, an adapter that only has ids", i,
                        "COM2  /dev/ttyACM0\n"
                        "  from:   machine order (serial port 2 of this machine)\n"
                        "  usb:    id 2341:0043\n"
                        "  state:  in use by another program (one this user may not look into)\n"});
    }
    {
        V24PortInfo i = info(3, V24_FROM_MACHINE, "/dev/ttyUSB0", V24_PORT_NO_PERMISSION);
        i.error = EACCES;
        std::snprintf(i.group, sizeof i.group, "uucp");
        rows.push_back({"no permission: the device's own group", i,
                        "COM3  /dev/ttyUSB0\n"
                        "  from:   machine order (serial port 3 of this machine)\n"
                        "  state:  no permission (Permission denied); join the group uucp: sudo "
                        "usermod -aG uucp $USER, then log in again\n"});
        // Clearing the group makes the advice name dialout in place of the device's own group.
        i.group[0] = '\0';
        rows.push_back({"no permission, group unknown", i,
                        "COM3  /dev/ttyUSB0\n"
                        "  from:   machine order (serial port 3 of this machine)\n"
                        "  state:  no permission (Permission denied); join the group dialout: "
                        "sudo usermod -aG dialout $USER, then log in again\n"});
    }
    {
        // A fresh struct with the group uucp set again, so this row differs from the first
        // permission row only in asRoot.
        V24PortInfo i = info(3, V24_FROM_MACHINE, "/dev/ttyUSB0", V24_PORT_NO_PERMISSION);
        i.error = EACCES;
        std::snprintf(i.group, sizeof i.group, "uucp");
        rows.push_back({"no permission for root: no group helps", i,
                        "COM3  /dev/ttyUSB0\n"
                        "  from:   machine order (serial port 3 of this machine)\n"
                        "  state:  no permission (Permission denied)\n",
                        true});
        // With the group root, no group advice is given even for a user other than root.
        std::snprintf(i.group, sizeof i.group, "root");
        rows.push_back({"no permission: the group root is never offered", i,
                        "COM3  /dev/ttyUSB0\n"
                        "  from:   machine order (serial port 3 of this machine)\n"
                        "  state:  no permission (Permission denied)\n"});
    }
    {
        // What a device, a link or another program names may hold anything: escape sequences
        // that would move the cursor, retitle the window or clear the screen are shown, not done.
        V24PortInfo i = info(4, V24_FROM_PIN_FILE, "/dev/ttyUSB1\n", V24_PORT_IN_USE);
        // Text fields from outside carry ESC, BEL, DEL and control bytes. A well-formed two-byte
        // UTF-8 letter is printed as it is, while a lone 0x9b and its two-byte UTF-8 form are both
        // escaped as \x.. sequences.
        std::snprintf(i.pinFile, sizeof i.pinFile, "/home/u/\x1b[2Jports");
        std::snprintf(i.stableName, sizeof i.stableName, "/dev/serial/by-id/usb-\x1b[2J-if00");
        std::snprintf(i.usbMaker, sizeof i.usbMaker, "M\xc3\xbcller\x1b]0;owned\x07");
        // The literal is split after each \x9b because a hex escape would otherwise take the
        // following digits "31" into the same byte.
        std::snprintf(i.usbProduct, sizeof i.usbProduct,
                      "8-bit CSI \x9b"
                      "31m, C1 \xc2\x9b"
                      "31m");
        // DEL and 0x01 both come out as \x7f and \x01.
        std::snprintf(i.usbSerial, sizeof i.usbSerial, "A\x7f\x01");
        std::snprintf(i.usbId, sizeof i.usbId, "0403:6001");
        i.holderPid = 99;
        std::snprintf(i.holderName, sizeof i.holderName, "\x1b[31mred");
        rows.push_back(
            {"control characters from outside", i,
             "COM4  /dev/ttyUSB1\\x0a\n"
             "  from:   pin file /home/u/\\x1b[2Jports\n"
             "  by-id:  /dev/serial/by-id/usb-\\x1b[2J-if00\n"
             "  usb:    M\xc3\xbcller\\x1b]0;owned\\x07, 8-bit CSI \\x9b31m, C1 \\xc2\\x9b31m, "
             "serial A\\x7f\\x01, id 0403:6001\n"
             "  state:  in use by \\x1b[31mred (pid 99)\n"});
    }
    // Port 6 with no source and an empty device reads "no device", and no error text follows
    // "missing".
    rows.push_back({"nothing stands for the port", info(6, V24_FROM_NONE, "", V24_PORT_MISSING),
                    "COM6  no device\n"
                    "  from:   nothing (not set, not pinned, no such port on this machine)\n"
                    "  state:  missing\n"});
    {
        V24PortInfo i = info(7, V24_FROM_ENVIRONMENT, "/dev/null", V24_PORT_UNUSABLE);
        // The error number is shown by its system message, here the one for ENOTTY.
        i.error = ENOTTY;
        rows.push_back({"not a serial device", i,
                        "COM7  /dev/null\n"
                        "  from:   environment NOVIK_COM7\n"
                        "  state:  cannot be used (Inappropriate ioctl for device)\n"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The whole block is compared, including the last newline.
        EXPECT_EQ(cli::FormatPort(row.info, row.asRoot), row.text);
    }
}

}  // namespace
