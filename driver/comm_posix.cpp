// comm_posix.cpp: the communication services over termios, ioctl, poll and eventfd: the last
// error, the device's calls, the events, the thread's priority and sleep. The settings as termios
// are in comm_termios.cpp, the port names in comm_ports.cpp.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "comm.h"
#include "port_info.h"

namespace comm {
namespace {

thread_local int t_lastError = 0;
thread_local int t_lastErrno = 0;
std::atomic<uint64_t> g_readCalls{0};
std::atomic<uint64_t> g_emptyReads{0};

bool Fail(int err) {
    t_lastErrno = err;
    t_lastError = ErrorFromErrno(err);
    return false;
}

bool FailWith(int code, int err) {
    t_lastErrno = err;
    t_lastError = code;
    return false;
}

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// poll() with an unsigned millisecond time-out (kInfinite = none) that survives signals and
// time-outs longer than poll's int. The clock is read only when a finite wait begins.
int PollFor(pollfd* fds, nfds_t n, uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        for (;;) {
            int r = poll(fds, n, -1);
            if (r >= 0 || errno != EINTR) return r;
        }
    }
    if (timeoutMs == 0) {
        for (;;) {
            int r = poll(fds, n, 0);
            if (r >= 0 || errno != EINTR) return r;
        }
    }
    const uint64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = NowMs();
        const uint64_t left = deadline > now ? deadline - now : 0;
        const int slice = static_cast<int>(std::min<uint64_t>(left, 1u << 30));
        int r = poll(fds, n, slice);
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (r == 0 && left <= static_cast<uint64_t>(slice)) return 0;
    }
}

// The flags a pseudo-terminal overrides whatever is asked (it forces CS8 without parity).
constexpr tcflag_t kForcedCflags = CSIZE | PARENB | PARODD | CMSPAR;
// The control flags compared: neither those nor the speed, which is compared on its own.
constexpr tcflag_t kComparedCflags = ~(kForcedCflags | tcflag_t{CBAUD});

bool SameApartFromForced(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & kComparedCflags) == (b.c_cflag & kComparedCflags) &&
           cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
           a.c_cc[VSTART] == b.c_cc[VSTART] && a.c_cc[VSTOP] == b.c_cc[VSTOP];
}

bool ReadCounts(int fd, ErrorCounts* counts) {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    counts->overrun = static_cast<uint32_t>(ic.overrun);
    counts->bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    counts->parity = static_cast<uint32_t>(ic.parity);
    counts->frame = static_cast<uint32_t>(ic.frame);
    return true;
}

}  // namespace

int GetLastError() {
    return t_lastError;
}
int GetLastErrno() {
    return t_lastErrno;
}
void ClearLastError() {
    t_lastError = 0;
    t_lastErrno = 0;
}

int ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return kErrFileNotFound;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EROFS:
            return kErrAccessDenied;
        case ENOMEM:
            return kErrNotEnoughMemory;
        case ENOBUFS:
            return kErrOutOfMemory;
        case EAGAIN:
            return kErrIoPending;
        case EINVAL:
            return kErrInvalidParameter;
        case ENOTTY:
            return kErrNotSupported;
        case EIO:
            return kErrDeviceGone;
        default:
            return kErrGeneric;
    }
}

uint32_t ErrorsFromCounts(const ErrorCounts& before, const ErrorCounts& now) {
    uint32_t e = 0;
    if (now.bufOverrun != before.bufOverrun) e |= CE_RXOVER;
    if (now.overrun != before.overrun) e |= CE_OVERRUN;
    if (now.parity != before.parity) e |= CE_RXPARITY;
    if (now.frame != before.frame) e |= CE_FRAME;
    return e;
}

