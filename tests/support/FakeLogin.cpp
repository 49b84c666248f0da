/*
 * Starts a private dbus-daemon from a generated configuration in a temporary directory, reads its
 * address from a pipe and, when asked to serve, runs a thread that owns the name
 * org.freedesktop.login1 and answers Inhibit with the writing end of a new pipe. Each call and the
 * kept reading end are appended under one mutex to two parallel vectors, so call i and descriptor
 * i belong together, and the condition variable wakes WaitForCalls. Held and WaitReleased poll the
 * kept reading end, where a hang-up means every copy of the writing end is closed. The destructor
 * stops the thread through an eventfd before ending the daemon.
 */
#include "FakeLogin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testsupport {

namespace {

// Turns a failed call into std::system_error with the current errno, so it must run before
// anything else can change errno.
void Check(bool ok, const char* what) {
    if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// Lives on Serve's stack and reaches the callback as userdata; it is valid for as long as Serve's
// loop runs, the only time sd-bus can call OnMessage.
struct Context {
    FakeLoginManager* self;
    std::mutex* mutex;
    std::condition_variable* cv;
    std::vector<FakeLoginManager::Call>* calls;
    std::vector<int>* held;
};

// Manager.Inhibit(what, who, why, mode) -> h, as logind answers it: the writing end of a pipe
// whose reading end the fake keeps.
int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Returning 0 leaves any other message unhandled, so sd-bus goes on to its default handling of
    // it.
    if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit") <= 0)
        return 0;
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return 0;
    int fds[2];
    // A negative return makes sd-bus send an error reply instead.
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    auto* c = static_cast<Context*>(userdata);
    {
        // Both vectors grow under the same lock, which keeps a call's index equal to its
        // descriptor's index.
        std::lock_guard lock(*c->mutex);
        c->calls->push_back({what, who, why, mode});
        c->held->push_back(fds[0]);
    }
    // The reply carries a copy of the descriptor.
    const int rc = sd_bus_reply_method_return(m, "h", fds[1]);
    // Once this copy is closed, only the receiver holds writing ends, so a later hang-up on the
    // kept reading end means released.
    close(fds[1]);
    c->cv->notify_all();
    // 1 tells sd-bus the message was handled.
    return rc < 0 ? rc : 1;
}

}  // namespace

FakeLoginManager::FakeLoginManager(bool serve) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "novik-bus-XXXXXX").string();
    // mkdtemp rewrites the X's in place, which is why the string's own buffer is passed.
    Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    m_strDir = tmpl;
    const std::string config = m_strDir + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <listen>unix:path="
                          << m_strDir
                          << "/bus</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    // The daemon prints its address when it is ready.
    int addr[2];
    Check(pipe2(addr, O_CLOEXEC) == 0, "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // --print-address=3 makes the daemon write to descriptor 3, so the pipe's writing end is
    // duplicated onto 3 in the child; the duplicate loses close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, addr[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // It complains that it may not raise its descriptor limit, which a test bus does not need.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string configArg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>(NOVIK_DBUS_DAEMON),   configArg.data(),
                    const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=3"), nullptr};
    const int rc = posix_spawn(&m_daemon, NOVIK_DBUS_DAEMON, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy at once, so the read below sees end of file if the daemon exits
    // without printing, rather than blocking.
    close(addr[1]);
    if (rc != 0) {
        close(addr[0]);
        // posix_spawn returns its error number instead of setting errno, so it is copied into
        // errno for Check.
        errno = rc;
        Check(false, "posix_spawn dbus-daemon");
    }
    // Reads byte by byte up to the first newline; only that first line is taken as the address.
    char c;
    ssize_t n;
    while ((n = read(addr[0], &c, 1)) == 1 && c != '\n') m_strAddress += c;
    close(addr[0]);
    if (m_strAddress.empty()) throw std::runtime_error("dbus-daemon gave no address");

    m_stopFd = eventfd(0, EFD_CLOEXEC);
    Check(m_stopFd >= 0, "eventfd");
    if (!serve) return;
    int ready[2];
    Check(pipe2(ready, O_CLOEXEC) == 0, "pipe2");
    // Serve writes one byte, 1 when every bus step succeeded and 0 otherwise; blocking on it here
    // means the name is owned before the constructor returns.
    m_server = std::thread([this, fd = ready[1]] { Serve(fd); });
    char ok = 0;
    const bool readyRead = read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (!readyRead || ok != 1) throw std::runtime_error("the fake login manager did not start");
}

// Order: signal and join the thread, close the eventfd, terminate and reap the daemon, close the
// kept reading ends, then remove the directory.
FakeLoginManager::~FakeLoginManager() {
    if (m_server.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
        m_server.join();
    }
    if (m_stopFd >= 0) close(m_stopFd);
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
    }
    for (int fd : m_held) close(fd);
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(m_strDir, ec);
}

// The server's loop: the bus object lives and dies in this thread.
void FakeLoginManager::Serve(int readyFd) {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    Context context{this, &m_mutex, &m_cv, &m_calls, &m_held};
    // Each step runs only if the previous one succeeded; the bool becomes the 1 or 0 sent to the
    // constructor.
    char ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, m_strAddress.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
              sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0 &&
              sd_bus_add_object(bus, &slot, "/org/freedesktop/login1", &OnMessage, &context) >= 0;
    [[maybe_unused]] const ssize_t w = write(readyFd, &ok, 1);
    close(readyFd);
    while (ok) {
        int r;
        // Handles queued work until sd_bus_process reports nothing more to do now (0).
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) break;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {m_stopFd, POLLIN, 0}};
        // EINTR leads to another round.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        // The eventfd is never read, so once written it stays readable.
        if (fds[1].revents != 0) break;
    }
    if (slot) sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
}

// Returns a copy taken under the lock, since the server thread appends concurrently.
std::vector<FakeLoginManager::Call> FakeLoginManager::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool FakeLoginManager::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate form survives spurious wake-ups and returns true at once when enough calls
    // have already come; a count of 0 is always met.
    return m_cv.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

bool FakeLoginManager::Held(std::size_t index) const {
    // A zero time-out makes the poll return at once.
    return !WaitReleased(index, std::chrono::milliseconds(0));
}

bool FakeLoginManager::WaitReleased(std::size_t index, std::chrono::milliseconds timeout) const {
    int fd;
    {
        std::lock_guard lock(m_mutex);
        // An index beyond the calls so far throws, so tests wait for the call first.
        if (index >= m_held.size()) throw std::out_of_range("no such inhibitor");
        fd = m_held[index];
    }
    // Every copy of the writing end closed: the reading end hangs up.
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(timeout.count()));
    // Nothing writes into the pipe, so the only event expected is the hang-up.
    return n == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace testsupport
