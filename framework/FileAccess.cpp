#include "FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace fw {

namespace {

// Links followed at most before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

RegularFile Refused(const struct stat& st) {
    RegularFile r;
    if (S_ISDIR(st.st_mode))
        r.error = EISDIR;
    else
        r.notRegular = true;
    return r;
}

RegularFile Failed(int error) {
    RegularFile r;
    r.error = error;
    return r;
}

}  // namespace

std::string RegularFile::Reason() const {
    if (notRegular) return kNotRegularFile;
    return std::strerror(error);
}

RegularFile OpenRegularFile(const std::string& path, int flags) {
    // Looked at first, so that a device node is never opened at all: opening one can have
    // effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failed(errno);
    if (!S_ISREG(st.st_mode)) return Refused(st);

    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Failed(errno);
    // The path may have been replaced since it was looked at.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refused(st);
    }
    // A regular file never blocks; the flag goes so that the descriptor reads plainly.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    RegularFile r;
    r.fd = fd;
    return r;
}

SaveTarget ResolveSaveTarget(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        // Not there (the file to create), or no link: this is where the bytes go. Any other
        // failure shows up again, with its reason, when the file is written.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {p, 0};
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return {p, errno};
        if (static_cast<std::size_t>(n) == sizeof buf) return {p, ENAMETOOLONG};
        std::string link(buf, static_cast<std::size_t>(n));
        // A relative link is relative to the folder the link stands in.
        if (link.empty() || link[0] != '/') {
            const auto slash = p.find_last_of('/');
            if (slash != std::string::npos) link = p.substr(0, slash + 1) + link;
        }
        p = std::move(link);
    }
    return {p, ELOOP};
}

}  // namespace fw
