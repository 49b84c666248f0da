// Backups of received data. Every reception that ends with data (captured, or ended by the
// time-out) is also written to the backup folder, in the data file format and by the document's
// own save writing, so that File Open reads a backup back as it was received. The name says when,
// from which model and what: "2026-12-17_090102_ZUN-48_all.txt". The newest kKeep backups are
// kept; older ones are removed, and only files named this way: nothing else in the folder is
// ever touched.
//
// A backup that cannot be written never stops or changes the procedure: the outcome goes to the
// host through onOutcome and Note, and that is all.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "Procedures.h"

namespace fw {
class Document;
}
class CNOVIKDoc;

class CBackups {
  public:
    static constexpr int kKeep = 500;

    // What a reception brought, by the request that started it (the table of requests).
    using Kind = BackupKind;

    struct Outcome {
        std::string path;   // the backup written, or the folder or file that failed
        std::string error;  // empty: written
        // Written: how the data compare with the newest earlier backup of the same model and
        // kind, read through the loader: "same as the backup of 2026-12-17 09:01" or "3 lines
        // differ from the backup of 2026-12-17 09:01"; empty when there is none to compare with
        // or either holds no data up to an end marker.
        std::string comparison;
        bool Written() const { return error.empty(); }
    };

    // A backup in the folder, as its name and content tell.
    struct Entry {
        std::string time;   // "2026-12-17 09:01:02"
        std::string model;  // "ZUN-48", "ZUN-9"
        std::string kind;   // "all", "temperaments", "adjustment", "instrument", "unasked"
        int lines = 0;      // lines of data in the file
        std::string path;
    };

    // $XDG_DATA_HOME/novik/backups, or ~/.local/share/novik/backups when XDG_DATA_HOME is unset,
    // empty or relative.
    static std::string DefaultFolder();

    explicit CBackups(std::string folder = DefaultFolder());

    void SetEnabled(bool on) { m_bEnabled = on; }
    bool IsEnabled() const { return m_bEnabled; }
    const std::string& Folder() const { return m_strFolder; }
    // Where the time of a backup comes from; the system clock unless set.
    void SetClock(std::function<std::time_t()> clock) { m_clock = std::move(clock); }

    // Called by the view after each line the receiver took, with the model and the state code
    // of the request that started the reception. When the reception has just ended with data
    // (captured, or ended by the time-out), writes the backup (when enabled).
    void OnLineReceived(CNOVIKDoc& doc, int model, int request);

    // Writes the document's data as a backup now and removes the oldest ones beyond kKeep.
    // The outcome is also kept (Last) and passed to onOutcome.
    Outcome Keep(fw::Document& doc, int model, Kind kind);

    // The last outcome; empty path before the first backup.
    const Outcome& Last() const { return m_last; }
    // The status bar's text about the last backup: "Backup: <name>", or why none was written;
    // empty before the first one. Made once per backup: the window asks for it every tick.
    const std::string& Note() const { return m_strNote; }

    std::function<void(const Outcome&)> onOutcome;

    // ---- Names and the folder ----
    // The kind a request's state code fetches; false for a code that is no request.
    static bool KindOfRequest(int request, Kind* kind);
    static const char* KindName(Kind kind);
    // "YYYY-MM-DD_HHMMSS_<model>_<kind>.txt" in local time; a second backup of the same second,
    // model and kind gets "-2" before ".txt", the third "-3", and so on (n > 1).
    static std::string FileName(std::time_t when, int model, Kind kind, int n = 1);
    // Whether name is one that FileName gives; then *entry gets its time, model and kind.
    static bool ParseName(const std::string& name, Entry* entry);
    // The backups in folder (regular files named as FileName names them), newest first. A
    // folder that does not exist holds none; one that cannot be read gives its reason in *error.
    static std::vector<Entry> List(const std::string& folder, std::string* error = nullptr);
    // Removes the oldest backups in folder beyond keep, never `spare` (the one just written).
    static void Prune(const std::string& folder, int keep, const std::string& spare = {});

  private:
    // The status bar's text about a backup's outcome.
    static std::string NoteOn(const Outcome& last);
    // Outcome::comparison of the backup just written at path.
    static std::string CompareWithEarlier(const std::string& folder, const std::string& path);
    std::string m_strFolder;
    bool m_bEnabled = true;
    std::function<std::time_t()> m_clock;
    Outcome m_last;
    std::string m_strNote;  // Note() of m_last
};
