/*
 * Implements the shared benchmark helpers: a scoped scratch folder that can be the current
 * directory for its lifetime, a child process started with posix_spawn and reaped with wait4 to
 * get its CPU time, a raw pseudo-terminal, a scoped mapping of COM1 to a device path, getrusage
 * CPU clocks, a median, and the builder for the figures line. The RAII types undo their setup in
 * their destructors.
 */
#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "v24.h"

namespace bench {

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuOf(int who) {
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

}  // namespace

TempDir::TempDir(bool enter) {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must end in exactly those six
    // characters.
    std::string t = (std::filesystem::temp_directory_path() / "novik-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) {
        perror("mkdtemp");
        exit(1);
    }
    m_dir = t;
    if (enter) {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // m_old is set only when the constructor entered the folder, so the old directory is restored
    // only then, and before the removal. The error_code overloads keep the destructor from
    // throwing.
    if (!m_old.empty()) std::filesystem::current_path(m_old, ec);
    std::filesystem::remove_all(m_dir, ec);
}

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a descriptor the child inherits this process's standard output.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        perror(args[0]);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitChild(pid_t pid, double* cpuSeconds) {
    int status = 0;
    rusage u{};
    // wait4 reaps the child and fills rusage with that child's usage alone.
    if (wait4(pid, &status, 0, &u) != pid) return -1;
    if (cpuSeconds) *cpuSeconds = Seconds(u.ru_utime) + Seconds(u.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Pty::Pty(bool nonBlocking) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        perror("posix_openpt");
        exit(1);
    }
    slave = name;
    termios t;
    // cfmakeraw turns off echo, line editing and character translation, so bytes pass unchanged.
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
}

Pty::~Pty() {
    close(master);
}

Com1::Com1(const std::string& port) {
    if (V24SetPortPath(1, port.c_str()) != 0) {
        std::fprintf(stderr, "COM1 cannot stand for %s\n", port.c_str());
        std::exit(1);
    }
}

Com1::~Com1() {
    V24SetPortPath(1, nullptr);
}

double ThreadCpuSeconds() {
    return CpuOf(RUSAGE_THREAD);
}

double ProcessCpuSeconds() {
    return CpuOf(RUSAGE_SELF);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    // size/2 picks the upper middle for an even count: 4 values give index 2. nth_element only
    // partly orders the copy, which is enough to place that value.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

Figures& Figures::Add(const char* key, double value, int digits) {
    char text[64];
    // Each pair begins with a space, so Print needs no separator: Add("a", 1.5, 2) appends "
    // a=1.50". Text beyond 63 characters is cut off.
    snprintf(text, sizeof text, " %s=%.*f", key, digits, value);
    m_line += text;
    return *this;
}

Figures& Figures::Add(const char* key, long long value) {
    m_line += " " + std::string(key) + "=" + std::to_string(value);
    return *this;
}

void Figures::Print() {
    if (m_line.empty()) return;
    printf("figures%s\n", m_line.c_str());
    // Flushing hands the line to a reader on a pipe at once rather than at exit.
    fflush(stdout);
    m_line.clear();
}

}  // namespace bench
