#include "Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// The folder a file at `path` goes to, or `path` itself when it is a folder; a folder that does
// not exist yet by the nearest one above it that does.
fs::path ExistingFolder(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return {};
    if (!fs::is_directory(p, ec)) p = p.parent_path();
    while (!p.empty() && !fs::is_directory(p, ec)) {
        if (p == p.root_path()) return {};
        p = p.parent_path();
    }
    return p;
}

// What speaks against `needed` bytes in a file system with `free` bytes left, or in a file
// under the process's file size limit.
std::string Shortage(unsigned long long free, long long needed) {
    const auto want = static_cast<unsigned long long>(needed);
    if (free < want) return "only " + std::to_string(free) + " bytes are free there";
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < want)
        return "the file size limit (ulimit -f) is " + std::to_string(limit.rlim_cur) + " bytes";
    return {};
}

// Free bytes for this process: root may also take the blocks kept back for it.
unsigned long long FreeBytes(const struct statvfs& vfs) {
    const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return static_cast<unsigned long long>(blocks) * vfs.f_frsize;
}

// The absolute path a file is reached by: symbolic links followed as far as they lead (a link
// that leads nowhere yet stands for the file it would create), the rest made plain.
fs::path Resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return fs::path(path).lexically_normal();
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// Standard output was closed when the program started (HoldStandardDescriptors).
bool s_bStdoutClosed = false;

}  // namespace

void HoldStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) s_bStdoutClosed = true;
        // Lowest free number first: the descriptor closed is the one taken.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

std::string RoomShortage(const std::string& path, long long needed) {
    const fs::path folder = ExistingFolder(path);
    struct statvfs vfs {};
    if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) return {};
    return Shortage(FreeBytes(vfs), needed);
}

std::string RoomShortageOf(int fd, long long needed) {
    struct stat st {};
    struct statvfs vfs {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatvfs(fd, &vfs) != 0) return {};
    return Shortage(FreeBytes(vfs), needed);
}

std::string StandardOutputRefusal() {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || s_bStdoutClosed) return "it is closed";
    if ((flags & O_ACCMODE) == O_RDONLY) return "it is open for reading only";
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0) {
        // A pipe or socket whose reader is gone reports an error; a terminal that hung up, both.
        struct stat st {};
        const bool pipe =
            ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        return std::strerror(pipe ? EPIPE : EIO);
    }
    return {};
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return Resolved(a) == Resolved(b);
}

std::string TraceClash(const std::string& trace, const std::vector<RunFile>& files) {
    // Only a regular file is emptied when it opens: a terminal, a FIFO or /dev/null are not.
    struct stat st {};
    if (::stat(trace.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
    for (const auto& [path, what] : files)
        if (!path.empty() && SameFile(trace, path)) return what;
    return {};
}

}  // namespace cli
