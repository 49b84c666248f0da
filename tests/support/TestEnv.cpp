/*
 * Scoped helpers for tests: a temporary working directory, an environment variable set for a
 * scope, port variables aimed at paths in a given directory, and a pseudo-terminal pair that
 * stands in for a serial device. The pty master is non-blocking; in packet mode every read starts
 * with a status byte, data packets are appended to the output and control packets update the
 * stopped flag that WaitFlow waits on. Data that WaitFlow reads meanwhile is kept in m_pending,
 * and the next ReadAvailable returns it first so no bytes are lost or reordered.
 */
#include "TestEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "v24.h"

namespace testsupport {

namespace {
[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

TempCwd::TempCwd() {
    // The previous directory is saved before switching so the destructor can return there.
    m_previous = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "novik-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("mkdtemp");
    m_path = pattern;
    std::filesystem::current_path(m_path);
}

TempCwd::~TempCwd() {
    std::error_code ec;
    // Changing back first and then removing; the error_code overloads keep the destructor from
    // throwing.
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

void TempCwd::WriteFile(const std::string& name, const std::string& bytes) const {
    // Binary and truncating, so the file holds exactly the given bytes.
    std::ofstream out(std::filesystem::path(m_path) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
    // The old value is copied before setenv can change it; m_old stays empty when the variable was
    // unset, and the destructor then unsets it.
    if (const char* old = getenv(m_name.c_str())) m_old = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

NoMachinePorts::NoMachinePorts(const std::string& dir) {
    // One scoped variable per port from 1 to V24_COM_PORTS, named NOVIK_ plus the port's name,
    // each pointing to its own path under dir.
    for (int n = 1; n <= V24_COM_PORTS; ++n)
        m_env.push_back(std::make_unique<ScopedEnv>(std::string("NOVIK_") + V24PortName(n),
                                                    dir + "/no-port-" + std::to_string(n)));
}

PtyPair::PtyPair(bool packet) : m_packet(packet) {
    // Non-blocking, so a read with nothing to give fails with EAGAIN instead of waiting.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) Fail("posix_openpt");
    // Keeps errno across close so the exception names the failing call, and closes the master
    // because a throwing constructor gets no destructor.
    auto failClosing = [this](const char* what) {
        const int err = errno;
        close(m_master);
        errno = err;
        Fail(what);
    };
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) failClosing("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) failClosing("ptsname_r");
    m_slavePath = name;
    termios t{};
    if (tcgetattr(m_master, &t) != 0) failClosing("tcgetattr");
    // Raw mode, so bytes cross the pty unchanged by echo or line editing.
    cfmakeraw(&t);
    if (tcsetattr(m_master, TCSANOW, &t) != 0) failClosing("tcsetattr");
    int on = 1;
    // In packet mode each read from the master starts with a status byte.
    if (m_packet && ioctl(m_master, TIOCPKT, &on) != 0) failClosing("TIOCPKT");
}

PtyPair::~PtyPair() {
    Hangup();
}

void PtyPair::Hangup() {
    // Closing the master hangs up the slave side; the destructor's second call then does nothing.
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

void PtyPair::Write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        // Writes until every byte is out: EAGAIN waits up to 5 s for room, EINTR retries, any
        // other error throws.
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0) Fail("poll for writing");
        } else if (n < 0 && errno != EINTR) {
            Fail("write to the pty master");
        }
    }
}

bool PtyPair::ReadOnce(std::string& out) const {
    char buf[4096];
    const ssize_t n = read(m_master, buf, sizeof buf);
    // EAGAIN: nothing more; EIO: the slave is not open (yet, or any more).
    if (n <= 0) return false;
    if (!m_packet) {
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    // A status byte of TIOCPKT_DATA means data follows: a 4-byte read of that byte plus "abc"
    // appends "abc".
    if (buf[0] == TIOCPKT_DATA) {
        out.append(buf + 1, static_cast<size_t>(n - 1));
    } else {  // a control packet: the flow state
        // With both bits set, START is applied last, so the flag ends up false.
        if (buf[0] & TIOCPKT_STOP) m_stopped = true;
        if (buf[0] & TIOCPKT_START) m_stopped = false;
    }
    return true;
}

std::string PtyPair::ReadAvailable() const {
    std::string out;
    out.swap(m_pending);
    // A control packet also returns true, so reading goes on until EAGAIN or EIO.
    while (ReadOnce(out)) {
    }
    return out;
}

std::string PtyPair::ReadUntilDone(const std::function<bool(const std::string&)>& done,
                                   int timeoutMs) const {
    std::string out = ReadAvailable();
    // The time-out applies to each wait, not to the whole read; output gathered so far is returned
    // even if done never holds.
    while (!done(out)) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        const std::string more = ReadAvailable();
        // A hang-up that brings no new data ends the read.
        if (more.empty() && (p.revents & POLLHUP)) break;
        out += more;
    }
    return out;
}

// The result can be longer than bytes.
std::string PtyPair::ReadAtLeast(size_t bytes, int timeoutMs) const {
    return ReadUntilDone([bytes](const std::string& out) { return out.size() >= bytes; },
                         timeoutMs);
}

std::string PtyPair::ReadUntil(const std::string& end, int timeoutMs) const {
    return ReadUntilDone(
        [&end](const std::string& out) {
            // Checks whether everything gathered so far ends with end.
            return out.size() >= end.size() &&
                   out.compare(out.size() - end.size(), end.size(), end) == 0;
        },
        timeoutMs);
}

bool PtyPair::WaitFlow(bool stopped, int timeoutMs) const {
    // One deadline for the whole wait; each poll gets only the time left.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_stopped != stopped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        // Data read while waiting goes to m_pending; a hang-up with nothing read ends the wait.
        if (!ReadOnce(m_pending) && (p.revents & POLLHUP)) return false;
    }
    return true;
}

}  // namespace testsupport
