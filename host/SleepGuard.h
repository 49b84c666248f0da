// Keeps the machine from sleeping while a procedure writes to the device, with an inhibitor of
// the login manager (logind's Inhibit on the system bus, "sleep" in "block" mode). The inhibitor
// lasts as long as the descriptor logind hands out stays open; closing it lets the machine sleep
// again. Used by both programs: the toolkit's own power-resource call does nothing on this
// platform.
//
// Where there is no system bus or no login manager (a container, a build machine), nothing is
// held and nothing is said: the procedures run as they would without it. The bus library is
// looked up when first needed, so neither program depends on it.
#pragma once

#include <string>
#include <utility>

namespace guard {

class SleepGuard {
  public:
    // who: the program's name as the login manager lists the inhibitor.
    explicit SleepGuard(std::string who) : m_strWho(std::move(who)) {}
    ~SleepGuard() { Release(); }
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    // Called after every tick with whether the procedure under way must not be interrupted.
    // The inhibitor is asked for once when that begins (a refusal is not asked again until the
    // next one begins: a tick must not wait on the bus each time) and let go when it ends.
    void Follow(bool needed);
    // Lets go now, for example while a message box waits for the user and nothing is written;
    // the next Follow(true) asks again.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // Why the login manager is told the machine must stay awake.
    static constexpr const char* kWhy = "Data are written to ZUN !";

  private:
    std::string m_strWho;
    int m_fd = -1;
    bool m_bWanted = false;
};

}  // namespace guard
