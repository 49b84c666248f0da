#include "TestEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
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
    m_previous = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "novik-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("mkdtemp");
    m_path = pattern;
    std::filesystem::current_path(m_path);
}

TempCwd::~TempCwd() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

void TempCwd::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(std::filesystem::path(m_path) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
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
    for (int n = 1; n <= V24_COM_PORTS; ++n)
        m_env.push_back(std::make_unique<ScopedEnv>(std::string("NOVIK_") + V24PortName(n),
                                                    dir + "/no-port-" + std::to_string(n)));
}

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0) Fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        const int err = errno;
        close(m_master);
        errno = err;
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        const int err = errno;
        close(m_master);
        errno = err;
        Fail("ptsname_r");
    }
    m_slavePath = name;
}

PtyPair::~PtyPair() {
    if (m_master >= 0) close(m_master);
}

void PtyPair::Write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0) Fail("poll for writing");
        } else {
            Fail("write to the pty master");
        }
    }
}

std::string PtyPair::ReadAvailable() const {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // EAGAIN: nothing more; EIO: the slave is not open (yet, or any more).
        return out;
    }
}

std::string PtyPair::ReadAtLeast(size_t bytes, int timeoutMs) const {
    std::string out = ReadAvailable();
    while (out.size() < bytes) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        const std::string more = ReadAvailable();
        if (more.empty() && (p.revents & POLLHUP)) break;
        out += more;
    }
    return out;
}

}  // namespace testsupport