bool CreateFile(const char* path, bool exclusive, Device* dev, Holder* heldBy) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // flock refuses a second opener even in this process and even for root, which TIOCEXCL
    // does not: an exclusive opener takes it exclusively, a sharing one shared.
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? FailWith(kErrAccessDenied, EBUSY) : Fail(err);
    }
    termios original;
    if (tcgetattr(fd, &original) != 0) {
        const int err = errno;
        close(fd);
        return Fail(err);
    }
    // Exclusive use that another opener asked for (TIOCEXCL) does not stop root: it is honoured
    // all the same, so that the port is not taken from that opener even when sharing.
    int exclusiveUse = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusiveUse) == 0 && exclusiveUse != 0) {
        close(fd);
        return FailWith(kErrAccessDenied, EBUSY);
    }
    // A program that holds the device without a lock or exclusive use (a terminal program, a
    // script) would take a share of every line the device sends. Looked for before the device is
    // touched: a refused open leaves the holder's settings, queues and exclusive use as they were.
    // This process's own openings do not count (the driver's records may share a port).
    if (heldBy != nullptr && FindHolder(path, static_cast<int>(getpid()), heldBy)) {
        close(fd);
        return FailWith(kErrAccessDenied, EBUSY);
    }
    if (exclusive) ioctl(fd, TIOCEXCL);
    dev->fd = fd;
    dev->original = original;
    dev->dcb = DcbFromTermios(original);
    dev->hasCounts = ReadCounts(fd, &dev->counts);
    // Data sent while nobody had the port open waits for the next opener: start empty.
    tcflush(fd, TCIOFLUSH);
    return true;
}

namespace {

// Waits while output is still leaving the port, so that the end of a sending reaches the device
// before the port closes. Output that stops moving (held back by XOFF) is not waited for, and
// the whole wait is bounded: closing never hangs. Returns whether output is still pending.
bool DrainWhileMoving(int fd) {
    constexpr int kStepMs = 10, kStallMs = 200, kMaxMs = 3000;
    int pending = 0;
    if (ioctl(fd, TIOCOUTQ, &pending) != 0) return true;
    int stalled = 0;
    for (int waited = 0; pending > 0 && stalled < kStallMs && waited < kMaxMs; waited += kStepMs) {
        const timespec step{0, kStepMs * 1000000L};
        nanosleep(&step, nullptr);
        int now = 0;
        if (ioctl(fd, TIOCOUTQ, &now) != 0) return true;
        stalled = now < pending ? 0 : stalled + kStepMs;
        pending = now;
    }
    return pending > 0;
}

}  // namespace

bool CloseHandle(Device* dev) {
    if (dev->fd < 0) return true;
    // Output still pending after the wait would keep close() waiting for output that cannot
    // leave (a UART held by XOFF): discard it. With nothing pending, only the input is
    // discarded; on a pseudo-terminal an output flush would also throw away what the other side
    // has not read yet.
    if (DrainWhileMoving(dev->fd))
        tcflush(dev->fd, TCIOFLUSH);
    else
        tcflush(dev->fd, TCIFLUSH);
    tcsetattr(dev->fd, TCSANOW, &dev->original);
    ioctl(dev->fd, TIOCNXCL);
    const int r = close(dev->fd);
    dev->fd = -1;
    return r == 0 ? true : Fail(errno);
}

bool SetupComm(Device* dev, uint32_t rxQueue, uint32_t txQueue) {
    constexpr uint32_t kMax = 1u << 20;
    if (rxQueue == 0 || txQueue == 0 || rxQueue > kMax || txQueue > kMax) return Fail(EINVAL);
    dev->rxQueue = rxQueue;
    dev->txQueue = txQueue;
    return true;
}

bool GetCommState(Device* dev, Dcb* dcb) {
    termios t;
    if (tcgetattr(dev->fd, &t) != 0) return Fail(errno);
    *dcb = dev->dcb;
    return true;
}

bool SetCommState(Device* dev, const Dcb& dcb) {
    termios current;
    if (tcgetattr(dev->fd, &current) != 0) return Fail(errno);
    termios wanted;
    if (!BuildTermios(dcb, current, &wanted)) return Fail(EINVAL);
    if (tcsetattr(dev->fd, TCSANOW, &wanted) != 0) {
        const int err = errno;
        // Debian's tcsetattr reports EINVAL when none of the changes took effect, which is what
        // re-applying 7O2 to a pseudo-terminal (forced to 8N1-style CS8) looks like. Read back:
        // everything the device does honour must be as asked.
        termios now;
        if (err != EINVAL || tcgetattr(dev->fd, &now) != 0 || !SameApartFromForced(wanted, now))
            return Fail(err);
    }
    dev->dcb = dcb;
    return true;
}

