// comm.h: the communication services under the V24 driver, over POSIX.
//
// The driver was shaped around a set of system services: a device control block, queue status,
// immediate reads and writes, purge, error state, modem control, break, events and a thread.
// This module provides them on Linux with termios, ioctl, poll, eventfd and std::thread, under
// the same names, so the driver's procedures read the same on any system. Mapping of port
// names (COM1 ...) to device paths lives here and nowhere else.
//
// Every call that fails sets the calling thread's last error (GetLastError) to a code of the
// kind the driver maps: kErrFileNotFound, kErrAccessDenied, kErrNotEnoughMemory,
// kErrOutOfMemory, kErrIoPending, or another code (kErrGeneric ...), taken from errno.
#ifndef NOVIK_COMM_H
#define NOVIK_COMM_H

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace comm {

// Error codes of the services (the numbers the driver knows them by).
constexpr int kErrFileNotFound = 2;
constexpr int kErrAccessDenied = 5;
constexpr int kErrNotEnoughMemory = 8;
constexpr int kErrOutOfMemory = 14;
constexpr int kErrGeneric = 31;           // a device that does not work (EIO and the like)
constexpr int kErrInvalidParameter = 87;  // a setting the device refuses
constexpr int kErrNotSupported = 50;      // the device has no such function (ENOTTY)
constexpr int kErrDeviceGone = 1167;      // the device was disconnected (hang-up)
constexpr int kErrIoPending = 997;        // an operation that did not complete at once

int GetLastError();
// Sets the calling thread's last error to none (0, errno 0).
void ClearLastError();
// The errno behind the last error (to tell "permission denied" from "in use").
int GetLastErrno();
// errno to one of the codes above.
int ErrorFromErrno(int err);

// Parity and stop-bit codes of the device control block.
enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : uint8_t {
    RTS_CONTROL_DISABLE = 0,
    RTS_CONTROL_ENABLE = 1,
    RTS_CONTROL_HANDSHAKE = 2,
    RTS_CONTROL_TOGGLE = 3
};

// Device control block: the line settings as the driver holds them.
struct Dcb {
    // Applied to the device (BuildTermios).
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    bool fOutxCtsFlow = false;                 // with RTS_CONTROL_HANDSHAKE: CRTSCTS
    bool fOutX = false;                        // IXON
    bool fInX = false;                         // IXOFF
    uint8_t fRtsControl = RTS_CONTROL_ENABLE;  // only RTS_CONTROL_HANDSHAKE has an effect
    char XonChar = 0x11;
    char XoffChar = 0x13;

    // Kept for the line settings' shape and ignored here: the port is always binary and raw, a
    // byte with a parity error is passed on as received whatever fParity asks, DTR follows
    // EscapeCommFunction alone, there is no DSR flow control, no abort on errors and no end-of-
    // file or event character.
    bool fBinary = true;
    bool fParity = false;
    bool fOutxDsrFlow = false;
    uint8_t fDtrControl = DTR_CONTROL_ENABLE;
    bool fAbortOnError = false;
    char EofChar = 0;
    char EvtChar = 0;

    // The flow-control limits the driver keeps (V24GetFlowThresholds); the Linux tty layer sends
    // XON and XOFF at thresholds of its own.
    uint32_t XonLim = 0;
    uint32_t XoffLim = 0;
};

// Queue status.
struct ComStat {
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

// Line-error bits of ClearCommError.
constexpr uint32_t CE_RXOVER = 1;
constexpr uint32_t CE_OVERRUN = 2;
constexpr uint32_t CE_RXPARITY = 4;
constexpr uint32_t CE_FRAME = 8;

// Modem-status bits.
constexpr uint32_t MS_CTS_ON = 16;
constexpr uint32_t MS_DSR_ON = 32;
constexpr uint32_t MS_RING_ON = 64;
constexpr uint32_t MS_RLSD_ON = 128;

// EscapeCommFunction actions.
enum EscapeAction { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// PurgeComm flags.
constexpr uint32_t PURGE_TXABORT = 1;
constexpr uint32_t PURGE_RXABORT = 2;
constexpr uint32_t PURGE_TXCLEAR = 4;
constexpr uint32_t PURGE_RXCLEAR = 8;

// Line-error counters as the kernel keeps them (TIOCGICOUNT).
struct ErrorCounts {
    uint64_t overrun = 0;     // hardware overrun
    uint64_t bufOverrun = 0;  // receive queue overflow
    uint64_t parity = 0;
    uint64_t frame = 0;
};

// The CE_ bits for the counters that grew from before to now. Pure.
uint32_t ErrorsFromCounts(const ErrorCounts& before, const ErrorCounts& now);

// The termios settings for a device control block, starting from the device's current ones:
// raw mode (no CR/LF translation either way, no echo, not canonical, no signals; a byte with a
// parity or framing error passed on as received, the error only counted), the receiver
// on and modem control lines ignored for opening and reading (CLOCAL), VMIN 1 / VTIME 0 (the
// device is opened non-blocking: EAGAIN means empty, a read of 0 means hang-up). Returns false
// (and leaves out as it was) for a baud rate without a termios speed, a byte size other than 5
// to 8, or 1.5 stop bits. Pure: no device needed.
bool BuildTermios(const Dcb& dcb, const termios& current, termios* out);
// The control block that a device's termios settings describe (baud, size, parity, stop bits,
// flow control). Pure.
Dcb DcbFromTermios(const termios& t);
// The termios speed constant for a baud rate, or B0 when there is none. Pure.
speed_t SpeedFromBaud(uint32_t baud);
uint32_t BaudFromSpeed(speed_t speed);

// An open serial device.
struct Device {
    int fd = -1;
    Dcb dcb;                 // the settings as last applied (what a real UART would hold)
    termios original{};      // the settings found at opening, restored at closing
    ErrorCounts counts;      // line-error counters at the last ClearCommError
    bool hasCounts = false;  // the device keeps line-error counters
    uint32_t rxQueue = 0;    // queue sizes asked for by SetupComm: recorded only, the tty
    uint32_t txQueue = 0;    // layer keeps queues of its own
};

struct Holder;
// Opens path for reading and writing, non-blocking, not as controlling terminal. exclusive:
// nobody else may open it (TIOCEXCL, and an exclusive flock that refuses even this process
// and root); otherwise a shared flock, refused while someone holds it exclusively. With heldBy,
// a device that another process has open is refused too, whatever hold that process took (none
// at all included), and *heldBy names it; it is looked for (a scan of /proc) only once the
// device has been found to be a serial device, and before anything of it is changed. Purges
// both directions (data sent while nobody listened). false with GetLastError on failure; a
// device in use is kErrAccessDenied with errno EBUSY.
bool CreateFile(const char* path, bool exclusive, Device* dev, Holder* heldBy = nullptr);
// Discards pending output (so that output held by XOFF cannot hold up the close) and input,
// restores the original settings and closes. Safe on a device that is gone.
bool CloseHandle(Device* dev);

// Queue sizes: the Linux tty layer has its own queues; this records the sizes asked for and
// refuses 0 and sizes above 1 MiB.
bool SetupComm(Device* dev, uint32_t rxQueue, uint32_t txQueue);
// The settings held for the device; fails when the device's settings cannot be read (gone).
bool GetCommState(Device* dev, Dcb* dcb);
// Applies the settings. Tolerates the pseudo-terminal's refusal of changes it cannot make (it
// forces 8 bits without parity): read back, and success when everything else took effect.
bool SetCommState(Device* dev, const Dcb& dcb);

// Reads up to n bytes at once: > 0 the bytes read, 0 nothing waiting, -1 failure (the device
// gone included; GetLastError kErrDeviceGone for a hang-up).
long ReadFile(Device* dev, void* buf, size_t n);
// Writes up to n bytes at once: >= 0 the bytes the system took (0: held back, queue full),
// -1 failure.
long WriteFile(Device* dev, const void* buf, size_t n);
// Waits until the device can take more output, up to timeoutMs (unsigned; 0xFFFFFFFF = no
// limit). true when writable (or gone: the next write reports it), false on time-out.
bool WaitWritable(Device* dev, uint32_t timeoutMs);

bool PurgeComm(Device* dev, uint32_t flags);
// Line errors since the last call into *errors (CE_ bits; none on a device without counters)
// and, if stat is given, the queue counts. Fails when the queue counts cannot be read (the
// device is gone), leaving *errors 0.
bool ClearCommError(Device* dev, uint32_t* errors, ComStat* stat);
bool EscapeCommFunction(Device* dev, EscapeAction action);
bool GetCommModemStatus(Device* dev, uint32_t* status);
bool SetCommBreak(Device* dev);
bool ClearCommBreak(Device* dev);

// What ended a wait of WaitCommEvent, as bits (several can come at once).
enum : unsigned {
    kEvRxChar = 1,    // input waits
    kEvTxEmpty = 2,   // the device takes output again (asked for with tx)
    kEvHangUp = 4,    // the device is gone
    kEvWoken = 8,     // the wake event's doorbell rang
    kEvTxWoken = 16,  // the transmit event's doorbell rang
    kEvFailed = 32    // the wait itself failed
};
class Event;
// Waits for input (rx), for room to send (tx), for the device to hang up (while rx or tx is
// asked for), or for either event's doorbell. With neither rx nor tx the device is not looked at:
// a device that is gone reports hang-up for ever, and the caller may have heard that already.
unsigned WaitCommEvent(Device* dev, bool rx, bool tx, Event* wake, Event* txWake);
// Whether the device has gone away: hung up (poll reports it), or its settings cannot be read
// for EIO or ENODEV. Never waits.
bool DeviceGone(Device* dev);

// An auto-reset event: Set leaves it signalled until one Wait takes the signal (or Reset
// clears it). The signal itself is an atomic flag; an eventfd is the doorbell that wakes a
// poll, so Set and Reset make no system call while the state does not change.
class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { Close(); }
    bool Create();  // not signalled; false with GetLastError
    bool Close();   // true also when never created
    bool IsCreated() const { return fd_ >= 0; }
    void Set();
    void Reset() { signalled_.store(false, std::memory_order_release); }
    // true when the signal was taken, false on time-out. timeoutMs 0xFFFFFFFF waits forever.
    bool Wait(uint32_t timeoutMs);
    // Takes a pending signal without waiting, and quiets the doorbell.
    bool TryTake();
    int Fd() const { return fd_; }

  private:
    void DrainDoorbell();
    std::atomic<bool> signalled_{false};
    int fd_ = -1;
};

// Sleeps for ms milliseconds.
void Sleep(uint32_t ms);
// Checks that the device can be watched for arrivals (the watcher's first step).
bool SetCommMask(Device* dev);
// Puts the calling thread just below normal priority.
void SetThreadPriorityBelowNormal();

// Number of read system calls made on devices (ReadFile), for the benchmark.
uint64_t ReadCallCount();
// Of those, the ones that found the queue empty (the reader had caught up), for the benchmark.
uint64_t EmptyReadCount();

// Port names. Resolves "COM<n>" (upper case, n >= 1) to a device path: the environment's
// NOVIK_COM<n>, else the pin file's line, else the n-th port found. false when nothing.
// source, when given, says which of the three decided (kNone when nothing did).
enum class PortSource { kNone, kProgram, kEnvironment, kPinFile, kMachine };
// n of "COM<n>" (one or two digits, n >= 1); false for any other name.
bool ParseComNumber(const char* portName, int* n);
bool ResolvePortName(const char* portName, char* path, size_t size, PortSource* source = nullptr);
// The pin file: $XDG_CONFIG_HOME/novik/ports, else ~/.config/novik/ports. false when neither
// variable names a place.
bool PinFilePath(char* file, size_t size);
// The ports found on the machine in their stable order (ttyS with hardware, ttyUSB, ttyACM),
// as paths under devDir, written into out (count entries of size bytes each). Returns how many
// were found (may exceed count). sysDir and devDir are parameters so a test can give its own.
int ListPorts(const char* sysClassTty, const char* devDir, char (*out)[64], int count);
// Points "COM<n>" at a path before everything else (nullptr or "" takes it back); n from 1 to
// count of the program's ports. false for another n or a path that does not fit.
bool SetPortPath(int n, const char* path);
// Reads "COM<n> = path" from a pin file's text. Pure. false when the port has no line.
bool FindPinnedPort(const char* fileText, int n, char* path, size_t size);

}  // namespace comm

#endif  // NOVIK_COMM_H
