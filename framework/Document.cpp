#include "Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "Archive.h"
#include "FileAccess.h"

namespace fw {

namespace {

std::string FileNamePart(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes fd, keeping errno of an earlier failure.
void CloseQuietly(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

using Writer = std::function<void(Archive&)>;

// Outcomes of the ways of saving besides 0 and an errno value.
constexpr int kOwnerNotKept = -1;  // a new file cannot be given the old file's owner and group
constexpr int kNotRegular = -2;    // the target is no longer a regular file

// Stores the document into fd from where it stands and flushes it to the disk. 0 or errno.
int StoreAll(int fd, const Writer& write) {
    try {
        Archive ar(fd, Archive::store);
        write(ar);
        ar.Flush();
    } catch (const ArchiveException& e) {
        return e.m_nError != 0 ? e.m_nError : EIO;
    }
    // Delayed write errors (a full disk, a device gone) show up here at the latest.
    if (::fsync(fd) != 0) return errno;
    return 0;
}

// Copies the whole content of from over to, cuts to behind it and flushes it. 0 or errno.
int CopyContent(int from, int to) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buf.get(), kChunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(to, buf.get() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            if (w == 0) return ENOSPC;
            done += w;
        }
        at += n;
    }
    if (::ftruncate(to, at) != 0) return errno;
    if (::fsync(to) != 0) return errno;
    return 0;
}

// Writes a new file beside target and puts it in target's place once it is whole, so that a
// failure half-way leaves the old file as it was. The new file gets the old one's owner, group
// and mode (or the mode a new file would get); when the owner and group cannot be kept,
// nothing is replaced and the result is kOwnerNotKept. 0 or errno.
int ReplaceFile(const std::string& target, const struct stat* old, const Writer& write) {
    std::string tmp = target + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    auto discard = [&](int err) {
        if (fd >= 0) CloseQuietly(fd);
        ::unlink(tmp.c_str());
        return err;
    };
    if (old != nullptr) {
        struct stat mine {};
        if (::fstat(fd, &mine) != 0) return discard(errno);
        if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0)
            return discard(kOwnerNotKept);
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd, old->st_mode & 07777) != 0) return discard(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) return discard(errno);
    }
    if (const int err = StoreAll(fd, write); err != 0) return discard(err);
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return discard(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(errno);
    return 0;
}

// Writes target in place, so that it stays the same file: its other names (hard links), its
// owner, group and mode all stay. The old content is first copied beside it; a write that
// fails half-way puts it back. When even that fails, the copy is left where it is and its name
// goes to kept. 0, kNotRegular or errno.
int WriteInPlace(const std::string& target, const Writer& write, std::string& kept) {
    const RegularFile file = OpenRegularFile(target, O_RDWR);
    if (!file) return file.notRegular ? kNotRegular : file.error;
    std::string backup = target + ".XXXXXX";
    const int bfd = ::mkostemp(backup.data(), O_CLOEXEC);
    if (bfd < 0) {
        CloseQuietly(file.fd);
        return errno;
    }
    int err = CopyContent(file.fd, bfd);
    if (err == 0) {
        if (::ftruncate(file.fd, 0) != 0 || ::lseek(file.fd, 0, SEEK_SET) != 0)
            err = errno;
        else
            err = StoreAll(file.fd, write);
        if (err != 0 && CopyContent(bfd, file.fd) != 0) kept = backup;
    }
    ::close(bfd);
    ::close(file.fd);
    if (kept.empty()) ::unlink(backup.c_str());
    return err;
}

}  // namespace

void Document::SetPathName(const std::string& path) {
    m_strPathName = path;
    m_strTitle = FileNamePart(path);
}

bool Document::OnNewDocument() {
    m_strPathName.clear();
    return true;
}

void Document::Serialize(Archive& /*ar*/) {}

int Document::ReportMessage(std::string_view text, unsigned type) {
    if (m_pHost) return m_pHost->MessageBox(text, nullptr, type);
    std::cerr << kAppName << ": " << text << '\n';
    return IDOK;
}

bool Document::OnOpenDocument(const std::string& path) {
    auto cannotOpen = [&](const std::string& reason) {
        ReportMessage("Die Datei \"" + path + "\" kann nicht geöffnet werden.\n" + reason,
                      MB_ICONEXCLAMATION);
        return false;
    };
    const RegularFile file = OpenRegularFile(path, O_RDONLY);
    if (!file) return cannotOpen(file.Reason());
    const int fd = file.fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CloseQuietly(fd);
        return cannotOpen(std::strerror(errno));
    }
    if (st.st_size == 0) {
        // Nothing to read: the document keeps its content and takes the name.
        ::close(fd);
        SetPathName(path);
        return true;
    }
    try {
        Archive ar(fd, Archive::load);
        Serialize(ar);
    } catch (const ArchiveException& e) {
        ::close(fd);
        if (e.m_cause == ArchiveException::readError)
            ReportMessage("Beim Lesen von \"" + path + "\" ist ein Fehler aufgetreten.\n" +
                              std::strerror(e.m_nError),
                          MB_ICONEXCLAMATION);
        else
            ReportMessage("Unerwartetes Dateiformat.", MB_ICONEXCLAMATION);
        // The load may have changed the content half-way: start afresh.
        OnNewDocument();
        return false;
    }
    ::close(fd);
    SetPathName(path);
    return true;
}

bool Document::OnSaveDocument(const std::string& path) {
    const std::string reason = SaveCopy(path);
    if (!reason.empty()) {
        ReportMessage("Die Datei \"" + path + "\" kann nicht gespeichert werden.\n" + reason,
                      MB_ICONEXCLAMATION);
        return false;
    }
    SetPathName(path);
    return true;
}

std::string Document::SaveCopy(const std::string& path) {
    // A device node, a FIFO or a socket is never replaced by a file, nor written to: the
    // bytes would go elsewhere than into a data file, and the null device, once replaced,
    // would be gone for every program on the machine.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return kNotRegularFile;

    // A symbolic link stays a link: the bytes go to the file it leads to, which is created
    // when the link leads nowhere yet.
    const SaveTarget target = ResolveSaveTarget(path);
    if (target.error != 0) return std::strerror(target.error);
    const bool exists = ::stat(target.path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::strerror(errno);
    if (exists && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return kNotRegularFile;

    const Writer write = [this](Archive& ar) { Serialize(ar); };
    std::string kept;
    int err = 0;
    if (exists && st.st_nlink > 1) {
        // Another name of the same file must see the new content: written in place.
        err = WriteInPlace(target.path, write, kept);
    } else {
        err = ReplaceFile(target.path, exists ? &st : nullptr, write);
        if (err == kOwnerNotKept) err = WriteInPlace(target.path, write, kept);
    }
    if (err == kNotRegular) return kNotRegularFile;
    if (err != 0) {
        std::string reason = std::strerror(err);
        if (!kept.empty()) reason += "\nDer bisherige Inhalt steht in \"" + kept + "\".";
        return reason;
    }
    return {};
}

}  // namespace fw
