// Opening the files the program reads and finding the file a save goes to.
//
// Every file the program reads is taken only when it is a regular file. A FIFO without a writer
// blocks its opener, a terminal may wait for its carrier, and /dev/zero never ends: named by
// mistake as a data file, an update file or the port choice file, each would hang or spin the
// program. So the path is looked at before it is opened, and it is opened without blocking and
// looked at again through the descriptor (the path may have changed in between).
#pragma once

#include <string>

namespace fw {

// The reason given for a path that names a FIFO, a socket or a device node.
inline constexpr const char* kNotRegularFile = "Not a regular file";

struct RegularFile {
    int fd = -1;              // the open file, or -1
    int error = 0;            // errno of the call that failed (EISDIR for a directory)
    bool notRegular = false;  // the path names a FIFO, a socket or a device node

    explicit operator bool() const { return fd >= 0; }
    // Why the file could not be opened: the system's text, or kNotRegularFile.
    std::string Reason() const;
};

// Opens path with flags (O_RDONLY or O_RDWR; O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added) when
// it is a regular file. Nothing else is opened, and the call never blocks. The caller closes fd.
RegularFile OpenRegularFile(const std::string& path, int flags);

// Where a save to path writes: path itself, or the file its symbolic links lead to (a link whose
// target does not exist leads to the file to create). error: 0, or errno of the resolution
// (ELOOP for a chain of links that does not end).
struct SaveTarget {
    std::string path;
    int error = 0;
};
SaveTarget ResolveSaveTarget(const std::string& path);

}  // namespace fw
