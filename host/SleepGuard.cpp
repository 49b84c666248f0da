#include "SleepGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

namespace guard {

namespace {

// The few calls of the system's bus library (sd-bus) that asking for an inhibitor needs, typed
// by its own header and looked up at run time: a machine without the library simply gets no
// inhibitor.
struct BusCalls {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
    decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_message_set_auto_start) setAutoStart = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_unref) unref = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;

    bool Complete() const {
        return openSystem && flushCloseUnref && newMethodCall && append && setAutoStart && call &&
               read && unref && errorFree;
    }
};

template <class F>
void Find(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
}

const BusCalls* Calls() {
    static const BusCalls calls = [] {
        BusCalls c;
        void* lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return c;
        Find(lib, c.openSystem, "sd_bus_open_system");
        Find(lib, c.flushCloseUnref, "sd_bus_flush_close_unref");
        Find(lib, c.newMethodCall, "sd_bus_message_new_method_call");
        Find(lib, c.append, "sd_bus_message_append");
        Find(lib, c.setAutoStart, "sd_bus_message_set_auto_start");
        Find(lib, c.call, "sd_bus_call");
        Find(lib, c.read, "sd_bus_message_read");
        Find(lib, c.unref, "sd_bus_message_unref");
        Find(lib, c.errorFree, "sd_bus_error_free");
        return c;
    }();
    return calls.Complete() ? &calls : nullptr;
}

// How long a tick may wait for the login manager's answer (in microseconds). It answers at once
// where it runs; the wait only bounds a bus that hangs.
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;

// Asks the login manager for a sleep inhibitor; its descriptor, or -1.
int TakeInhibitor(const char* who, const char* why) {
    const BusCalls* bus = Calls();
    if (!bus) return -1;
    sd_bus* conn = nullptr;
    if (bus->openSystem(&conn) < 0) return -1;
    int fd = -1;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (bus->newMethodCall(conn, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
        bus->append(call, "ssss", "sleep", who, why, "block") >= 0 &&
        // A bus without a running login manager must not try to start one: that can take long
        // and end in nothing.
        bus->setAutoStart(call, 0) >= 0 &&
        bus->call(conn, call, kCallTimeoutUs, &error, &reply) >= 0) {
        int received = -1;
        // The descriptor belongs to the reply: keep a copy of it.
        if (bus->read(reply, "h", &received) >= 0 && received >= 0)
            fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    if (reply) bus->unref(reply);
    if (call) bus->unref(call);
    bus->errorFree(&error);
    bus->flushCloseUnref(conn);
    return fd;
}

}  // namespace

void SleepGuard::Follow(bool needed) {
    if (needed && !m_bWanted) m_fd = TakeInhibitor(m_strWho.c_str(), kWhy);
    if (!needed) Release();
    m_bWanted = needed;
}

void SleepGuard::Release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_bWanted = false;
}

}  // namespace guard
