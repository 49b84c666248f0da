// novik-cli --port auto: the order in which ports are searched, the search over them, and whole
// runs on pseudo-terminals and the simulator (every COMn set in the environment, so that no real
// port of the machine is touched).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AutoPort.h"
#include "Session.h"
#include "cli_program.h"
#include "port_fixtures.h"

namespace {

using clitest::Environment;
using clitest::Holder;
using clitest::Pty;
using clitest::Result;
using clitest::RunCli;
using clitest::TempDir;

V24PortInfo Port(int n, int source, int state, const char* usbId = "") {
    V24PortInfo info{};
    info.port = n;
    info.source = source;
    info.state = state;
    if (source != V24_FROM_NONE) std::snprintf(info.device, sizeof info.device, "/dev/tty%d", n);
    std::snprintf(info.usbId, sizeof info.usbId, "%s", usbId);
    return info;
}

TEST(AutoPort, CandidatesAreOrderedUserSetThenUsbThenMachine) {
    std::vector<V24PortInfo> ports = {
        Port(1, V24_FROM_MACHINE, V24_PORT_FREE),
        Port(2, V24_FROM_MACHINE, V24_PORT_FREE, "0403:6001"),
        Port(3, V24_FROM_ENVIRONMENT, V24_PORT_FREE),
        Port(4, V24_FROM_PIN_FILE, V24_PORT_IN_USE),
        Port(5, V24_FROM_NONE, V24_PORT_MISSING),
        Port(6, V24_FROM_MACHINE, V24_PORT_MISSING, "067b:2303"),
        Port(7, V24_FROM_PROGRAM, V24_PORT_FREE),
        Port(8, V24_FROM_MACHINE, V24_PORT_NO_PERMISSION),
    };
    ports[3].holderPid = 812;
    std::snprintf(ports[3].holderName, sizeof ports[3].holderName, "minicom");
    ports[5].error = ENOENT;
    ports[7].error = EACCES;
    std::snprintf(ports[7].group, sizeof ports[7].group, "dialout");

    struct Row {
        int port;
        bool usable;
        std::string why;
    };
    const std::string missing = std::string("missing (") + std::strerror(ENOENT) + ")";
    const std::string refused = std::string("no permission (") + std::strerror(EACCES) + ")";
    const std::vector<Row> expected = {
        {3, true, ""},
        {4, false, "in use by minicom (pid 812)"},
        {7, true, ""},
        {2, true, ""},
        {6, false, missing},
        {1, true, ""},
        {8, false,
         refused + "; join the group dialout: sudo usermod -aG dialout $USER, then log "
                   "in again"},
    };
    const auto order = cli::OrderCandidates(ports, /*asRoot=*/false);
    ASSERT_EQ(order.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("place " + std::to_string(i + 1));
        EXPECT_EQ(order[i].port, expected[i].port);
        EXPECT_EQ(order[i].device, "/dev/tty" + std::to_string(expected[i].port));
        EXPECT_EQ(order[i].usable, expected[i].usable);
        EXPECT_EQ(order[i].why, expected[i].why);
    }
}

// What each run on a port gives decides whether the search goes on; the ports that were run on,
// in order, and the search's status.
TEST(AutoPort, TheSearchGoesOnOnlyPastPortsWithoutAZun) {
    using cli::PortTry;
    struct Case {
        const char* name;
        std::vector<cli::PortCandidate> candidates;
        std::map<int, PortTry> tries;  // what a run on each port gives
        std::vector<int> run;
        int status;
    };
    const auto usable = [](int n) {
        return cli::PortCandidate{n, "/dev/p" + std::to_string(n), true, ""};
    };
    const auto held = [](int n) {
        return cli::PortCandidate{n, "/dev/p" + std::to_string(n), false, "in use by x (pid 9)"};
    };
    const Case cases[] = {
        {"found on the third, past a held one",
         {usable(1), held(2), usable(3)},
         {{1, {cli::kExitNoDevice, false}}, {3, {cli::kExitDone, true}}},
         {1, 3},
         cli::kExitDone},
        {"a port that failed to open, then a time-out where the ZUN is",
         {usable(1), usable(2)},
         {{1, {cli::kExitLink, false}}, {2, {cli::kExitTimeout, true}}},
         {1, 2},
         cli::kExitTimeout},
        {"a link error after the ZUN answered ends the search",
         {usable(1), usable(2)},
         {{1, {cli::kExitLink, true}}},
         {1},
         cli::kExitLink},
        {"a usage error is the same on every port",
         {usable(1), usable(2)},
         {{1, {cli::kExitUsage, false}}},
         {1},
         cli::kExitUsage},
        {"Ctrl+C ends the search",
         {usable(1), usable(2)},
         {{1, {cli::kExitSignalBase + SIGINT, false}}},
         {1},
         cli::kExitSignalBase + SIGINT},
        {"nothing anywhere",
         {usable(1), held(2), usable(3)},
         {{1, {cli::kExitNoDevice, false}}, {3, {cli::kExitLink, false}}},
         {1, 3},
         cli::kExitNoDevice},
        {"no candidates", {}, {}, {}, cli::kExitNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> run;
        std::vector<std::string> said;
        const int status = cli::SearchAllPorts(
            c.candidates,
            [&](int port) {
                run.push_back(port);
                return c.tries.at(port);
            },
            [&](const std::string& line) { said.push_back(line); }, /*quiet=*/true);
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(status, c.status);
        // Quiet: only a search that found nothing speaks, with its list.
        if (status != cli::kExitNoDevice) {
            EXPECT_TRUE(said.empty());
        }
    }
}

TEST(AutoPort, SaysWhatItPassedOverAndWhatItTried) {
    const std::vector<cli::PortCandidate> candidates = {{1, "/dev/a", true, ""},
                                                        {2, "/dev/b", false, "in use by x (pid 9)"},
                                                        {3, "/dev/c", true, ""}};
    std::vector<std::string> said;
    const auto say = [&](const std::string& line) { said.push_back(line); };
    const auto nothing = [](int) { return cli::PortTry{cli::kExitNoDevice, false}; };
    EXPECT_EQ(cli::SearchAllPorts(candidates, nothing, say, /*quiet=*/true), cli::kExitNoDevice);
    const std::vector<std::string> list = {
        "novik-cli: --port auto: no ZUN found; tried:",
        "  COM1 (/dev/a): searched, no ZUN answered",
        "  COM2 (/dev/b): passed over, in use by x (pid 9)",
        "  COM3 (/dev/c): searched, no ZUN answered",
    };
    EXPECT_EQ(said, list);

    said.clear();
    const auto third = [](int port) {
        return port == 3 ? cli::PortTry{cli::kExitDone, true}
                         : cli::PortTry{cli::kExitNoDevice, false};
    };
    EXPECT_EQ(cli::SearchAllPorts(candidates, third, say, /*quiet=*/false), cli::kExitDone);
    const std::vector<std::string> told = {
        "novik-cli: --port auto: searching COM1 (/dev/a)",
        "novik-cli: --port auto: COM1 (/dev/a): searched, no ZUN answered",
        "novik-cli: --port auto: COM2 (/dev/b): passed over, in use by x (pid 9)",
        "novik-cli: --port auto: searching COM3 (/dev/c)",
        "novik-cli: --port auto: the ZUN is on COM3 (/dev/c)",
    };
    EXPECT_EQ(said, told);

    said.clear();
    EXPECT_EQ(cli::SearchAllPorts({}, third, say, /*quiet=*/true), cli::kExitNoDevice);
    EXPECT_EQ(said, std::vector<std::string>{"novik-cli: --port auto: no port of COM1 to COM8 "
                                             "stands for a device (see novik-cli ports)"});
}

// Every port of the run points at `paths` (COM1 first); the rest at devices that do not exist,
// so that the machine's own ports are never reached.
void PointPorts(Environment& env, const std::vector<std::string>& paths) {
    for (int n = 1; n <= V24_COM_PORTS; ++n)
        env.Set("NOVIK_COM" + std::to_string(n),
                n <= static_cast<int>(paths.size()) ? paths[static_cast<std::size_t>(n - 1)]
                                                    : "/nonexistent/novik-tty" + std::to_string(n));
}

// COM1 held by another program, COM2 without its device, the ZUN on COM3: the first two are
// passed over and named, the data come from COM3, and the holder keeps its port.
TEST(AutoPortRun, FindsTheZunOnTheThirdPortPastAHeldOneAndAMissingOne) {
    TempDir dir;
    Pty held;
    Holder holder("zun-holder", held.Path());
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    config.dumpLines = clitest::kDump;
    auto sim = clitest::StartDevice(config);
    Environment env;
    PointPorts(env, {held.Path(), "/nonexistent/novik-gone", sim->slavePath()});
    env.Set("XDG_DATA_HOME", dir.PathOf("data"));

    const Result r = RunCli(dir, {"--port", "AUTO", "--tick-ms", "1", "get", "all", "-o", "d.txt"});
    EXPECT_EQ(r.status, cli::kExitDone) << r.err;
    EXPECT_EQ(dir.Read("d.txt"), clitest::AsDataFile(clitest::kDump));
    const std::string head = "novik-cli: --port auto: ";
    const std::string lines[] = {
        head + "COM1 (" + held.Path() + "): passed over, in use by zun-holder (pid " +
            std::to_string(holder.Pid()) + ")\n",
        head + "COM2 (/nonexistent/novik-gone): passed over, missing (" + std::strerror(ENOENT) +
            ")\n",
        head + "searching COM3 (" + sim->slavePath() + ")\n",
        head + "the ZUN is on COM3 (" + sim->slavePath() + ")\n",
    };
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = r.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << r.err;
        at = found + line.size();
    }
    // Nothing past the port where the ZUN answered is looked at.
    EXPECT_EQ(r.err.find("COM4"), std::string::npos) << r.err;
}

// No ZUN anywhere: exit status 2 and the list of what was tried, even when quiet. --device and
// --simulate name a single device, which an automatic search does not take.
TEST(AutoPortRun, NoZunAnywhereEndsWithStatus2AndTheList) {
    TempDir dir;
    Pty held;
    Holder holder("zun-holder", held.Path());
    Environment env;
    PointPorts(env, {held.Path()});

    const Result r = RunCli(dir, {"--port", "auto", "--tick-ms", "1", "--quiet", "identify"});
    EXPECT_EQ(r.status, cli::kExitNoDevice) << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected = "novik-cli: --port auto: no ZUN found; tried:\n  COM1 (" + held.Path() +
                           "): passed over, in use by zun-holder (pid " +
                           std::to_string(holder.Pid()) + ")\n";
    for (int n = 2; n <= V24_COM_PORTS; ++n)
        expected += "  COM" + std::to_string(n) + " (/nonexistent/novik-tty" + std::to_string(n) +
                    "): passed over, missing (" + std::strerror(ENOENT) + ")\n";
    EXPECT_EQ(r.err, expected);

    for (const char* one : {"--device", "--simulate"}) {
        const Result u = RunCli(dir, {"--port", "auto", one, "ZUN-9", "identify"});
        EXPECT_EQ(u.status, cli::kExitUsage) << one;
        EXPECT_NE(u.err.find("--port auto searches the ports as they stand"), std::string::npos)
            << u.err;
    }
}

// The trace of an automatic search records each port searched: the silent one opened, asked and
// closed before the one where the ZUN answers. A quiet run that found its ZUN says nothing.
TEST(AutoPortRun, TheTraceRecordsEveryPortSearched) {
    TempDir dir;
    Pty silent;
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    auto sim = clitest::StartDevice(config);
    Environment env;
    PointPorts(env, {silent.Path(), sim->slavePath()});

    // Quiet: the port where nothing answered is no failure of the run, and not told.
    const Result r = RunCli(dir, {"--port", "auto", "--tick-ms", "1", "--quiet", "--trace",
                                  dir.PathOf("t.txt"), "identify"});
    EXPECT_EQ(r.status, cli::kExitDone) << r.err;
    EXPECT_EQ(r.out, "ZUN-9 on COM2\n");
    EXPECT_EQ(r.err, "");
    const std::string trace = dir.Read("t.txt");
    std::size_t at = 0;
    for (const std::string& text :
         {" COM1 open " + silent.Path(), std::string(" COM1 tx "), std::string(" COM1 close"),
          " COM2 open " + sim->slavePath(), std::string(" COM2 rx "), std::string(" COM2 close"),
          std::string("# trace stopped\n")}) {
        const auto found = trace.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << trace;
        at = found + text.size();
    }
}

}  // namespace
