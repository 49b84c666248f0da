// Runs the real novik-cli in a fresh temporary directory, as a script or a user would, and
// collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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
    int status = -1;  // the exit status; 128 + signal when killed
    std::string out;  // standard output
    std::string err;  // standard error
};

// Where the program's standard input comes from.
enum class Input {
    None,      // /dev/null: no terminal
    Terminal,  // a pseudo-terminal, with the answer typed in advance
};

// A running novik-cli. Standard error comes through a pipe, so that a test can wait for a text
// the program has printed; standard output goes to a file.
class Program {
  public:
    Program(const TempDir& dir, std::vector<std::string> args, Input input = Input::None,
            const std::string& typed = "")
        : m_dir(dir) {
        args.insert(args.begin(), NOVIK_CLI_PATH);
        int errPipe[2];
        Check(::pipe2(errPipe, O_CLOEXEC) == 0, "pipe2");
        m_err = errPipe[0];
        const int out =
            ::open(dir.PathOf(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

    // Reads standard error until `text` has appeared; false when the program ended first.
    bool WaitForErr(const std::string& text) {
        while (m_strErr.find(text) == std::string::npos)
            if (!ReadErr()) return false;
        return true;
    }

    // Reads standard error to its end and waits for the exit.
    Result Finish() {
        while (ReadErr()) {
        }
        Result r;
        int status = 0;
        Check(::waitpid(m_pid, &status, 0) == m_pid, "waitpid");
        m_pid = -1;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = m_dir.Read(".stdout");
        r.err = m_strErr;
        return r;
    }

  private:
    bool ReadErr() {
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

}  // namespace clitest
