#include "Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace cli {

namespace {

// Interrupts noted by the handler and not taken yet, and the signal of the last one. Lock-free
// atomics are safe to touch in a signal handler.
std::atomic<int> s_nPending{0};
std::atomic<int> s_nSignal{0};
// The self-pipe: the handler writes a byte so that a poll on the read end wakes up.
int s_wakePipe[2] = {-1, -1};

static_assert(std::atomic<int>::is_always_lock_free);

void OnInterruptSignal(int signal) {
    const int savedErrno = errno;
    s_nSignal.store(signal);
    s_nPending.fetch_add(1);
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
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

int TakeInterrupt() {
    int pending = s_nPending.load();
    while (pending > 0 && !s_nPending.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending <= 0) return 0;
    if (s_wakePipe[0] >= 0) {
        char buf[64];
        while (::read(s_wakePipe[0], buf, sizeof buf) > 0) {
        }
        // Another interrupt may have come meanwhile: keep the descriptor readable for it.
        if (s_nPending.load() > 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(s_wakePipe[1], &byte, 1);
        }
    }
    return s_nSignal.load();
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
