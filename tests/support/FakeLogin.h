// A login manager for tests: a private message bus (a dbus-daemon of its own, in a temporary
// directory) on which a fake org.freedesktop.login1 answers Manager.Inhibit the way the real one
// does, with the writing end of a pipe. It records every call, and tells whether the descriptor
// it handed out is still open somewhere (held) or closed everywhere (released). Point
// DBUS_SYSTEM_BUS_ADDRESS at Address() and the program under test takes this bus for the
// system bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeLoginManager {
  public:
    // With serve false the bus runs without any login manager on it.
    explicit FakeLoginManager(bool serve = true);
    ~FakeLoginManager();
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    // The bus's address, for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return m_strAddress; }

    struct Call {
        std::string what, who, why, mode;
    };
    // The Inhibit calls so far, oldest first.
    std::vector<Call> Calls() const;
    // Waits until `count` calls have come; false when they did not within the time-out (which
    // only stops a broken test).
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;
    // Whether the inhibitor of call `index` is still held by somebody.
    bool Held(std::size_t index) const;
    // Waits until the inhibitor of call `index` is released; false when it is still held
    // after the time-out.
    bool WaitReleased(std::size_t index, std::chrono::milliseconds timeout) const;

  private:
    void Serve(int readyFd);

    std::string m_strDir;
    std::string m_strAddress;
    pid_t m_daemon = -1;
    int m_stopFd = -1;
    std::thread m_server;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Call> m_calls;
    std::vector<int> m_held;  // reading end of each handed-out pipe
};

}  // namespace testsupport
