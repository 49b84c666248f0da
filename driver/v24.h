// v24.h: the V24 serial line driver, the program's only way to a serial port.
//
// Overview
// --------
// The driver owns a fixed table of ten port records held in static storage. A caller knows a
// port only by its handle, 0 to 9, returned by V24Open. Every operation that takes a handle
// tests it first, in this order: a handle outside 0..9 gives V24_ERR_HANDLE (-19), a record that
// is not open gives V24_ERR_CLOSED (-4), then the operation's own value tests (side, mode,
// setting) give V24_ERR_VALUE (-5). A refused call changes nothing.
//
// Return codes. Every operation returns a non-negative result or one of the negative
// V24_ERR_... codes below; no other negative value is ever returned. The driver throws no
// exception. The port table is small static storage; a port's transmit queue (2048 bytes after
// V24Open, V24SetBufferSize) is allocated when the port opens, enlarged only by
// V24SetBufferSize and freed when it closes: reading and writing never allocate.
//
// Time-outs are in milliseconds. The port time-out (1000 after V24Open, V24SetTimeout) is an
// inactivity limit on the receive side: every wait for the next character may last that long,
// so a steady trickle keeps a read going. It is taken as an unsigned number: -1 waits without
// limit, 0 returns at once with what is already there. A receive time-out is reported as a
// short count, never as an error; only V24GetChar (-6), V24Peek and V24WaitChar (-1) give a
// negative value for "nothing came". A write gets the time-out count * 32000 / baud ms, at
// least the port time-out; bytes still held back when it elapses (XOFF from the device, Clear
// To Send off in mode 3) go into the port's transmit queue (its size set by V24SetBufferSize,
// 2048 bytes after V24Open) and count as written. They go out as soon as the device takes
// output again, without waiting for another write; until then V24GetCount(h, V24_TX) counts
// them. When the queue is full the write returns the short count of what it sent or queued:
// a byte counted as written is never lost (only V24Purge and V24Close discard them).
//
// Threads. Each open port has one watcher thread that watches for arriving characters and
// signals them (and calls the notification poster, V24SetNotify), and sends the transmit queue
// when the device takes output again. All other work happens in the caller's thread. The operations
// on one port must be called from one thread at a time; different ports are independent. V24Open,
// V24Close, V24ResolvePort, V24OpenFailureText and V24GetOpenFailure share process-wide state:
// call them from one thread (the user-interface thread).
//
// Port names. "COM1" to "COM8" (any case, or in the form "\\.\COM1") name the machine's
// serial ports: a path the program gave with V24SetPortPath decides first; else NOVIK_COM<n> in
// the environment, set to a device path, overrides port n; else a
// line "COM<n> = /dev/serial/by-id/..." in $XDG_CONFIG_HOME/novik/ports (default
// ~/.config/novik/ports) pins it; else the ports found on the machine are counted in a stable
// order: built-in ttyS ports with hardware behind them, then ttyUSB, then ttyACM, each in
// numeric order. V24ResolvePort tells which device a name stands for.
#ifndef NOVIK_V24_H
#define NOVIK_V24_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error codes.
enum {
    V24_ERR_ACCESS = -1,          // the system refused access: the port is in use (V24Open)
    V24_ERR_NAME = -2,            // not a COM name, or no port of that name exists (V24Open)
    V24_ERR_MEMORY = -3,          // the system lacked memory to open the port (V24Open)
    V24_ERR_CLOSED = -4,          // the handle's record is not open
    V24_ERR_VALUE = -5,           // an argument value is not allowed / a setting not reportable
    V24_ERR_NO_CHAR = -6,         // no character within the port time-out (V24GetChar)
    V24_ERR_EVENT_MASK = -7,      // the watcher could not watch the device (last-error field only)
    V24_ERR_NO_SLOT = -8,         // all ten records are in use (V24Open)
    V24_ERR_WRITE = -9,           // nothing was written (V24PutChar)
    V24_ERR_HANDLE = -19,         // handle outside 0..9; or the settings cannot be read
    V24_ERR_RTS_HANDSHAKE = -20,  // RTS belongs to the hardware handshake (mode 3)
    V24_ERR_API = -27,            // a system call the operation depends on failed
    V24_ERR_EVENT = -28,          // an event could not be created (V24Open)
    V24_ERR_THREAD_START = -30    // the watcher did not report ready within 5000 ms (V24Open)
};

