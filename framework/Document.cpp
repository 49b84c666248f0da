#include "Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Archive.h"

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
    auto cannotOpen = [&](int err) {
        ReportMessage(
            "Die Datei \"" + path + "\" kann nicht geöffnet werden.\n" + std::strerror(err),
            MB_ICONEXCLAMATION);
        return false;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannotOpen(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CloseQuietly(fd);
        return cannotOpen(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return cannotOpen(EISDIR);
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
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
    auto failed = [&](int err) {
        ReportMessage(
            "Die Datei \"" + path + "\" kann nicht gespeichert werden.\n" + std::strerror(err),
            MB_ICONEXCLAMATION);
        return false;
    };

    // Replace the file a link points to, not the link.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }

    std::string tmp = target + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);

    // The new file gets the old one's permissions, or those a new file would get.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }

    auto discard = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return failed(err);
    };
    try {
        Archive ar(fd, Archive::store);
        Serialize(ar);
        ar.Flush();
    } catch (const ArchiveException& e) {
        return discard(e.m_nError ? e.m_nError : EIO);
    }
    // Delayed write errors (a full disk, a device gone) show up here at the latest.
    if (::fsync(fd) != 0) return discard(errno);
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return discard(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(errno);
    SetPathName(path);
    return true;
}

}  // namespace fw
