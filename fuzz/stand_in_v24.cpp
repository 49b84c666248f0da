#include "stand_in_v24.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "v24.h"

namespace {

struct Port {
    bool open = false;
    std::string stream;  // what the device sends
    std::size_t pos = 0;
    std::string written;  // what the program wrote
};
Port s_port;

// The handle tests of the real driver: outside 0..9, then not open.
int Check(int h) {
    if (h < 0 || h > 9) return V24_ERR_HANDLE;
    if (h != 0 || !s_port.open) return V24_ERR_CLOSED;
    return 0;
}

}  // namespace

namespace standin {

void SetDeviceStream(std::string bytes) {
    s_port.stream = std::move(bytes);
    s_port.pos = 0;
}

std::string TakeWritten() {
    return std::exchange(s_port.written, {});
}

bool IsOpen() {
    return s_port.open;
}

}  // namespace standin

extern "C" {

// The real driver's names: the port choice fuzz target reads them through the dialog.
const char* V24PortName(int n) {
    static char names[V24_COM_PORTS][5];
    if (n < 1 || n > V24_COM_PORTS) return nullptr;
    char* name = names[n - 1];
    std::memcpy(name, "COM", 3);
    name[3] = static_cast<char>('0' + n);
    name[4] = '\0';
    return name;
}

int V24Open(const char* name, int /*exclusive*/) {
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return V24_ERR_NAME;
    if (s_port.open) return V24_ERR_ACCESS;
    s_port.open = true;
    return 0;
}

int V24Close(int h) {
    if (int e = Check(h)) return e;
    s_port.open = false;
    return 0;
}

int V24SetParams(int h, int, int, int, int) {
    return Check(h);
}

int V24SetHandshake(int h, int mode) {
    if (int e = Check(h)) return e;
    return mode >= 0 && mode <= 3 ? 0 : V24_ERR_VALUE;
}

// The stream stands for what the device sends after the program's purges: nothing is dropped.
int V24Purge(int h, int side) {
    if (int e = Check(h)) return e;
    return side == V24_RX || side == V24_TX ? 0 : V24_ERR_VALUE;
}

// Received: what is left of the stream. Sent: nothing waits, the device takes every byte at once.
int V24GetCount(int h, int side) {
    if (int e = Check(h)) return e;
    if (side == V24_RX) return static_cast<int>(s_port.stream.size() - s_port.pos);
    return side == V24_TX ? 0 : V24_ERR_VALUE;
}

int V24PutChar(int h, int c) {
    if (int e = Check(h)) return e;
    s_port.written += static_cast<char>(c & 0xFF);
    return 0;
}

int V24PutString(int h, const char* text) {
    if (int e = Check(h)) return e;
    if (text == nullptr) return 0;
    const std::size_t n = std::strlen(text);
    s_port.written.append(text, n);
    return static_cast<int>(n);
}

int V24GetLine(int h, char* buf, unsigned limit, int terminator) {
    if (int e = Check(h)) return e;
    if (buf == nullptr) return V24_ERR_VALUE;
    const char term = static_cast<char>(terminator);
    unsigned count = 0;
    while (count < limit && s_port.pos < s_port.stream.size()) {
        const char c = s_port.stream[s_port.pos++];
        if (c == term) break;
        buf[count++] = c;
    }
    buf[count] = '\0';
    return static_cast<int>(count);
}

int V24Read(int h, void* buf, int count) {
    if (int e = Check(h)) return e;
    if (count <= 0) return 0;
    if (buf == nullptr) return V24_ERR_VALUE;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), s_port.stream.size() - s_port.pos);
    std::memcpy(buf, s_port.stream.data() + s_port.pos, n);
    s_port.pos += n;
    return static_cast<int>(n);
}

int V24Peek(int h) {
    if (Check(h) != 0) return -1;
    return s_port.pos < s_port.stream.size() ? static_cast<unsigned char>(s_port.stream[s_port.pos])
                                             : -1;
}

int V24GetChar(int h) {
    if (int e = Check(h)) return e;
    if (s_port.pos >= s_port.stream.size()) return V24_ERR_NO_CHAR;
    return static_cast<unsigned char>(s_port.stream[s_port.pos++]);
}

// The stream is all there from the start: a read never waits, and at its end nothing comes.
int V24GetCharTimeout(int h, unsigned char* c, int /*timeoutMs*/) {
    if (int e = Check(h)) return e;
    if (c == nullptr) return V24_ERR_VALUE;
    if (s_port.pos >= s_port.stream.size()) return 0;
    *c = static_cast<unsigned char>(s_port.stream[s_port.pos++]);
    return 1;
}

// The stream is all there from the start: a read never waits for it.
int V24LineDue(int h, int /*terminator*/, unsigned /*limit*/) {
    if (int e = Check(h)) return e;
    return 1;
}

// Nothing to watch: the clock is the caller's, and a line is always due.
int V24WaitHandle(int h) {
    if (int e = Check(h)) return e;
    return V24_ERR_CLOSED;
}

int V24LineDueIn(int h) {
    if (int e = Check(h)) return e;
    return 0;
}

int V24QuietDueIn(int h, int /*ms*/) {
    if (int e = Check(h)) return e;
    return 0;
}

// The device never goes away: it is there under one stable name.
int V24DeviceGone(int h) {
    return Check(h);
}

int V24StableName(const char* name, char* out, size_t size) {
    static constexpr char kName[] = "/dev/serial/by-id/usb-ZUN-if00-port0";
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return V24_ERR_NAME;
    if (out == nullptr || size < sizeof kName) return V24_ERR_VALUE;
    std::memcpy(out, kName, sizeof kName);
    return 1;
}

// Nothing fails in the system here: no open failure, no system error; the codes the driver has
// words for get words.
int V24GetOpenFailure(V24OpenFailure* failure) {
    if (failure == nullptr) return V24_ERR_VALUE;
    *failure = V24OpenFailure{};
    return 0;
}

int V24GetSystemError(int h) {
    if (int e = Check(h)) return e;
    return 0;
}

const char* V24SystemErrorText(int /*err*/) {
    return nullptr;
}

const char* V24ErrorText(int code) {
    switch (code) {
        case V24_ERR_HANDLE:
        case V24_ERR_CLOSED:
        case V24_ERR_VALUE:
        case V24_ERR_API:
            return "V24 error (stand-in)";
        default:
            return nullptr;
    }
}

}  // extern "C"
