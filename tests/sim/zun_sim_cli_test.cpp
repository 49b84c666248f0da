// zun-sim as a user runs it: the device path on the first line, a link, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "port.h"
#include "zun_sim.h"

// Handed to posix_spawn so that the child runs with this test process's environment.
extern char** environ;

namespace {

using namespace simtest;

// A running zun-sim with its standard output on a pipe.
class Program {
  public:
    // Takes the arguments by value: argv below points into these strings, so they must stay alive
    // until posix_spawn has copied them.
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), ZUN_SIM_PATH);
        int pipeFds[2];
        // Close-on-exec keeps both pipe ends out of the child; only the duplicate made on
        // descriptor 1 survives the exec, because dup2 clears that flag on the new descriptor.
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // ZUN_SIM_PATH serves both as the file to run and as argv[0], which the insert above put
        // first.
        EXPECT_EQ(::posix_spawn(&pid_, ZUN_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    // A child still running, whose status was never collected, is killed and reaped so that no
    // test leaves a process behind.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Everything written to standard output until the first newline (or its end).
    std::string firstLine() {
        // Reads one byte at a time so that nothing after the newline is consumed; a second call
        // then returns the next line, which the replug test relies on.
        std::string got;
        char c;
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, 20'000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') got += c;
        return got;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status, waiting for it with a bounded time-out; -1 when it does not end.
    int exitStatus() {
        // A pidfd becomes readable when the process ends, which gives waitpid a bounded wait.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return -1;
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20'000);
        ::close(pidfd);
        int status = 0;
        // Any failure, time-out included, leaves pid_ set, so the destructor still kills and reaps
        // the child.
        if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        // A normal exit gives its code; death by a signal gives 128 plus its number, e.g. 137 for
        // SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(ZunSimProgram, PrintsDevicePathAnswersDumpsAndEndsOnSigterm) {
    // The process id in the name keeps concurrent test runs from sharing a link.
    const std::string link =
        (std::filesystem::temp_directory_path() / ("zun-sim-test-" + std::to_string(::getpid())))
            .string();
    const std::string log = link + ".log";
    Program sim({"--model", "ZUN-48", "--unpaced", "--seed", "5", "--link", link, "--log", log});
    const std::string path = sim.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

    zunsim::Config config;
    // Matches "--seed 5", so the computed bytes agree with what the child sends.
    config.seed = 5;
    Port port(link);
    port.write("R\r\n");
    EXPECT_EQ(port.readLine(), zunsim::answerBytes(config));
    port.write("DA\r\n");
    EXPECT_EQ(port.readDump(), zunsim::dumpBytes(config, zunsim::Dump::All));
    sim.signal(SIGUSR1);  // the user starts a transfer on the device
    EXPECT_EQ(port.readDump(), zunsim::dumpBytes(config, zunsim::Dump::All));

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    // After SIGTERM the program has removed its link.
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    // The log names every byte received and what the device made of it.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* expected :
         {"rx R\\r\\n", "line \"R\"", "send identification (", "rx DA\\r\\n", "send DA ("}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
    std::filesystem::remove(log);
}

TEST(ZunSimProgram, SighupUnplugsAndPlugsInAgainUnderTheSameLink) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("zun-sim-replug-" + std::to_string(::getpid())))
            .string();
    Program sim({"--model", "ZUN-48", "--unpaced", "--link", link, "--replug-after", "0"});
    const std::string first = sim.firstLine();
    ASSERT_EQ(std::filesystem::read_symlink(link).string(), first);
    Port old(link);
    sim.signal(SIGHUP);
    // The predicate never holds, so this returns only on hang-up or after the time-out; hungUp
    // tells which.
    old.readUntil([](const std::string&) { return false; });
    EXPECT_TRUE(old.hungUp());

    // The new device path comes as the next line, once the link points to it. The old one is
    // still held open here, so its number cannot have been given out again.
    const std::string second = sim.firstLine();
    ASSERT_EQ(second.rfind("/dev/pts/", 0), 0u) << second;
    EXPECT_NE(second, first);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), second);
    Port port(link);
    port.write("R\r\n");
    // A default Config is expected to produce the same answer as this child's options.
    EXPECT_EQ(port.readLine(), zunsim::answerBytes(zunsim::Config{}));

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(ZunSimProgram, SpontaneousAfterSendsUnasked) {
    Program sim(
        {"--model", "ZUN-9", "--unpaced", "--dump-size", "300", "--spontaneous-after", "0"});
    // Sent perhaps before the port is opened: it waits in the pseudo-terminal.
    Port port(sim.firstLine());
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    config.dumpSize = 300;
    EXPECT_EQ(port.readDump(), zunsim::dumpBytes(config, zunsim::Dump::All));
}

TEST(ZunSimProgram, FaultOptionsReachTheDevice) {
    Program sim({"--model", "ZUN-9", "--unpaced", "--fault", "stop-after=2", "--fault",
                 "line-end=lfcr", "--fault", "noise-every=1", "--fault", "other-answer=ERR 12",
                 "--fault", "other-answer="});
    Port port(sim.firstLine());
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    config.faults.stopAfterLines = 2;
    config.faults.lineEnd = zunsim::LineEnd::LfCr;
    config.faults.noiseEvery = 1;
    // The two --fault other-answer options add their values in order, the second an empty one.
    config.faults.otherAnswer = {"ERR 12", ""};
    const std::string answer = zunsim::otherAnswerBytes(config);
    port.write("R\r\n");
    // readBytes stops at exactly this count, so any byte sent after the answer stays unread for
    // the dump below.
    EXPECT_EQ(port.readBytes(answer.size()), answer);
    port.write("DT\r\n");
    const std::string expected = zunsim::dumpBytes(config, zunsim::Dump::Temperaments);
    EXPECT_EQ(port.readBytes(expected.size()), expected);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(ZunSimProgram, RefusesBadArguments) {
    // Each list is either invalid or empty; the last row checks a run with no arguments at all.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--model", "ZUN-12"},
                                                 {"--model", "ZUN-9", "--fault", "loud"},
                                                 {"--model", "ZUN-9", "--fault", "stop-after=x"},
                                                 {"--model", "ZUN-9", "--fault", "line-end=crcr"},
                                                 {"--model", "ZUN-9", "--fault", "other-answer"},
                                                 {}}) {
        Program sim(args);
        // A refused run prints no device path: the child exits and firstLine sees end of file.
        EXPECT_EQ(sim.firstLine(), "");
        EXPECT_NE(sim.exitStatus(), 0) << (args.empty() ? "no arguments" : args.back());
    }
    Program version({"--version"});
    EXPECT_EQ(version.firstLine(), "zun-sim 1.0.0");
    EXPECT_EQ(version.exitStatus(), 0);
}

}  // namespace
