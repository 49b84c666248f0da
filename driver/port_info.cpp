// port_info.cpp: what a port stands for and whether it can be opened now (V24DescribePort), and
// the facts behind it: the program holding a device, its stable name, its USB adapter.
#include "port_info.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm.h"
#include "v24.h"

namespace comm {
namespace {

void CopyText(const char* from, char* to, size_t size) {
    snprintf(to, size, "%s", from);
}

// The first line of a small file (a sysfs attribute, /proc/<pid>/comm), without its line end.
// false when the file cannot be read or is empty.
bool ReadFirstLine(const char* path, char* out, size_t size) {
    out[0] = '\0';
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    const bool ok = fgets(out, static_cast<int>(size), f) != nullptr;
    fclose(f);
    if (!ok) {
        out[0] = '\0';
        return false;
    }
    size_t len = strlen(out);
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r')) out[--len] = '\0';
    return len > 0;
}

// The device number of a character device; false for anything else.
bool CharDeviceOf(const char* path, dev_t* rdev) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    *rdev = st.st_rdev;
    return true;
}

bool AllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Whether process pid has a descriptor open on the character device rdev.
bool HasOpen(const char* pid, dev_t rdev) {
    char fdDir[PATH_MAX];
    snprintf(fdDir, sizeof fdDir, "/proc/%s/fd", pid);
    DIR* dir = opendir(fdDir);
    if (dir == nullptr) return false;  // gone, or another user's
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (!AllDigits(e->d_name)) continue;
        char link[PATH_MAX + sizeof e->d_name];
        snprintf(link, sizeof link, "%s/%s", fdDir, e->d_name);
        // Only links into /dev can be the device; sockets, pipes and files are passed over
        // without a stat of each.
        char target[16];
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n < 5 || strncmp(target, "/dev/", 5) != 0) continue;
        dev_t other;
        if (CharDeviceOf(link, &other) && other == rdev) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bool FindHolder(const char* device, int skipPid, Holder* holder) {
    dev_t rdev;
    if (!CharDeviceOf(device, &rdev)) return false;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return false;
    long best = 0;
    while (dirent* e = readdir(dir)) {
        if (!AllDigits(e->d_name)) continue;
        const long pid = strtol(e->d_name, nullptr, 10);
        if (pid == skipPid || (best != 0 && pid >= best)) continue;
        if (HasOpen(e->d_name, rdev)) best = pid;
    }
    closedir(dir);
    if (best == 0) return false;
    holder->pid = static_cast<int>(best);
    char comm[PATH_MAX];
    snprintf(comm, sizeof comm, "/proc/%ld/comm", best);
    ReadFirstLine(comm, holder->name, sizeof holder->name);
    return true;
}

bool FindStableName(const char* device, const char* byIdDir, char* out, size_t size) {
    dev_t rdev;
    if (!CharDeviceOf(device, &rdev)) return false;
    DIR* dir = opendir(byIdDir);
    if (dir == nullptr) return false;
    // The first in name order, so that a device with several names always shows the same one.
    char best[256] = "";
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", byIdDir, e->d_name);
        dev_t other;
        if (!CharDeviceOf(path, &other) || other != rdev) continue;
        if (best[0] == '\0' || strcmp(e->d_name, best) < 0) CopyText(e->d_name, best, sizeof best);
    }
    closedir(dir);
    if (best[0] == '\0') return false;
    const int len = snprintf(out, size, "%s/%s", byIdDir, best);
    if (len < 0 || static_cast<size_t>(len) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool ReadUsbFacts(const char* sysClassTty, const char* ttyName, UsbFacts* facts) {
    *facts = UsbFacts{};
    char link[PATH_MAX], dir[PATH_MAX];
    snprintf(link, sizeof link, "%s/%s/device", sysClassTty, ttyName);
    if (realpath(link, dir) == nullptr) return false;
    // The tty's device is a USB interface (or a port below one); the USB device that has the
    // vendor id is a few folders up. A built-in port finds none on its way to the root.
    for (int level = 0; level < 8; ++level) {
        char attr[PATH_MAX + 16];
        char vendor[16], product[16];
        snprintf(attr, sizeof attr, "%s/idVendor", dir);
        if (ReadFirstLine(attr, vendor, sizeof vendor)) {
            snprintf(attr, sizeof attr, "%s/idProduct", dir);
            ReadFirstLine(attr, product, sizeof product);
            snprintf(facts->id, sizeof facts->id, "%.4s:%.4s", vendor, product);
            snprintf(attr, sizeof attr, "%s/manufacturer", dir);
            ReadFirstLine(attr, facts->maker, sizeof facts->maker);
            snprintf(attr, sizeof attr, "%s/product", dir);
            ReadFirstLine(attr, facts->product, sizeof facts->product);
            snprintf(attr, sizeof attr, "%s/serial", dir);
            ReadFirstLine(attr, facts->serial, sizeof facts->serial);
            return true;
        }
        char* slash = strrchr(dir, '/');
        if (slash == nullptr || slash == dir) return false;
        *slash = '\0';
    }
    return false;
}

}  // namespace comm

namespace {

// Opens the device as V24Open would (read and write, not as controlling terminal, an exclusive
// lock) and closes it again at once, without touching its settings.
int ProbeOpen(const char* device, int* error) {
    *error = 0;
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        switch (errno) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
            case ENOTDIR:
                return V24_PORT_MISSING;
            case EACCES:
            case EPERM:
            case EROFS:
                return V24_PORT_NO_PERMISSION;
            case EBUSY:  // another opener asked for exclusive use (TIOCEXCL)
                *error = 0;
                return V24_PORT_IN_USE;
            default:
                return V24_PORT_UNUSABLE;
        }
    }
    int state = V24_PORT_FREE;
    termios t;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another opener holds a lock on it (an exclusive one, or a sharing novik).
        state = errno == EWOULDBLOCK ? V24_PORT_IN_USE : V24_PORT_UNUSABLE;
        if (state != V24_PORT_IN_USE) *error = errno;
    } else if (tcgetattr(fd, &t) != 0) {
        *error = errno;
        state = V24_PORT_UNUSABLE;
    }
    close(fd);  // also releases the lock
    return state;
}

}  // namespace

