// novik-cli backups: the backups of received data, newest first.
#pragma once

namespace cli {

// Prints one line per backup on standard output: time, model, kind, lines, path. Returns the
// exit status.
int ListBackups(bool quiet);

}  // namespace cli