// Side selector.
enum { V24_RX = 0, V24_TX = 1 };

// Line-error flags of V24GetErrors.
enum { V24_LINE_OVERRUN = 2, V24_LINE_PARITY = 4, V24_LINE_FRAMING = 8 };

// Modem-status input bits.
enum { V24_MS_CTS = 16, V24_MS_DSR = 32, V24_MS_RING = 64, V24_MS_RLSD = 128 };

// ---- Port table and fields ----

// 10, the number of port records.
int V24PortCount(void);
// Stores the port time-out (ms), any value: 0 = return at once, -1 = wait without limit. 0.
int V24SetTimeout(int h, int32_t timeoutMs);
// The port time-out.
int V24GetTimeout(int h);
// The handshake mode 0..3 last set by V24SetHandshake.
int V24GetHandshake(int h);
// The receive (V24_RX) or transmit (V24_TX) queue size in bytes; -5 for another side.
int V24GetBufferSize(int h, int side);
// The flow-control thresholds: XON threshold (receive queue size / 4), XOFF threshold (3/4),
// and the limits derived from them (XON limit = XON threshold, XOFF limit = size - XOFF
// threshold). Any output may be NULL. 0. Linux uses its own thresholds; these are the record's.
int V24GetFlowThresholds(int h, uint32_t* xonThreshold, uint32_t* xoffThreshold, uint32_t* xonLimit,
                         uint32_t* xoffLimit);
// The notification message number; 0 when none is set, or the handle is bad or not open.
uint32_t V24GetNotifyMessage(int h);

// ---- Opening, configuring, closing ----

// Opens the port "COM<n>" (any case) or "\\.\COM<n>"; exclusive non-zero refuses every other
// opener (this process included) and is refused while another holds the port. A port that
// another program has open is refused (-1, V24_OPEN_IN_USE with the program named) whatever
// hold it took, a lock, exclusive use or none at all, unless V24SetSharePort(1) was called;
// openings of this process through the driver may share a port (exclusive 0). Settings after
// opening: the device's own baud rate, data bits, parity and stop bits, raw mode, no flow
// control, DTR and RTS raised (where the device has them), both queues purged, port time-out
// 1000, queue sizes 4096 (receive) and 2048 (transmit). Returns the handle 0..9, or
// -1 (in use / permission denied), -2 (bad name, no such port), -3, -8, -27, -28, -30.
// -30 comes at once when the watcher fails to start, at the latest after 5000 ms; a watcher
// that starts late keeps its record out of use until it has ended. V24OpenFailureText tells
// why an open failed in plain words.
int V24Open(const char* name, int exclusive);
// With on non-zero, V24Open no longer refuses a port that another program has open without a lock
// or exclusive use of its own (for those who know that the other program stays quiet); a hold
// the system enforces (a lock, exclusive use) still refuses it. 0 (the default) refuses every
// program that has the port open. Process-wide; call it from the thread that calls V24Open.
// Returns the setting it replaced (0 or 1).
int V24SetSharePort(int on);
// Stops the watcher (woken, then joined, before the device is closed), discards pending output
// (a port held by XOFF closes at once) and input, restores the device's original settings and
// closes it. Waits at most 5000 ms for the watcher, which can only be held by a notification
// poster that blocks: then it returns 0 all the same, and the record with its device stays
// out of use until the watcher has ended (the next V24Open frees it). 0, -4, -19.
int V24Close(int h);
// baud (any non-zero value, judged by the system), data bits 5, 6, 7, 8, 16, parity 'N', 'O',
// 'E' (upper case only), stop bits 1, 2; 0 leaves a setting unchanged. 0; -5 for a value that
// is not allowed (nothing changes); -27 when the system refuses the settings (nothing changes).
int V24SetParams(int h, int baud, int databits, int parity, int stopbits);
// Reports the settings the port holds (what the UART is set to; a pseudo-terminal itself always
// runs 8 bits without parity). Any output may be NULL. 0; -5 when a requested value cannot be
// reported (5, 6 or 16 data bits, mark or space parity, 1.5 stop bits): outputs filled before
// stay filled; -19 when the device's settings cannot be read (the device is gone).
int V24GetParams(int h, int* baud, int* databits, int* parity, int* stopbits);
// V24SetParams(h, 2400, 8, 'N', 1).
int V24SetDefaultParams(int h);
// 0 none, 1 and 2 XON/XOFF both ways, 3 hardware (RTS/CTS). Raises DTR and RTS. 0, -5, -27.
int V24SetHandshake(int h, int mode);
// Sets the receive or transmit queue size (1 to 1 MiB; the system refuses others with -27);
// the receive side also sets the XON/XOFF thresholds to 1/4 and 3/4 of it; the transmit side
// is the most a write can leave queued behind a device that holds output back (a larger one is
// allocated here: -27 with V24GetSystemError ENOMEM when it cannot be). 0, -5, -27.
int V24SetBufferSize(int h, int side, uint32_t size);
// action 0 drop, 1 raise, 2 query; returns the DTR state after the action (0 or 1); -5 for
// another action; -27 when the line cannot be changed (a pseudo-terminal has no modem lines).
int V24SetDTR(int h, int action);
// The same for RTS; -20 for every action (query included) in handshake mode 3.
int V24SetRTS(int h, int action);

