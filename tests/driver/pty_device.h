// pty_device.h: a pseudo-terminal that plays the device for the driver tests. The test holds
// the master side; the driver opens the slave through NOVIK_COM<n>.
#ifndef NOVIK_TESTS_DRIVER_PTY_DEVICE_H
#define NOVIK_TESTS_DRIVER_PTY_DEVICE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

class PtyDevice {
  public:
    // packet: TIOCPKT on the master, so the test sees when the slave's output is stopped by an
    // XOFF and started again.
    explicit PtyDevice(bool packet = false) : packet_(packet) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        char name[64] = {};
        EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slave_ = name;
        termios t;
        EXPECT_EQ(tcgetattr(master_, &t), 0);
        cfmakeraw(&t);
        EXPECT_EQ(tcsetattr(master_, TCSANOW, &t), 0);
        if (packet_) {
            int on = 1;
            EXPECT_EQ(ioctl(master_, TIOCPKT, &on), 0);
        }
    }
    ~PtyDevice() { Hangup(); }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& SlavePath() const { return slave_; }

    // Points COM<n> at this device.
    void BindTo(int n) const {
        EXPECT_EQ(setenv(("NOVIK_COM" + std::to_string(n)).c_str(), slave_.c_str(), 1), 0);
    }

    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = write(master_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(r, 0);
            done += static_cast<size_t>(r);
        }
    }

    // Reads what the driver sent until want bytes came or nothing came for quietMs.
    std::string Receive(size_t want, int quietMs = 2000) {
        std::string got;
        while (got.size() < want) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) break;
            char buf[4096];
            ssize_t r = read(master_, buf, sizeof buf);
            if (r <= 0) break;
            if (packet_) {
                if (buf[0] != 0) {  // a control packet: flow state
                    if (buf[0] & TIOCPKT_STOP) stopped_ = true;
                    if (buf[0] & TIOCPKT_START) stopped_ = false;
                    continue;
                }
                got.append(buf + 1, static_cast<size_t>(r - 1));
            } else {
                got.append(buf, static_cast<size_t>(r));
            }
        }
        return got;
    }

    // Packet mode: waits until the slave's output is stopped (or started), as the tty reports.
    bool WaitFlow(bool stopped, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stopped_ != stopped) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            ssize_t r = read(master_, buf, sizeof buf);
            if (r <= 0) return false;
            if (buf[0] & TIOCPKT_STOP) stopped_ = true;
            if (buf[0] & TIOCPKT_START) stopped_ = false;
        }
        return true;
    }

    // The pattern of a USB adapter being pulled.
    void Hangup() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    int MasterFd() const { return master_; }

  private:
    int master_ = -1;
    std::string slave_;
    bool packet_;
    bool stopped_ = false;
};

// Polls a condition the kernel settles a moment late (a pseudo-terminal's FIONREAD lags).
template <typename F>
bool Eventually(F f, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 2);
    }
    return true;
}

#endif  // NOVIK_TESTS_DRIVER_PTY_DEVICE_H
