#include "Backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "DataCompare.h"
#include "Document.h"
#include "FileAccess.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"

namespace {

// The backups' kinds are the requests' (Procedures::kRequests).
using KindRow = Procedures::Request;
constexpr const auto& kKinds = Procedures::kRequests;

constexpr const char* kModelNames[] = {"ZUN-48", "ZUN-9"};

// A reception needs an identified device; a reset without one assumes the large model, and so
// does a backup.
const char* ModelName(int model) {
    return model == MODEL_SMALL ? "ZUN-9" : "ZUN-48";
}

constexpr std::size_t kStampLength = 17;  // "YYYY-MM-DD_HHMMSS"
constexpr std::string_view kSuffix = ".txt";

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsStamp(std::string_view s) {
    return s.size() == kStampLength && AllDigits(s.substr(0, 4)) && s[4] == '-' &&
           AllDigits(s.substr(5, 2)) && s[7] == '-' && AllDigits(s.substr(8, 2)) && s[10] == '_' &&
           AllDigits(s.substr(11, 6));
}

// A backup found in the folder, with what orders it: the time in its name; within the same
// second, when it was written, then its number.
struct Found {
    std::string name;
    std::string stamp;
    timespec written{};
    long number = 1;
    CBackups::Entry entry;
};

// Newest first.
bool Newer(const Found& a, const Found& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec > b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec > b.written.tv_nsec;
    if (a.number != b.number) return a.number > b.number;
    return a.name > b.name;
}

// The regular files in folder named as backups are named. Symbolic links and anything else
// are left out: they are not the program's.
std::vector<Found> Scan(const std::string& folder, std::string* error) {
    std::vector<Found> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno != ENOENT && error) *error = folder + ": " + std::strerror(errno);
        return found;
    }
    while (const dirent* d = ::readdir(dir)) {
        Found f;
        f.name = d->d_name;
        if (!CBackups::ParseName(f.name, &f.entry)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        f.stamp = f.name.substr(0, kStampLength);
        f.written = st.st_mtim;
        const auto dash = f.name.find('-', f.name.rfind('_'));
        if (dash != std::string::npos)
            f.number = std::strtol(f.name.c_str() + dash + 1, nullptr, 10);
        f.entry.path = folder + "/" + f.name;
        found.push_back(std::move(f));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), Newer);
    return found;
}

// The lines of a data file: each ends with CR LF, the last one may lack its end (a reception
// cut short). -1 when the file cannot be read.
int CountLines(const std::string& path) {
    const fw::RegularFile file = fw::OpenRegularFile(path, O_RDONLY);
    if (!file) return -1;
    int lines = 0;
    char last = '\n';
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(file.fd);
            return -1;
        }
        if (n == 0) break;
        lines += static_cast<int>(std::count(buf, buf + n, '\r'));
        last = buf[n - 1];
    }
    ::close(file.fd);
    return lines + (last == '\n' ? 0 : 1);
}

// Creates folder and the folders above it that are missing, each readable by its owner only.
// 0 or errno.
int MakeFolder(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string CBackups::DefaultFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : ".") + "/.local/share";
    }
    return base + "/novik/backups";
}

CBackups::CBackups(std::string folder) : m_strFolder(std::move(folder)) {}

bool CBackups::KindOfRequest(int request, Kind* kind) {
    const Procedures::Request* row = Procedures::RequestOfState(request);
    if (row != nullptr) *kind = row->backup;
    return row != nullptr;
}

const char* CBackups::KindName(Kind kind) {
    for (const auto& row : kKinds)
        if (row.backup == kind) return row.name;
    return "";
}

std::string CBackups::FileName(std::time_t when, int model, Kind kind, int n) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local);
    std::string name = std::string(stamp) + "_" + ModelName(model) + "_" + KindName(kind);
    if (n > 1) name += "-" + std::to_string(n);
    return name + std::string(kSuffix);
}

