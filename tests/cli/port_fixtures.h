// Ports as another program or a plain pseudo-terminal leaves them: a free pseudo-terminal with
// nothing behind it, and a device held open by another process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace clitest {

// A pseudo-terminal standing for a serial device; the test holds its master side.
class Pty {
  public:
    Pty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        EXPECT_EQ(::grantpt(m_master), 0);
        EXPECT_EQ(::unlockpt(m_master), 0);
        char name[64] = {};
        EXPECT_EQ(::ptsname_r(m_master, name, sizeof name), 0);
        m_slave = name;
    }
    ~Pty() { ::close(m_master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Path() const { return m_slave; }

  private:
    int m_master = -1;
    std::string m_slave;
};

// Another program holding a device until it is destroyed: a child process named `name`, with
// `lock` as the driver does (a lock and exclusive use), else opened plainly, as a terminal program
// or a script may. After the fork the child makes system calls only.
class Holder {
  public:
    Holder(const char* name, const std::string& device, bool lock = true) {
        int ready[2], release[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        const char* path = device.c_str();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            ::prctl(PR_SET_NAME, name);
            const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            const bool held =
                fd >= 0 &&
                (!lock || (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0));
            const char byte = held ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the child could not hold " << device;
        ::close(ready[0]);
    }
    ~Holder() {
        ::close(m_release);
        ::waitpid(m_pid, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    int Pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_release = -1;
};

}  // namespace clitest
