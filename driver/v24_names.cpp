// v24_names.cpp: the V24 driver's names and texts: the COM names, the device a name stands for,
// why an open failed (as a record, as words and as a sentence), and the error texts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm.h"
#include "v24.h"
#include "v24_port.h"

namespace v24 {
namespace {

// "COM1" to "COM<V24_COM_PORTS>", and the range as the bad-name hint says it, made from the count
// when the program is built: raising V24_COM_PORTS is all a new port needs here.
struct PortNames {
    char name[V24_COM_PORTS][8] = {};
    char range[24] = {};
};

constexpr int PutPortName(char* out, int n) {
    int len = 0;
    for (const char c : {'C', 'O', 'M'}) out[len++] = c;
    if (n >= 10) out[len++] = static_cast<char>('0' + n / 10);
    out[len++] = static_cast<char>('0' + n % 10);
    out[len] = '\0';
    return len;
}

constexpr PortNames MakePortNames() {
    static_assert(V24_COM_PORTS >= 1 && V24_COM_PORTS <= 99);
    PortNames names;
    for (int n = 1; n <= V24_COM_PORTS; ++n) PutPortName(names.name[n - 1], n);
    int len = PutPortName(names.range, 1);
    for (const char c : {' ', 't', 'o', ' '}) names.range[len++] = c;
    PutPortName(names.range + len, V24_COM_PORTS);
    return names;
}

constexpr PortNames kPortNames = MakePortNames();

// Text put together piece by piece into a fixed buffer, cut to fit (always NUL-terminated); len
// counts the whole.
struct TextOut {
    char* text;
    size_t size;
    size_t len = 0;
    TextOut& operator<<(const char* piece) {
        for (; *piece != '\0'; ++piece, ++len)
            if (len + 1 < size) text[len] = *piece;
        if (size > 0) text[std::min(len, size - 1)] = '\0';
        return *this;
    }
    TextOut& operator<<(int n) {
        char digits[16];
        snprintf(digits, sizeof digits, "%d", n);
        return *this << digits;
    }
};

}  // namespace

// The sentence of V24OpenFailureText: "COM3 (/dev/ttyUSB0): in use by another program (minicom,
// pid 1234)"; without the device where the name stands for none; "" for a successful open. Cut
// to fit text; returns the length it would have whole.
size_t OpenFailureSentence(const V24OpenFailure& f, char* text, size_t size) {
    TextOut out{text, size};
    out << "";
    const char* words = V24OpenReasonText(f.reason);
    if (f.code == 0 || words == nullptr) return 0;
    if (f.reason == V24_OPEN_BAD_NAME)
        out << "\"" << f.portName << "\": ";
    else if (f.devicePath[0] != '\0')
        out << f.portName << " (" << f.devicePath << "): ";
    else
        out << f.portName << ": ";
    out << words;
    if (f.reason == V24_OPEN_IN_USE && f.holderPid != 0)
        out << " (" << (f.holderName[0] != '\0' ? f.holderName : "?") << ", pid " << f.holderPid
            << ")";
    else if (const char* hint = V24OpenReasonHint(f.reason))
        out << " (" << hint << ")";
    return out.len;
}

}  // namespace v24

using namespace v24;

const char* V24PortName(int n) {
    return n >= 1 && n <= V24_COM_PORTS ? kPortNames.name[n - 1] : nullptr;
}

int V24SetPortPath(int n, const char* path) {
    return comm::SetPortPath(n, path) ? 0 : V24_ERR_VALUE;
}

int V24ResolvePort(const char* name, char* path, size_t size) {
    char portName[8];
    if (!PortNameOf(name, portName)) return V24_ERR_NAME;
    if (path == nullptr || size == 0) return V24_ERR_VALUE;
    char resolved[256];
    if (!comm::ResolvePortName(portName, resolved, sizeof resolved)) return V24_ERR_NAME;
    if (strlen(resolved) >= size) return V24_ERR_VALUE;
    memcpy(path, resolved, strlen(resolved) + 1);
    return 0;
}

int V24OpenFailureText(char* text, size_t size) {
    // Whole up to 319 characters, as the driver has always kept it.
    char sentence[320];
    OpenFailureSentence(g_openFailure, sentence, sizeof sentence);
    if (text != nullptr && size > 0) snprintf(text, size, "%s", sentence);
    return static_cast<int>(strlen(sentence));
}

int V24GetOpenFailure(V24OpenFailure* failure) {
    if (failure == nullptr) return V24_ERR_VALUE;
    *failure = g_openFailure;
    return g_openFailure.code;
}

const char* V24OpenReasonText(int reason) {
    switch (reason) {
        case V24_OPEN_OK:
            return "";
        case V24_OPEN_BAD_NAME:
            return "not a port name";
        case V24_OPEN_NO_SLOT:
            return "all ten ports of the driver are in use";
        case V24_OPEN_UNKNOWN_PORT:
            return "no such port";
        case V24_OPEN_NO_DEVICE:
            return "no such device";
        case V24_OPEN_IN_USE:
            return "in use by another program";
        case V24_OPEN_PERMISSION:
            return "permission denied";
        case V24_OPEN_MEMORY:
            return "not enough memory";
        case V24_OPEN_NOT_SERIAL:
            return "not a serial device";
        case V24_OPEN_CANNOT_OPEN:
            return "the device cannot be opened";
        case V24_OPEN_QUEUE_SIZES:
            return "the device refused its queue sizes";
        case V24_OPEN_SETTINGS_UNREADABLE:
            return "the device's settings cannot be read";
        case V24_OPEN_SETTINGS_REFUSED:
            return "the device refused the line settings";
        case V24_OPEN_EVENTS:
            return "no event could be created";
        case V24_OPEN_WATCHER_START:
            return "the watcher thread cannot be started";
        case V24_OPEN_WATCHER_READY:
            return "the watcher thread did not start";
        default:
            return nullptr;
    }
}

const char* V24OpenReasonHint(int reason) {
    switch (reason) {
        case V24_OPEN_BAD_NAME:
            return kPortNames.range;
        case V24_OPEN_UNKNOWN_PORT:
            return "no serial device known by that name";
        case V24_OPEN_PERMISSION:
            return "is the user in the group dialout?";
        default:
            return nullptr;
    }
}

const char* V24SystemErrorText(int err) {
    return err != 0 ? strerrordesc_np(err) : nullptr;
}

const char* V24ErrorText(int code) {
    switch (code) {
        case V24_ERR_HANDLE:
            return "V24 Wrong Port Handle";
        case V24_ERR_CLOSED:
            return "V24 Closed";
        case V24_ERR_VALUE:
            return "V24 Timout Value not alowed";
        case V24_ERR_API:
            return "V24 Error at API Function";
        default:
            return nullptr;
    }
}
