// port_info.h: facts about a serial device beyond its path, for the port list (V24DescribePort)
// and the open-failure text: which program holds it open, its stable name under
// /dev/serial/by-id, and what its USB adapter says about itself. The by-id folder and
// /sys/class/tty are parameters, as for ListPorts, so a test can give its own.
#ifndef NOVIK_PORT_INFO_H
#define NOVIK_PORT_INFO_H

#include <cstddef>

namespace comm {

// A process that has a device open.
struct Holder {
    int pid = 0;
    char name[64] = "";  // its command name (/proc/<pid>/comm)
};

// The process with the lowest pid, other than skipPid, that has the device open, found by its
// descriptors under /proc/<pid>/fd. Only the processes the system lets us look into count (a
// user cannot see into root's). false when none was found.
bool FindHolder(const char* device, int skipPid, Holder* holder);

// The entry of byIdDir (normally /dev/serial/by-id) that stands for the same device as `device`,
// written as byIdDir/entry into out. false when none does (or it does not fit).
bool FindStableName(const char* device, const char* byIdDir, char* out, size_t size);

// What a USB adapter says about itself, as sysfs shows it; "" where it says nothing.
struct UsbFacts {
    char maker[128] = "";    // manufacturer
    char product[128] = "";  // product
    char serial[128] = "";   // serial
    char id[10] = "";        // idVendor:idProduct, e.g. "0403:6001"
};

// The USB facts of the tty ttyName ("ttyUSB0") from sysClassTty/ttyName/device and the folders
// above it, up to the USB device. false when the tty is not on a USB device.
bool ReadUsbFacts(const char* sysClassTty, const char* ttyName, UsbFacts* facts);

}  // namespace comm

#endif  // NOVIK_PORT_INFO_H
