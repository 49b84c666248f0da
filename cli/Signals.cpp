#include "Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace cli {

namespace {

// The signals a run takes, and for each the interrupts noted by the handler and not taken yet.
// Lock-free atomics are safe to touch in a signal handler.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> s_nPending[std::size(kSignals)] = {};
// The self-pipe: the handler writes a byte so that a poll on the read end wakes up.
int s_wakePipe[2] = {-1, -1};

static_assert(std::atomic<int>::is_always_lock_free);

void OnInterruptSignal(int signal) {
    const int savedErrno = errno;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal) s_nPending[i].fetch_add(1);
    if (s_wakePipe[1] >= 0) {
        const char byte = 0;
        // A full pipe already wakes the reader; nothing else can go wrong here worth knowing.
        [[maybe_unused]] const ssize_t n = ::write(s_wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void InstallSignalHandlers() {
    std::signal(SIGPIPE, SIG_IGN);
    if (s_wakePipe[0] < 0 && ::pipe2(s_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_wakePipe[0] = s_wakePipe[1] = -1;

    struct sigaction sa {};
    sa.sa_handler = OnInterruptSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls are restarted: the driver's waits and the tick's sleep go on, and
    // the run looks at the interrupt after the tick.
    sa.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &sa, nullptr);
}

bool InterruptPending() {
    for (const auto& pending : s_nPending)
        if (pending.load() > 0) return true;
    return false;
}

int TakeInterrupt() {
    int taken = 0;
    for (std::size_t i = 0; i < std::size(kSignals) && taken == 0; ++i) {
        int pending = s_nPending[i].load();
        while (pending > 0 && !s_nPending[i].compare_exchange_weak(pending, pending - 1)) {
        }
        if (pending > 0) taken = kSignals[i];
    }
    if (taken == 0) return 0;
    if (s_wakePipe[0] >= 0) {
        char buf[64];
        while (::read(s_wakePipe[0], buf, sizeof buf) > 0) {
        }
        // Another interrupt may have come meanwhile: keep the descriptor readable for it.
        if (InterruptPending()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(s_wakePipe[1], &byte, 1);
        }
    }
    return taken;
}

int InterruptFd() {
    return s_wakePipe[0];
}

InterruptRule::Action InterruptRule::OnInterrupt(bool sending, Clock::time_point now) {
    if (!sending) return Action::Stop;
    if (m_lastCaution && now - *m_lastCaution <= kConfirmWindow) return Action::Stop;
    m_lastCaution = now;
    return Action::Caution;
}

}  // namespace cli
