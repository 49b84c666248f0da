// The device's end of the line: the master side of a pseudo-terminal, whose slave the document
// opens as COM1 (NOVIK_COM1 names it). The test writes what the device sends and reads what the
// program sent. Reads wait for the bytes they expect; the deadline only stops a broken test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "NOVIKDoc.h"
#include "doc_fixture.h"
#include "v24.h"

namespace linktest {

class PtyDevice {
  public:
    PtyDevice() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) ADD_FAILURE() << "ptsname_r";
        slave_ = name;
    }
    ~PtyDevice() {
        if (master_ >= 0) ::close(master_);
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& SlavePath() const { return slave_; }

    // What the device sends.
    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `count` bytes came from the program (or the 5 s safety deadline passed).
    std::string Receive(std::size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            int r = ::poll(&p, 1, 5000);
            if (r <= 0) break;
            char buf[4096];
            ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Reads everything up to and including `end` (a text the test has the program send last).
    std::string ReceiveUntil(const std::string& end) {
        std::string got;
        while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end)) {
            std::string one = Receive(1);
            if (one.empty()) break;
            got += one;
        }
        return got;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

// A document in a fresh directory whose COM1 is a pseudo-terminal played by the test.
class LinkTest : public doctest::InTempDir {
  protected:
    // Port time-outs: a call that expects data returns as soon as its line is complete; a
    // call that expects silence waits this long for nothing.
    static constexpr int kDataWaitMs = 5000;
    static constexpr int kSilenceMs = 20;

    void SetUp() override {
        InTempDir::SetUp();
        ::setenv("NOVIK_COM1", device_.SlavePath().c_str(), 1);
        CNOVIKDoc::ResetTimeoutCountdownForTest();
        doc_ = std::make_unique<CNOVIKDoc>();
    }
    void TearDown() override {
        doc_.reset();
        ::unsetenv("NOVIK_COM1");
        InTempDir::TearDown();
    }

    // StartLink, which must have opened the pseudo-terminal.
    void Start() {
        doc_->StartLink();
        ASSERT_GE(doc_->m_hPort, 0) << "COM1 did not open";
    }

    // One ReceiveLines that expects a line (or an end) waiting on the line.
    int ReceiveData() {
        V24SetTimeout(doc_->m_hPort, kDataWaitMs);
        return doc_->ReceiveLines();
    }
    // One ReceiveLines on a silent line.
    int ReceiveSilence() {
        V24SetTimeout(doc_->m_hPort, kSilenceMs);
        return doc_->ReceiveLines();
    }

    PtyDevice device_;
    std::unique_ptr<CNOVIKDoc> doc_;
};

}  // namespace linktest
