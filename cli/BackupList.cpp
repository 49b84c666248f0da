/*
 * Lists the backups in CBackups' default folder, one printf line per entry. A listing error gives
 * kExitUsage, while an empty folder is still kExitDone with a note unless quiet.
 */
#include "BackupList.h"

#include <cstdio>
#include <string>

#include "Backups.h"
#include "Session.h"

namespace cli {

int ListBackups(bool quiet) {
    const std::string folder = CBackups::DefaultFolder();
    std::string error;
    const auto entries = CBackups::List(folder, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "novik-cli: backups: %s\n", error.c_str());
        return kExitUsage;
    }
    if (entries.empty()) {
        if (!quiet) std::fprintf(stderr, "novik-cli: no backups in %s\n", folder.c_str());
        return kExitDone;
    }
    for (const auto& e : entries) {
        // An entry whose line count is negative shows "?" in the lines column.
        const std::string lines = e.lines < 0 ? "?" : std::to_string(e.lines);
        std::printf("%s  %-6s  %-12s  %6s  %s\n", e.time.c_str(), e.model.c_str(), e.kind.c_str(),
                    lines.c_str(), e.path.c_str());
    }
    return kExitDone;
}

}  // namespace cli