// ---- Receiving ----
// Characters are taken from the system in chunks of up to 512 bytes. Each wait for the next
// character lasts up to the time-out; a short count means the line fell silent that long (or
// the device is gone).

// The next character 0..255, or -6 when none arrived within the port time-out.
int V24GetChar(int h);
// Stores the next character in *c and returns 1, or returns 0 when none came within timeoutMs.
int V24GetCharTimeout(int h, unsigned char* c, int timeoutMs);
// The next character 0..255 without taking it, or -1 when none is there; never waits.
int V24Peek(int h);
// As V24Peek, but waits up to the port time-out for a character; -1 when none came.
int V24WaitChar(int h);
// Reads up to limit characters into buf until the terminator, which is taken but not stored,
// and stores a NUL after them: buf must hold limit + 1 bytes. Returns the number of characters
// stored. A count below limit without a terminator means the line fell silent for the port
// time-out; 0 means silence or a line of the terminator alone.
int V24GetLine(int h, char* buf, unsigned limit, int terminator);
// Whether V24GetLine(h, ..., limit, terminator) would return now without waiting: 1 when a line
// (or limit characters) has arrived, when the line has been silent for the port time-out since
// the last character or since the first call of this wait (that V24GetLine then returns at once
// with what came), or when a read would fail; 0 while the line is still to come. Never waits:
// it takes what the system holds, which V24GetLine and V24Read then hand out. For a caller that
// must not block (a window's tick), polled until it says 1; a purge or a V24GetLine ends the
// wait.
int V24LineDue(int h, int terminator, unsigned limit);
// For a caller that waits in an event loop of its own between V24LineDue calls: a descriptor
// that polls readable when characters have arrived (the driver reads them; the caller only
// watches), or a negative code. A device that went away makes it readable too.
int V24WaitHandle(int h);
// The milliseconds left before the silence of the line wait V24LineDue began makes it due: 0
// when it is due or no wait runs, -1 while only a line can end it (no port time-out).
int V24LineDueIn(int h);
// For a caller that must not block while it waits for the line to fall quiet (the rest of an
// answer still coming): the milliseconds left before no character has arrived for ms, counted
// from the later of this wait's first call and the last character taken from the system; 0 once
// that is so, when the characters held fill the driver's buffer, or when a read would fail.
// Never waits: it takes what the system holds, which the reads then hand out. A V24GetLine or a
// purge ends the wait. Use V24WaitHandle to sleep until the next call.
int V24QuietDueIn(int h, int ms);
// Reads up to count bytes; returns the number stored (short: silence for the port time-out).
// A count of 0 or less returns 0 without touching the device.
int V24Read(int h, void* buf, int count);
// V24_RX: characters waiting (taken chunk + system queue; a pseudo-terminal reports arrivals a
// moment late); V24_TX: bytes counted as written that have not left the program yet (the
// driver's transmit queue + the system's output queue). -5 for another side.
int V24GetCount(int h, int side);
// 1 when nothing waits on that side, else 0; -5 for another side.
int V24IsEmpty(int h, int side);
// Discards what waits on that side (V24_TX: also the bytes held back in the transmit queue;
// what has left the port is not taken back). 0, -5, -27.
int V24Purge(int h, int side);

