// comm_ports.cpp: the port names: which device a COM name stands for (the program's own path,
// the environment, the pin file, the ports found on the machine, in this order).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm.h"
#include "v24.h"

namespace comm {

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