bool CBackups::ParseName(const std::string& name, Entry* entry) {
    std::string_view s(name);
    if (s.size() <= kStampLength + 1 || !IsStamp(s.substr(0, kStampLength)) ||
        s[kStampLength] != '_' || !s.ends_with(kSuffix))
        return false;
    s = s.substr(kStampLength + 1, s.size() - kStampLength - 1 - kSuffix.size());
    const char* model = nullptr;
    for (const char* m : kModelNames) {
        const std::string_view mv(m);
        if (s.starts_with(mv) && s.size() > mv.size() && s[mv.size()] == '_') model = m;
    }
    if (!model) return false;
    s.remove_prefix(std::strlen(model) + 1);
    if (const auto dash = s.find('-'); dash != std::string_view::npos) {
        // "-2", "-3", ...: never "-0", "-1" or a leading zero.
        const std::string_view n = s.substr(dash + 1);
        if (!AllDigits(n) || n[0] == '0' || n == "1") return false;
        s = s.substr(0, dash);
    }
    const KindRow* kind = nullptr;
    for (const auto& row : kKinds)
        if (s == row.name) kind = &row;
    if (!kind) return false;
    if (entry) {
        const std::string_view st(name);
        entry->time = std::string(st.substr(0, 10)) + " " + std::string(st.substr(11, 2)) + ":" +
                      std::string(st.substr(13, 2)) + ":" + std::string(st.substr(15, 2));
        entry->model = model;
        entry->kind = kind->name;
    }
    return true;
}

std::vector<CBackups::Entry> CBackups::List(const std::string& folder, std::string* error) {
    std::vector<Entry> entries;
    for (Found& f : Scan(folder, error)) {
        f.entry.lines = CountLines(f.entry.path);
        entries.push_back(std::move(f.entry));
    }
    return entries;
}

void CBackups::Prune(const std::string& folder, int keep, const std::string& spare) {
    // The one just written counts among those kept, wherever its time puts it (a clock set
    // back would put it last).
    int room = spare.empty() ? keep : keep - 1;
    for (const Found& f : Scan(folder, nullptr)) {
        if (f.name == spare) continue;
        if (room > 0)
            --room;
        else
            ::unlink(f.entry.path.c_str());
    }
}

CBackups::Outcome CBackups::Keep(fw::Document& doc, int model, Kind kind) {
    Outcome out;
    const std::time_t now = m_clock ? m_clock() : std::time(nullptr);
    if (const int err = MakeFolder(m_strFolder); err != 0) {
        out.path = m_strFolder;
        out.error = std::strerror(err);
    } else {
        // Never over another backup, also not over one that another run writes this very
        // moment: the name is taken by creating the file, which only one creator can, and the
        // save then replaces that empty file. One of the same second gets the next number.
        std::string name;
        int taken = 0;  // errno of a name that could not be created, 0 once one is
        for (int n = 1;; ++n) {
            name = FileName(now, model, kind, n);
            const int fd = ::open((m_strFolder + "/" + name).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            if (errno != EEXIST) {
                taken = errno;
                break;
            }
        }
        out.path = m_strFolder + "/" + name;
        if (taken != 0) {
            out.error = std::strerror(taken);
        } else {
            out.error = doc.SaveCopy(out.path);
            if (out.Written()) {
                Prune(m_strFolder, kKeep, name);
                out.comparison = CompareWithEarlier(m_strFolder, out.path);
            } else
                ::unlink(out.path.c_str());  // the name taken for it, empty
        }
    }
    m_last = out;
    m_strNote = NoteOn(m_last);
    if (onOutcome) onOutcome(m_last);
    return out;
}

void CBackups::OnLineReceived(CNOVIKDoc& doc, int model, int request) {
    if (!m_bEnabled || doc.m_nLength < 1) return;
    const int state = doc.GetState();
    if (state != ST_RECEIVED && state != ST_RECEIVED_TIMEOUT) return;
    Kind kind;
    if (!KindOfRequest(request, &kind)) return;
    Keep(doc, model, kind);
}

std::string CBackups::CompareWithEarlier(const std::string& folder, const std::string& path) {
    Entry mine;
    if (!ParseName(path.substr(path.rfind('/') + 1), &mine)) return {};
    for (const Entry& e : List(folder)) {
        if (e.path == path || e.model != mine.model || e.kind != mine.kind) continue;
        const auto now = datacmp::LoadDataLines(path);
        const auto before = datacmp::LoadDataLines(e.path);
        if (now.status != datacmp::DataLines::Status::kOk ||
            before.status != datacmp::DataLines::Status::kOk)
            return {};
        const std::string when = "the backup of " + e.time.substr(0, 16);  // to the minute
        const int n = datacmp::LinesDiffering(datacmp::CompareLines(before.lines, now.lines));
        if (n == 0) return "same as " + when;
        return std::to_string(n) + (n == 1 ? " line differs from " : " lines differ from ") + when;
    }
    return {};
}

std::string CBackups::NoteOn(const Outcome& last) {
    if (last.path.empty()) return {};
    if (last.Written()) {
        const auto slash = last.path.rfind('/');
        return "Backup: " + last.path.substr(slash + 1) +
               (last.comparison.empty() ? "" : "; " + last.comparison);
    }
    return "No backup written: " + last.path + ": " + last.error;
}