// ---- Transmitting, line control, status ----
// A write returns a short count when the device refuses it (gone), or when the device holds
// output back past the write time-out and the transmit queue is full; the count says how much
// was sent or queued.

// Sends the low 8 bits of c. 0 when written (or queued after the time-out), -9 when nothing
// was written.
int V24PutChar(int h, int c);
// Sends the text without its NUL; returns the number of bytes written (0 for "" or NULL).
int V24PutString(int h, const char* text);
// Sends count bytes; returns the number written. A count of 0 or less, or a NULL buffer,
// writes nothing and returns 0.
int V24Write(int h, const void* buf, int count);
// printf-style formatting into 256 bytes; a longer text is cut to its first 255 characters.
// Returns the number of bytes written; 0 when the text is empty.
int V24Printf(int h, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Break state on / off; 0 (a pseudo-terminal accepts them with no effect).
int V24SetBreak(int h);
int V24ClearBreak(int h);
// A break of 500 ms; holds the caller for that long. 0.
int V24SendBreak(int h);
// Modem-status inputs: the input's bit (128, 32, 16, 64) while it is on, 0 while it is off,
// -27 when the device has no modem-status inputs to read (a pseudo-terminal) or is gone.
// Test for the bit (== or > 0), not for non-zero.
int V24GetCarrier(int h);
int V24GetDataSetReady(int h);
int V24GetClearToSend(int h);
int V24GetRing(int h);
// The line-error flags seen since the last call (V24_LINE_...), which are then cleared.
// A device without error counters (a pseudo-terminal) never reports any.
int V24GetErrors(int h);

// Arrival notification: the stand-in for posting a message to a window. post(window, message,
// handle, 0) is called from the port's watcher thread, so it must be safe to call from another
// thread and must only hand the message on (queue it, wake a loop); it must not call the
// driver. The watcher calls it once per burst of arriving characters; the receiver should then
// read until the receive side is empty (only a read that finds nothing lets the watcher report
// the next burst). An extra call for the same burst can happen: reading an empty port is fine.
typedef void (*V24PostFn)(void* window, uint32_t message, intptr_t wparam, intptr_t lparam);
// Sets the poster and message; with post NULL or message 0 notifications are off. When
// characters already wait, posts at once. When it returns, the old poster is no longer called.
// 0.
int V24SetNotify(int h, V24PostFn post, void* window, uint32_t message);

// ---- Serial trace ----
// A record of what happens on the lines, for a support request: opening (device path, the
// settings held), settings asked and their results, every chunk sent and received with the time
// in ms since the trace began (monotonic clock) and the bytes made printable (\r, \x1b, <XOFF>),
// output held back by the device and released, errors with the driver's and the system's codes,
// closing. The driver's calls only copy a small record into a ring in static storage; a writer
// thread of the trace's own writes the lines, so a slow file never holds up a caller. When the
// writer falls behind, data records are dropped and the trace says how many, where. Off, the
// trace costs one branch per hook. Call both from one thread (the one that calls V24Open).

// Starts a trace into path (created or emptied, mode 0600; a FIFO must have its reader already),
// ending a trace that runs. 0; -5 for a NULL or empty path; -27 when the file cannot be opened
// or the writer cannot start, -28 when its event cannot be created (errno tells why).
int V24SetTraceFile(const char* path);
// Writes out what is recorded and ends the trace. Waits for the file while it takes output;
// gives up after 2000 ms in which it takes nothing. 0; also when no trace runs.
int V24TraceStop(void);
// After V24TraceStop: whether the trace that ended was written whole. 0, also when none ran or
// one still runs; -27 when the file refused a write (errno tells why) or took nothing (EAGAIN), so
// that the trace lacks records and its last line.
int V24TraceResult(void);

// ---- Port names and messages ----

// The ports the program offers, COM1 to V24_COM_PORTS.
enum { V24_COM_PORTS = 8 };
// "COM<n>" for n from 1 to V24_COM_PORTS; NULL for any other n.
const char* V24PortName(int n);
// Points port n (1 to V24_COM_PORTS) at a device path for this process (the simulator's
// pseudo-terminal, a path given on the command line); it decides before NOVIK_COM<n>, the pin
// file and the machine's ports. NULL or "" takes it back. 0; -5 for another n or a path of 256
// bytes or more (nothing changes). Call it from the thread that calls V24Open.
int V24SetPortPath(int n, const char* path);

// Writes the device path that the port name (as given to V24Open) stands for into path (size
// bytes, NUL-terminated). 0; -2 when the name is not a COM name or resolves to nothing; -5 when
// path is NULL or too small.
int V24ResolvePort(const char* name, char* path, size_t size);
// Writes why the last failed V24Open failed, in plain words with the port and device ("COM3
// (/dev/ttyUSB0): in use by another program (minicom, pid 1234)", the program named where the
// system lets us see it), into text (size bytes, NUL-terminated); an empty
// text when the last V24Open succeeded. Returns the length of the full text. The sentence is
// made of V24GetOpenFailure's record: a caller that wants a part of it reads the record.
int V24OpenFailureText(char* text, size_t size);
// The program's own words for the codes -19, -4, -5, -27 ("V24 Closed", ...); NULL for others.
const char* V24ErrorText(int code);

// ---- Why an open failed, as data ----

// Why V24Open failed, beside the code it returned.
enum {
    V24_OPEN_OK = 0,                    // the last V24Open succeeded (or none was made)
    V24_OPEN_BAD_NAME = 1,              // not "COM<n>" or "\\.\COM<n>" (V24_ERR_NAME)
    V24_OPEN_NO_SLOT = 2,               // all ten records are in use (V24_ERR_NO_SLOT)
    V24_OPEN_UNKNOWN_PORT = 3,          // the name stands for no device (V24_ERR_NAME)
    V24_OPEN_NO_DEVICE = 4,             // nothing at the device path (V24_ERR_NAME)
    V24_OPEN_IN_USE = 5,                // another opener holds the device (V24_ERR_ACCESS)
    V24_OPEN_PERMISSION = 6,            // the system refuses this user (V24_ERR_ACCESS)
    V24_OPEN_MEMORY = 7,                // the system lacked memory (V24_ERR_MEMORY)
    V24_OPEN_NOT_SERIAL = 8,            // the path is no serial device (V24_ERR_API)
    V24_OPEN_CANNOT_OPEN = 9,           // the system refused the device otherwise (V24_ERR_API)
    V24_OPEN_QUEUE_SIZES = 10,          // the device refused its queue sizes (V24_ERR_API)
    V24_OPEN_SETTINGS_UNREADABLE = 11,  // the device's settings cannot be read (V24_ERR_API)
    V24_OPEN_SETTINGS_REFUSED = 12,     // the device refused the line settings (V24_ERR_API)
    V24_OPEN_EVENTS = 13,               // an event could not be created (V24_ERR_EVENT)
    V24_OPEN_WATCHER_START = 14,        // the watcher thread cannot be started (V24_ERR_API)
    V24_OPEN_WATCHER_READY = 15         // the watcher did not report ready (V24_ERR_THREAD_START)
};

typedef struct V24OpenFailure {
    int code;              // what V24Open returned (V24_ERR_...); 0 when it succeeded
    int reason;            // V24_OPEN_...
    int port;              // n of "COM<n>"; 0 when the name holds no port number
    char portName[48];     // the port as the driver knows it ("COM3"); V24_OPEN_BAD_NAME: the
                           // name as given, cut after 40 characters
    char devicePath[256];  // the device the name stands for; "" when it was not looked up or
                           // stands for none
    int sysError;          // the system's error number (errno) behind it; 0 when none
    int holderPid;         // V24_OPEN_IN_USE: the program that holds the device; 0 when the
    char holderName[64];   // system does not let us see it (the name can be "" then too)
} V24OpenFailure;

// Fills *failure with why the last V24Open failed (all zero and "" when it succeeded). Returns
// its code: 0 when the last V24Open succeeded; -5 when failure is NULL.
int V24GetOpenFailure(V24OpenFailure* failure);
// The words for a reason, as the open-failure sentence has them before any hint ("permission
// denied", "in use by another program"); "" for V24_OPEN_OK, NULL for an unknown reason.
const char* V24OpenReasonText(int reason);
// The hint the sentence gives in brackets after the words ("is the user in the group
// dialout?"); NULL for a reason that has none (V24_OPEN_IN_USE names the holder instead).
const char* V24OpenReasonHint(int reason);

// ---- The port's last system error ----

// The system's error number (errno) of the last call on the port that the system refused: a
// read, a write, a change of settings, queues or modem lines, a purge, a status poll, or the
// watcher's wait. 0 when none since V24Open. -19, -4.
int V24GetSystemError(int h);
// The system's words for an error number ("Input/output error"); NULL for 0 and for a number
// the system has no words for. Safe from any thread.
const char* V24SystemErrorText(int err);

// ---- Port facts ----
// Which device a port name stands for and whether it can be opened now, as data, for a list of
// the ports. Call it from the user-interface thread, as V24ResolvePort.

// What decided the device of a port.
enum {
    V24_FROM_NONE = 0,         // nothing: no such port on this machine
    V24_FROM_ENVIRONMENT = 1,  // NOVIK_COM<n>
    V24_FROM_PIN_FILE = 2,     // a line of the pin file
    V24_FROM_MACHINE = 3,      // the n-th port found on the machine
    V24_FROM_PROGRAM = 4       // the program pointed it at a device (V24SetPortPath)
};

// Whether the device can be opened now.
enum {
    V24_PORT_FREE = 0,           // it opens, and no other program has it open
    V24_PORT_MISSING = 1,        // no device at that path, or the port stands for none
    V24_PORT_NO_PERMISSION = 2,  // the system refuses this user (group membership)
    V24_PORT_IN_USE = 3,         // another program has it open (or holds it exclusively)
    V24_PORT_UNUSABLE = 4        // there, but it cannot be used: not a serial device, an error
};

typedef struct V24PortInfo {
    int port;              // n of "COM<n>"
    int source;            // V24_FROM_...
    char device[256];      // the device path the name resolves to; "" for V24_FROM_NONE
    char pinFile[256];     // the pin file (whether or not it exists or decided)
    char stableName[256];  // the /dev/serial/by-id name of the same device; "" when none
    char usbMaker[128];    // what a USB adapter says about itself (sysfs); "" where it says
    char usbProduct[128];  // nothing or the device is no USB adapter
    char usbSerial[128];
    char usbId[10];       // idVendor:idProduct, e.g. "0403:6001"
    int state;            // V24_PORT_...
    int error;            // the system's error number behind MISSING, NO_PERMISSION, UNUSABLE
    char group[64];       // the device's group (NO_PERMISSION: the group to join); "" unknown
    int holderPid;        // IN_USE: the program that has it open; 0 when the system does not
    char holderName[64];  // let us see it (a program of another user, root's included)
} V24PortInfo;

// Describes port n (1..8, "COM<n>") into *info. To tell whether the device opens, it is opened
// for a moment the way V24Open opens it (without changing its settings) and closed again; a
// port this process holds open is reported in use, with this process as its holder. 0; -5 for
// n outside 1..8 or info NULL.
int V24DescribePort(int n, V24PortInfo* info);

// ---- A device that went away ----
// A USB adapter pulled out, or the other end of a pseudo-terminal closed: the port's handle
// stays open, but its device never comes back under it. Close it, and wait until the port's
// stable name stands for a device again.

// 1 when the device of the open port has gone away (hung up, or refusing the line with EIO or
// ENODEV), 0 while it is there; -4, -19. Never waits; one poll and one settings read of the
// device, so it can be asked now and then while the port lies idle.
int V24DeviceGone(int h);
// Writes the name under which the device of the port name (as given to V24Open) is known
// across unplugging and plugging in again: its /dev/serial/by-id name when it has one, else
// the path the name resolves to (V24SetPortPath, NOVIK_COM<n>, the pin file, the machine's
// order). 1 when a character device is there now; 0 when there is none (the name is written
// all the same); -2 when the name is not a COM name or resolves to nothing; -5 when out is
// NULL or too small. Call it from the user-interface thread, as V24ResolvePort.
int V24StableName(const char* name, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // NOVIK_V24_H
