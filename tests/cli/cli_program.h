// Runs the real novik-cli in a fresh temporary directory, as a script or a user would, and
// collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zun_sim.h"

extern char** environ;

namespace clitest {

inline void Check(bool ok, const char* what) {
    if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// A fresh directory, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "novik-cli-XXXXXX").string();
        Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream f(PathOf(name), std::ios::binary);
        f << bytes;
        Check(static_cast<bool>(f), "write");
    }
    std::string Read(const std::string& name) const {
        std::ifstream f(PathOf(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

  private:
    std::string m_path;
};

struct Result {
    int status = -1;      // the exit status; 128 + signal when killed
    bool killed = false;  // ended by a signal rather than by exiting
    std::string out;      // standard output (on a terminal: everything the terminal got)
    std::string err;      // standard error
};

inline Result ResultOf(int waitStatus) {
    Result r;
    r.killed = WIFSIGNALED(waitStatus);
    r.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return r;
}

// How many times `text` occurs in `s`.
inline int Occurrences(const std::string& s, std::string_view text) {
    int n = 0;
    for (auto at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
}

// Where the program's standard input comes from.
enum class Input {
    None,      // /dev/null: no terminal
    Terminal,  // a pseudo-terminal, with the answer typed in advance
};

// Where standard output or standard error goes.
enum class Sink {
    Collected,   // a file (standard output) or a pipe (standard error) the test reads
    ClosedPipe,  // a pipe whose reading end is closed: every write fails with EPIPE
    Full,        // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor at all
    ReadOnly,    // /dev/null open for reading only
};

// A descriptor for a sink other than Collected.
inline int OpenSink(Sink sink) {
    if (sink == Sink::Full || sink == Sink::ReadOnly) {
        const char* path = sink == Sink::Full ? "/dev/full" : "/dev/null";
        const int fd = ::open(path, (sink == Sink::Full ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        Check(fd >= 0, path);
        return fd;
    }
    int p[2];
    Check(::pipe2(p, O_CLOEXEC) == 0, "pipe2");
    ::close(p[0]);
    return p[1];
}

// A running novik-cli. Standard error comes through a pipe, so that a test can wait for a text
// the program has printed; standard output goes to a file.
class Program {
  public:
    Program(const TempDir& dir, std::vector<std::string> args, Input input = Input::None,
            const std::string& typed = "", Sink outSink = Sink::Collected,
            Sink errSink = Sink::Collected)
        : m_dir(dir) {
        args.insert(args.begin(), NOVIK_CLI_PATH);
        int errPipe[2];
        if (errSink == Sink::Collected) {
            Check(::pipe2(errPipe, O_CLOEXEC) == 0, "pipe2");
            m_err = errPipe[0];
        } else {
            errPipe[1] = OpenSink(errSink);
        }
        const int out = outSink == Sink::Collected
                            ? ::open(dir.PathOf(".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                        : outSink == Sink::Closed ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                                  : OpenSink(outSink);
        Check(out >= 0, "open stdout");
        int in = -1;
        if (input == Input::Terminal) {
            Check(::openpty(&m_ptyMaster, &in, nullptr, nullptr, nullptr) == 0, "openpty");
            ::fcntl(m_ptyMaster, F_SETFD, FD_CLOEXEC);
            ::fcntl(in, F_SETFD, FD_CLOEXEC);
            // Typed ahead: the terminal keeps the line until the program reads it.
            if (!typed.empty())
                Check(::write(m_ptyMaster, typed.data(), typed.size()) ==
                          static_cast<ssize_t>(typed.size()),
                      "write pty");
        } else {
            in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            Check(in >= 0, "open /dev/null");
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        if (outSink == Sink::Closed)
            posix_spawn_file_actions_addclose(&actions, 1);
        else
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc =
            ::posix_spawn(&m_pid, NOVIK_CLI_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(errPipe[1]);
        ::close(out);
        ::close(in);
        if (rc != 0) {
            errno = rc;
            Check(false, "posix_spawn");
        }
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_err >= 0) ::close(m_err);
        if (m_ptyMaster >= 0) ::close(m_ptyMaster);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Reads standard error until `text` has appeared `times` times; false when the program ended
    // first.
    bool WaitForErr(std::string_view text, int times = 1) {
        while (Occurrences(m_strErr, text) < times)
            if (!ReadErr()) return false;
        return true;
    }

    void Signal(int signal) { Check(::kill(m_pid, signal) == 0, "kill"); }

    // Reads standard error to its end and waits for the exit.
    Result Finish() {
        while (ReadErr()) {
        }
        int status = 0;
        Check(::waitpid(m_pid, &status, 0) == m_pid, "waitpid");
        m_pid = -1;
        Result r = ResultOf(status);
        r.out = m_dir.Exists(".stdout") ? m_dir.Read(".stdout") : "";
        r.err = m_strErr;
        return r;
    }

  private:
    bool ReadErr() {
        if (m_err < 0) return false;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n > 0) {
                m_strErr.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    const TempDir& m_dir;
    pid_t m_pid = -1;
    int m_err = -1;
    int m_ptyMaster = -1;
    std::string m_strErr;
};

inline Result RunCli(const TempDir& dir, std::vector<std::string> args, Input input = Input::None,
                     const std::string& typed = "") {
    Program p(dir, std::move(args), input, typed);
    return p.Finish();
}

// A novik-cli on a terminal of its own, as a user runs it: a pseudo-terminal of `columns`
// columns is its controlling terminal and its standard input, output and error. The test plays
// the user: it reads what the terminal shows and types keys (Ctrl+C is "\x03").
class TerminalProgram {
  public:
    TerminalProgram(const TempDir& dir, std::vector<std::string> args, int columns = 80)
        : m_dir(dir) {
        args.insert(args.begin(), NOVIK_CLI_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string cwd = dir.Path();
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = static_cast<unsigned short>(columns);
        // forkpty: a new session whose controlling terminal is the pseudo-terminal.
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &ws);
        Check(m_pid >= 0, "forkpty");
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (::chdir(cwd.c_str()) == 0) ::execve(NOVIK_CLI_PATH, argv.data(), environ);
            ::_exit(127);
        }
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    }
    ~TerminalProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    // Reads the terminal until `text` has shown `times` times; false when the program ended first.
    bool WaitFor(std::string_view text, int times = 1) {
        while (Occurrences(m_strOut, text) < times)
            if (!ReadOut()) return false;
        return true;
    }

    void Type(const std::string& keys) {
        Check(::write(m_master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()),
              "write pty");
    }
    void Signal(int signal) { Check(::kill(m_pid, signal) == 0, "kill"); }

    // Closes the terminal, as closing a terminal window or an SSH session does: the program's
    // side hangs up, and the program gets SIGHUP before this returns. Finish then only waits.
    void CloseTerminal() { ::close(std::exchange(m_master, -1)); }

    // Reads the terminal to its end and waits for the exit; `out` holds everything it got.
    Result Finish() {
        while (ReadOut()) {
        }
        int status = 0;
        Check(::waitpid(m_pid, &status, 0) == m_pid, "waitpid");
        m_pid = -1;
        Result r = ResultOf(status);
        r.out = m_strOut;
        return r;
    }

  private:
    bool ReadOut() {
        if (m_master < 0) return false;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                m_strOut.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            // EIO: the program and everything it started have closed the terminal.
            if (n == 0 || errno != EINTR) return false;
        }
    }

    const TempDir& m_dir;
    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_strOut;
};

// What a terminal shows after `bytes`: its lines, without the empty one the cursor stands on at
// the end. Understands what novik-cli writes: text, CR, LF and "ESC [ K" (erase to the end of the
// line); other escape sequences are not expected.
inline std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        std::string& line = lines.back();
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), col));
            i += 2;
        } else {
            if (line.size() <= col) line.resize(col + 1, ' ');
            line[col++] = c;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// The lines drawn in place ("\r", the line, "ESC [ K"), in the order they were drawn.
inline std::vector<std::string> LinesDrawnInPlace(const std::string& bytes) {
    std::vector<std::string> drawn;
    for (auto at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
        const auto end = bytes.find("\x1b[K", at);
        if (end == std::string::npos) break;
        const std::string line = bytes.substr(at + 1, end - at - 1);
        if (line.find_first_of("\r\n") == std::string::npos) drawn.push_back(line);
    }
    return drawn;
}

// Sets environment variables for one test and restores them after it.
class Environment {
  public:
    ~Environment() {
        for (const auto& [name, old] : m_saved) {
            if (old.second)
                ::setenv(name.c_str(), old.first.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        ::unsetenv(name.c_str());
    }

  private:
    void Save(const std::string& name) {
        for (const auto& saved : m_saved)
            if (saved.first == name) return;
        const char* old = ::getenv(name.c_str());
        m_saved.push_back({name, {old ? old : "", old != nullptr}});
    }
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> m_saved;
};

// Every novik-cli started while it lives is held to a file size limit of `bytes` (ulimit -f), and
// finds SIGXFSZ ignored, so that a write past it fails with EFBIG instead of ending the program.
// The test program itself writes nothing that large meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        Check(::getrlimit(RLIMIT_FSIZE, &m_old) == 0, "getrlimit");
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        Check(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
        m_oldAction = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldAction);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_oldAction)(int) = SIG_DFL;
};

// ---- The simulated device the runs talk to ----

// A small dump: the first line, some data, the end marker.
inline const std::vector<std::string> kDump = {
    "ZUN DATA V2.1",    "A4=440.00 EQUAL", "C 0.00 0.00 0.00", "C# -2.15 +0.40 -1.10",
    "D 0.80 0.00 0.25", "=STRETCH 3.5",    "TEMP 21.5 HUM 48", "THE END________",
};

// The data file form of lines: each with CR LF.
inline std::string AsDataFile(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// The line settings of a simulated device's port as the next opener finds them: a run that
// ends as it should leaves them as they were before it.
inline termios SlaveSettings(const zunsim::Simulator& sim) {
    const int fd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    Check(fd >= 0, "open slave");
    termios t{};
    const int rc = ::tcgetattr(fd, &t);
    ::close(fd);
    Check(rc == 0, "tcgetattr");
    return t;
}

inline bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag;
}

// Starts a simulated device with that configuration, sending at full speed.
inline std::unique_ptr<zunsim::Simulator> StartDevice(zunsim::Config c) {
    c.paced = false;
    auto sim = std::make_unique<zunsim::Simulator>(c);
    sim->start();
    return sim;
}

// The arguments that attach the program to the simulator, with fast ticks.
inline std::vector<std::string> On(const zunsim::Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", sim.slavePath(), "--tick-ms", "1"});
    return args;
}

}  // namespace clitest
