// novik-cli starts under a small address-space limit (a container's or a shell's ulimit): nothing
// large is held before a port opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
    int status = -1;  // the wait status
    std::string out;  // standard output
};

// Runs the program with the arguments under an address-space limit that the child sets before
// it executes the program.
Outcome RunLimited(std::vector<std::string> args, rlim_t limitBytes) {
    args.insert(args.begin(), NOVIK_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    EXPECT_GE(devNull, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // Between fork and exec: system calls only.
        const rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(devNull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(devNull);
    Outcome o;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        o.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_EQ(waitpid(pid, &o.status, 0), pid);
    return o;
}

TEST(CliStart, UnderASmallAddressSpaceLimit) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
    struct Row {
        std::vector<std::string> args;
        std::string outStart;
    };
    const Row rows[] = {
        {{"--version"}, "novik-cli "},
        {{"--help"}, "The ZUN tuning devices"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        const Outcome o = RunLimited(r.args, rlim_t{12} << 20);
        ASSERT_TRUE(WIFEXITED(o.status)) << "ended by signal " << WTERMSIG(o.status);
        EXPECT_EQ(WEXITSTATUS(o.status), 0);
        EXPECT_EQ(o.out.rfind(r.outStart, 0), 0u) << o.out;
    }
}

}  // namespace
