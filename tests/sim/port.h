// port.h: the program's side of the line for the simulator tests: the slave of the
// pseudo-terminal in raw mode, with plain open/termios/read/write and bounded waits.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace simtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer builds on a loaded machine are slow, and a passing test never waits it.
constexpr auto kTimeout = 20s;

class Port {
  public:
    explicit Port(const std::string& path, bool ixon = false) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        if (fd_ < 0) return;
        termios t{};
        EXPECT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfmakeraw(&t);
        if (ixon) t.c_iflag |= IXON;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        EXPECT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }
    ~Port() { close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    void write(const std::string& bytes) {
        std::size_t done = 0;
        const auto end = Clock::now() + kTimeout;
        while (done < bytes.size() && Clock::now() < end) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                break;
            }
        }
        ASSERT_EQ(done, bytes.size()) << "write to the slave failed";
    }

    // Reads until `done(received)` holds, the line hangs up, or the time-out passes.
    // Never reads more than `max` bytes.
    template <typename Pred>
    std::string readUntil(Pred done, std::chrono::milliseconds timeout = kTimeout,
                          std::size_t max = std::string::npos) {
        std::string got;
        const auto end = Clock::now() + timeout;
        while (!done(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, max - got.size()));
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                hungUp_ = true;
                break;
            }
        }
        return got;
    }

    std::string readBytes(std::size_t n) {
        return readUntil([n](const std::string& s) { return s.size() >= n; }, kTimeout, n);
    }
    // Up to and including the CR that ends the first line.
    std::string readLine() {
        return readUntil([](const std::string& s) { return s.find('\r') != std::string::npos; });
    }
    // Up to and including the CR behind the EOT.
    std::string readDump() {
        return readUntil([](const std::string& s) {
            return s.size() >= 2 && s[s.size() - 2] == '\x04' && s.back() == '\r';
        });
    }
    bool hungUp() const { return hungUp_; }

  private:
    int fd_ = -1;
    bool hungUp_ = false;
};

}  // namespace simtest
