// comm_posix.cpp: the communication services over termios, ioctl, poll and eventfd.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm.h"
#include "port_info.h"
#include "v24.h"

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

struct SpeedEntry {
    uint32_t baud;
    speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The flags a pseudo-terminal overrides whatever is asked (it forces CS8 without parity).
constexpr tcflag_t kForcedCflags = CSIZE | PARENB | PARODD | CMSPAR;

bool SameApartFromForced(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & ~kForcedCflags & ~CBAUD) == (b.c_cflag & ~kForcedCflags & ~CBAUD) &&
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

speed_t SpeedFromBaud(uint32_t baud) {
    for (const auto& e : kSpeeds)
        if (e.baud == baud) return e.speed;
    return B0;
}

uint32_t BaudFromSpeed(speed_t speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.baud;
    return 0;
}

bool BuildTermios(const Dcb& dcb, const termios& current, termios* out) {
    const speed_t speed = SpeedFromBaud(dcb.BaudRate);
    if (speed == B0) return false;
    tcflag_t size;
    switch (dcb.ByteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    tcflag_t parity;
    switch (dcb.Parity) {
        case NOPARITY:
            parity = 0;
            break;
        case ODDPARITY:
            parity = PARENB | PARODD;
            break;
        case EVENPARITY:
            parity = PARENB;
            break;
        case MARKPARITY:
            parity = PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            parity = PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    tcflag_t stop;
    switch (dcb.StopBits) {
        case ONESTOPBIT:
            stop = 0;
            break;
        case TWOSTOPBITS:
            stop = CSTOPB;
            break;
        default:
            return false;  // 1.5 stop bits have no termios setting
    }

    termios t = current;
    // Raw: a CR from the device must stay a CR (ICRNL would make it LF), nothing is added to
    // output, no echo, no line editing, no signals. IXANY stays off: any byte from the device
    // would otherwise restart output it held back with XOFF.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OLCUC);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON |
                                        ISIG | IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | size | parity | stop;
    // A byte received with a parity or framing error is passed on as received, and the error
    // is counted by the kernel (TIOCGICOUNT, reported by ClearCommError). INPCK would put a NUL
    // in its place (or, with IGNPAR, drop it; with PARMRK, mark it with two bytes more), so it
    // stays off together with IGNPAR and PARMRK, whatever fParity asks.
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    *out = t;
    return true;
}

Dcb DcbFromTermios(const termios& t) {
    Dcb d;
    d.BaudRate = BaudFromSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            d.ByteSize = 5;
            break;
        case CS6:
            d.ByteSize = 6;
            break;
        case CS7:
            d.ByteSize = 7;
            break;
        default:
            d.ByteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB))
        d.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.fParity = (t.c_iflag & INPCK) != 0;
    d.fOutX = (t.c_iflag & IXON) != 0;
    d.fInX = (t.c_iflag & IXOFF) != 0;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    d.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return d;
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

// ---- Port names ----

namespace {

struct Found {
    int group;  // 0 ttyS, 1 ttyUSB, 2 ttyACM
    long number;
    char name[32];
};

bool ParseTtyName(const char* name, Found* f) {
    static const struct {
        const char* prefix;
        int group;
    } kKinds[] = {{"ttyUSB", 1}, {"ttyACM", 2}, {"ttyS", 0}};
    for (const auto& k : kKinds) {
        const size_t len = strlen(k.prefix);
        if (strncmp(name, k.prefix, len) != 0) continue;
        const char* digits = name + len;
        if (*digits == '\0' || strlen(digits) > 6) return false;
        for (const char* c = digits; *c; ++c)
            if (!isdigit(static_cast<unsigned char>(*c))) return false;
        f->group = k.group;
        f->number = strtol(digits, nullptr, 10);
        memcpy(f->name, name, len + strlen(digits) + 1);  // at most 6 + 6 characters
        return true;
    }
    return false;
}

// A ttyS entry exists for every port the 8250 driver could serve; only those whose UART type
// is known (not 0, PORT_UNKNOWN) have hardware behind them.
bool HasUart(const char* sysClassTty, const char* name) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s/type", sysClassTty, name);
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    int type = 0;
    const bool ok = fscanf(f, "%d", &type) == 1;
    fclose(f);
    return ok && type != 0;
}

// Reads the pin file into text (NUL-ended). Only a regular file is read, and it is looked at
// without blocking: a FIFO in its place would hang every opening of a port. Anything else counts
// as no pin file.
bool ReadPinFile(const char* file, char* text, size_t size) {
    struct stat st {};
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(file, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    size_t len = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (len < size - 1) {
            const ssize_t got = read(fd, text + len, size - 1 - len);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            len += static_cast<size_t>(got);
        }
    }
    close(fd);
    text[len] = '\0';
    return len > 0;
}

bool CopyPath(const char* from, size_t len, char* path, size_t size) {
    if (len == 0 || len >= size) return false;
    memcpy(path, from, len);
    path[len] = '\0';
    return true;
}

}  // namespace

int ListPorts(const char* sysClassTty, const char* devDir, char (*out)[64], int count) {
    constexpr int kMaxFound = 256;
    Found found[kMaxFound];
    int n = 0;
    DIR* dir = opendir(sysClassTty);
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        Found f;
        if (n == kMaxFound || !ParseTtyName(e->d_name, &f)) continue;
        if (f.group == 0 && !HasUart(sysClassTty, f.name)) continue;
        found[n++] = f;
    }
    closedir(dir);
    std::sort(found, found + n, [](const Found& a, const Found& b) {
        return a.group != b.group ? a.group < b.group : a.number < b.number;
    });
    for (int i = 0; i < n && i < count; ++i) snprintf(out[i], 64, "%s/%s", devDir, found[i].name);
    return n;
}