long ReadFile(Device* dev, void* buf, size_t n) {
    for (;;) {
        g_readCalls.fetch_add(1, std::memory_order_relaxed);
        const ssize_t r = read(dev->fd, buf, n);
        if (r > 0) return static_cast<long>(r);
        // With VMIN 1 and O_NONBLOCK an empty queue is EAGAIN; a read of 0 is a hang-up (the
        // other end of a pseudo-terminal closed, a USB adapter pulled): it stays so forever.
        if (r == 0) return FailWith(kErrDeviceGone, EIO), -1;
        if (errno == EAGAIN) {
            g_emptyReads.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        if (errno != EINTR) return Fail(errno), -1;
    }
}

long WriteFile(Device* dev, const void* buf, size_t n) {
    for (;;) {
        const ssize_t r = write(dev->fd, buf, n);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return Fail(errno), -1;
    }
}

bool WaitWritable(Device* dev, uint32_t timeoutMs) {
    pollfd p{dev->fd, POLLOUT, 0};
    const int r = PollFor(&p, 1, timeoutMs);
    return r != 0;
}

bool PurgeComm(Device* dev, uint32_t flags) {
    if ((flags & (PURGE_RXABORT | PURGE_RXCLEAR)) && tcflush(dev->fd, TCIFLUSH) != 0)
        return Fail(errno);
    // Only output that still waits to leave is discarded. What has left cannot be called back on
    // a line; on a pseudo-terminal (whose output queue always reads 0) an output flush would
    // take back what the other side has not read yet, the end of a sending included.
    if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
        int pending = 0;
        if ((ioctl(dev->fd, TIOCOUTQ, &pending) != 0 || pending > 0) &&
            tcflush(dev->fd, TCOFLUSH) != 0)
            return Fail(errno);
    }
    return true;
}

bool ClearCommError(Device* dev, uint32_t* errors, ComStat* stat) {
    *errors = 0;
    if (stat != nullptr) {
        int in = 0, out = 0;
        if (ioctl(dev->fd, FIONREAD, &in) != 0) return Fail(errno);
        if (ioctl(dev->fd, TIOCOUTQ, &out) != 0) return Fail(errno);
        stat->cbInQue = static_cast<uint32_t>(std::max(in, 0));
        stat->cbOutQue = static_cast<uint32_t>(std::max(out, 0));
    }
    // A device without counters (a pseudo-terminal) has no line errors to report.
    if (dev->hasCounts) {
        ErrorCounts now;
        if (!ReadCounts(dev->fd, &now)) return Fail(errno);
        *errors = ErrorsFromCounts(dev->counts, now);
        dev->counts = now;
    }
    return true;
}

bool EscapeCommFunction(Device* dev, EscapeAction action) {
    int bits = 0;
    unsigned long request = 0;
    switch (action) {
        case SETDTR:
            bits = TIOCM_DTR;
            request = TIOCMBIS;
            break;
        case CLRDTR:
            bits = TIOCM_DTR;
            request = TIOCMBIC;
            break;
        case SETRTS:
            bits = TIOCM_RTS;
            request = TIOCMBIS;
            break;
        case CLRRTS:
            bits = TIOCM_RTS;
            request = TIOCMBIC;
            break;
        default:
            return Fail(EINVAL);
    }
    return ioctl(dev->fd, request, &bits) == 0 ? true : Fail(errno);
}

bool GetCommModemStatus(Device* dev, uint32_t* status) {
    int bits = 0;
    if (ioctl(dev->fd, TIOCMGET, &bits) != 0) return Fail(errno);
    uint32_t s = 0;
    if (bits & TIOCM_CTS) s |= MS_CTS_ON;
    if (bits & TIOCM_DSR) s |= MS_DSR_ON;
    if (bits & TIOCM_RNG) s |= MS_RING_ON;
    if (bits & TIOCM_CAR) s |= MS_RLSD_ON;
    *status = s;
    return true;
}

