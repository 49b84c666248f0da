// Signals of a novik-cli run. Ctrl+C (SIGINT), SIGTERM and SIGHUP (the terminal or the SSH
// session closed) are only noted by their handlers; the run looks at them after every tick and
// decides what they mean for the procedure under way. A closed pipe or terminal on the other end
// of standard error must never stop a procedure, so SIGPIPE is ignored: a message that cannot be
// written is lost, nothing worse.
#pragma once

#include <chrono>
#include <optional>

namespace cli {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE. Call once, before any
// thread starts.
void InstallSignalHandlers();

// The signal (SIGINT, SIGTERM or SIGHUP) of an interrupt not taken yet, or 0 when none is
// pending. Each interrupt is taken once.
int TakeInterrupt();

// Whether an interrupt is pending; it stays pending.
bool InterruptPending();

// A descriptor that is readable while an interrupt is pending, for a wait that must end on one
// (the question on the terminal). Only TakeInterrupt empties it.
int InterruptFd();

// What an interrupt does. A reception, the device search or a question stops at once. A sending
// (PUT DATA, the firmware image, the data update, the wait between them) stops only on a second
// interrupt within kConfirmWindow of the first: interrupting it leaves the device's tuning set
// defective, so the first one only shows the caution and the procedure goes on. (A SIGHUP is no
// interrupt of a sending at all: nobody is left to see a caution, and the sending goes on.)
class InterruptRule {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kConfirmWindow{5};

    enum class Action { Stop, Caution };

    // `sending`: a procedure runs that must not be cut off lightly. `now`: when it came.
    Action OnInterrupt(bool sending, Clock::time_point now);

  private:
    std::optional<Clock::time_point> m_lastCaution;
};

}  // namespace cli