int V24DescribePort(int n, V24PortInfo* info) {
    if (info == nullptr || n < 1 || n > V24_COM_PORTS) return V24_ERR_VALUE;
    memset(info, 0, sizeof *info);
    info->port = n;
    comm::PinFilePath(info->pinFile, sizeof info->pinFile);

    char name[8];
    snprintf(name, sizeof name, "COM%d", n);
    comm::PortSource source = comm::PortSource::kNone;
    if (!comm::ResolvePortName(name, info->device, sizeof info->device, &source)) {
        info->device[0] = '\0';
        info->source = V24_FROM_NONE;
        info->state = V24_PORT_MISSING;
        return 0;
    }
    switch (source) {
        case comm::PortSource::kEnvironment:
            info->source = V24_FROM_ENVIRONMENT;
            break;
        case comm::PortSource::kPinFile:
            info->source = V24_FROM_PIN_FILE;
            break;
        case comm::PortSource::kProgram:
            info->source = V24_FROM_PROGRAM;
            break;
        default:
            info->source = V24_FROM_MACHINE;
            break;
    }

    comm::FindStableName(info->device, "/dev/serial/by-id", info->stableName,
                         sizeof info->stableName);
    char real[PATH_MAX];
    if (realpath(info->device, real) != nullptr) {
        const char* slash = strrchr(real, '/');
        comm::UsbFacts usb;
        if (slash != nullptr && comm::ReadUsbFacts("/sys/class/tty", slash + 1, &usb)) {
            snprintf(info->usbMaker, sizeof info->usbMaker, "%s", usb.maker);
            snprintf(info->usbProduct, sizeof info->usbProduct, "%s", usb.product);
            snprintf(info->usbSerial, sizeof info->usbSerial, "%s", usb.serial);
            snprintf(info->usbId, sizeof info->usbId, "%s", usb.id);
        }
    }
    struct stat st;
    if (stat(info->device, &st) == 0) {
        group g;
        group* found = nullptr;
        char buf[1024];
        if (getgrgid_r(st.st_gid, &g, buf, sizeof buf, &found) == 0 && found != nullptr)
            snprintf(info->group, sizeof info->group, "%s", found->gr_name);
    }

    info->state = ProbeOpen(info->device, &info->error);
    // A program may have the device open without asking for exclusive use: it is in use all
    // the same (two readers would share the device's lines between them).
    if (info->state == V24_PORT_FREE || info->state == V24_PORT_IN_USE) {
        comm::Holder holder;
        if (comm::FindHolder(info->device, 0, &holder)) {
            info->state = V24_PORT_IN_USE;
            info->holderPid = holder.pid;
            snprintf(info->holderName, sizeof info->holderName, "%s", holder.name);
        }
    }
    return 0;
}

int V24StableName(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0) return V24_ERR_VALUE;
    char device[256];
    const int rc = V24ResolvePort(name, device, sizeof device);
    if (rc != 0) return rc;
    // A USB adapter's ttyUSB number can change when it is plugged in again; its by-id name,
    // made of its maker, product and serial number, does not.
    char stable[256];
    if (!comm::FindStableName(device, "/dev/serial/by-id", stable, sizeof stable))
        comm::CopyText(device, stable, sizeof stable);
    if (strlen(stable) >= size) return V24_ERR_VALUE;
    memcpy(out, stable, strlen(stable) + 1);
    dev_t rdev;
    return comm::CharDeviceOf(device, &rdev) ? 1 : 0;
}