bool SetCommBreak(Device* dev) {
    return ioctl(dev->fd, TIOCSBRK) == 0 ? true : Fail(errno);
}
bool ClearCommBreak(Device* dev) {
    return ioctl(dev->fd, TIOCCBRK) == 0 ? true : Fail(errno);
}

bool SetCommMask(Device* dev) {
    return fcntl(dev->fd, F_GETFL) >= 0 ? true : Fail(errno);
}

unsigned WaitCommEvent(Device* dev, bool rx, bool tx, Event* wake, Event* txWake) {
    // close() from another thread would not wake this poll: the wake event's doorbell does.
    const bool watchDevice = rx || tx;
    pollfd fds[3] = {
        {watchDevice ? dev->fd : -1, static_cast<short>((rx ? POLLIN : 0) | (tx ? POLLOUT : 0)), 0},
        {wake->Fd(), POLLIN, 0},
        {txWake->Fd(), POLLIN, 0}};
    if (PollFor(fds, 3, kInfinite) < 0) return Fail(errno), kEvFailed;
    unsigned events = 0;
    if (fds[1].revents) events |= kEvWoken;
    if (fds[2].revents) events |= kEvTxWoken;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) events |= kEvHangUp;
    if (fds[0].revents & POLLIN) events |= kEvRxChar;
    if (fds[0].revents & POLLOUT) events |= kEvTxEmpty;
    return events;
}

bool DeviceGone(Device* dev) {
    if (dev->fd < 0) return false;
    pollfd p{dev->fd, 0, 0};  // hang-up and errors are reported whatever is asked for
    if (PollFor(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
    termios t;
    if (tcgetattr(dev->fd, &t) == 0) return false;
    return errno == EIO || errno == ENODEV || errno == ENXIO;
}

bool Event::Create() {
    Close();
    signalled_.store(false);
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd_ >= 0 ? true : Fail(errno);
}

bool Event::Close() {
    if (fd_ < 0) return true;
    const int r = close(fd_);
    fd_ = -1;
    return r == 0 ? true : Fail(errno);
}

void Event::Set() {
    if (!signalled_.exchange(true, std::memory_order_acq_rel)) {
        const uint64_t one = 1;
        // The counter cannot overflow here (it is drained on every wake); nothing to handle.
        [[maybe_unused]] ssize_t r = write(fd_, &one, sizeof one);
    }
}

void Event::DrainDoorbell() {
    uint64_t v;
    [[maybe_unused]] ssize_t r = read(fd_, &v, sizeof v);
}

bool Event::TryTake() {
    DrainDoorbell();
    return signalled_.exchange(false, std::memory_order_acq_rel);
}

bool Event::Wait(uint32_t timeoutMs) {
    if (signalled_.exchange(false, std::memory_order_acq_rel)) return true;
    if (timeoutMs == 0) return false;
    const bool forever = timeoutMs == kInfinite;
    const uint64_t deadline = forever ? 0 : NowMs() + timeoutMs;
    for (;;) {
        uint32_t left = kInfinite;
        if (!forever) {
            const uint64_t now = NowMs();
            if (now >= deadline) return signalled_.exchange(false, std::memory_order_acq_rel);
            left = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kInfinite - 1));
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = PollFor(&p, 1, left);
        if (r > 0) DrainDoorbell();
        // A doorbell can be stale (its signal taken or reset already): check the flag.
        if (signalled_.exchange(false, std::memory_order_acq_rel)) return true;
        if (r < 0) return false;
    }
}

void Sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

void SetThreadPriorityBelowNormal() {
    // Linux threads have their own nice value; one step below the process's.
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice + 1);
}

uint64_t ReadCallCount() {
    return g_readCalls.load(std::memory_order_relaxed);
}

uint64_t EmptyReadCount() {
    return g_emptyReads.load(std::memory_order_relaxed);
}

}  // namespace comm
