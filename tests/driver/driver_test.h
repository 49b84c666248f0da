// driver_test.h: the fixture of the driver tests: a clean port table and environment, the
// pseudo-terminal that plays the device, and a notification poster that records its calls.
#ifndef NOVIK_TESTS_DRIVER_DRIVER_TEST_H
#define NOVIK_TESTS_DRIVER_DRIVER_TEST_H

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TestEnv.h"
#include "v24.h"

using testsupport::PtyPair;

// Points COM<n> at this device.
inline void BindTo(const PtyPair& dev, int n) {
    EXPECT_EQ(setenv(("NOVIK_COM" + std::to_string(n)).c_str(), dev.SlavePath().c_str(), 1), 0);
}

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

// A notification poster (V24SetNotify) that records every call; with `block` set it holds the
// watcher inside the call until Release.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, intptr_t>> posts;
    bool block = false;
    bool entered = false;

    static void Post(void* self, uint32_t msg, intptr_t wparam, intptr_t lparam) {
        auto* r = static_cast<Recorder*>(self);
        std::unique_lock<std::mutex> lock(r->m);
        EXPECT_EQ(lparam, 0);
        r->posts.emplace_back(msg, wparam);
        r->entered = true;
        r->cv.notify_all();
        r->cv.wait(lock, [r] { return !r->block; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return posts.size();
    }
    bool WaitFor(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return posts.size() >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        block = false;
        cv.notify_all();
    }
};

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearEnvironment(); }
    void TearDown() override {
        for (int h = 0; h < V24PortCount(); ++h) V24Close(h);
        V24SetSharePort(0);
        ClearEnvironment();
    }
    static void ClearEnvironment() {
        for (int n = 1; n <= 12; ++n) unsetenv(("NOVIK_COM" + std::to_string(n)).c_str());
        // No pin file of the user's may take part.
        setenv("XDG_CONFIG_HOME", "/nonexistent-novik-test", 1);
    }
    // Opens the device as COM1 the way the device link does.
    int OpenLink(PtyPair& dev, int n = 1) {
        BindTo(dev, n);
        const int h = V24Open(("COM" + std::to_string(n)).c_str(), 1);
        EXPECT_GE(h, 0);
        return h;
    }
};

#endif  // NOVIK_TESTS_DRIVER_DRIVER_TEST_H