bool FindPinnedPort(const char* text, int n, char* path, size_t size) {
    const char* line = text;
    while (line != nullptr && *line != '\0') {
        const char* next = strchr(line, '\n');
        const char* end = next ? next : line + strlen(line);
        const char* c = line;
        while (c < end && isspace(static_cast<unsigned char>(*c))) ++c;
        if (end - c > 3 && strncasecmp(c, "COM", 3) == 0 && *c != '#') {
            char* after = nullptr;
            const long num = strtol(c + 3, &after, 10);
            c = after;
            while (c < end && (*c == ' ' || *c == '\t')) ++c;
            if (num == n && after != nullptr && c < end && *c == '=') {
                ++c;
                while (c < end && isspace(static_cast<unsigned char>(*c))) ++c;
                const char* e = end;
                while (e > c && isspace(static_cast<unsigned char>(e[-1]))) --e;
                return CopyPath(c, static_cast<size_t>(e - c), path, size);
            }
        }
        line = next ? next + 1 : nullptr;
    }
    return false;
}

namespace {
// The paths the program pointed its ports at (V24SetPortPath); "" where it pointed none.
char g_portPaths[V24_COM_PORTS][256];
}  // namespace

bool SetPortPath(int n, const char* path) {
    if (n < 1 || n > V24_COM_PORTS) return false;
    if (path == nullptr) path = "";
    const size_t len = strlen(path);
    if (len >= sizeof g_portPaths[0]) return false;
    memcpy(g_portPaths[n - 1], path, len + 1);
    return true;
}

bool PinFilePath(char* file, size_t size) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
        snprintf(file, size, "%s/novik/ports", xdg);
    else if (home != nullptr && *home != '\0')
        snprintf(file, size, "%s/.config/novik/ports", home);
    else
        file[0] = '\0';
    return file[0] != '\0';
}

bool ParseComNumber(const char* portName, int* n) {
    if (strncmp(portName, "COM", 3) != 0) return false;
    const char* d = portName + 3;
    if (!isdigit(static_cast<unsigned char>(d[0]))) return false;
    if (d[1] != '\0' && (!isdigit(static_cast<unsigned char>(d[1])) || d[2] != '\0')) return false;
    *n = atoi(d);
    return *n >= 1;
}

bool ResolvePortName(const char* portName, char* path, size_t size, PortSource* source) {
    PortSource ignored;
    if (source == nullptr) source = &ignored;
    *source = PortSource::kNone;
    int n = 0;
    if (!ParseComNumber(portName, &n)) return false;
    if (n <= V24_COM_PORTS && g_portPaths[n - 1][0] != '\0') {
        *source = PortSource::kProgram;
        return CopyPath(g_portPaths[n - 1], strlen(g_portPaths[n - 1]), path, size);
    }

    // 1. The environment (tests and the simulator point a port at a pseudo-terminal).
    char var[32];
    snprintf(var, sizeof var, "NOVIK_COM%d", n);
    if (const char* env = getenv(var); env != nullptr && *env != '\0') {
        *source = PortSource::kEnvironment;
        return CopyPath(env, strlen(env), path, size);
    }

    // 2. The pin file: a stable name for a USB adapter whose ttyUSB number changes on replug.
    char file[512];
    if (PinFilePath(file, sizeof file)) {
        char text[8192];
        if (ReadPinFile(file, text, sizeof text) && FindPinnedPort(text, n, path, size)) {
            *source = PortSource::kPinFile;
            return true;
        }
    }

    // 3. The n-th port found on the machine.
    char ports[64][64];
    const int found = ListPorts("/sys/class/tty", "/dev", ports, 64);
    if (n > found || n > 64) return false;
    *source = PortSource::kMachine;
    return CopyPath(ports[n - 1], strlen(ports[n - 1]), path, size);
}

}  // namespace comm
