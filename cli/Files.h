// The files of a novik-cli run, looked at before they are used: room for a data file where it is
// to be written, a standard output that can take the data, and a trace file that would empty one
// of the run's own files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Why a file of up to `needed` bytes may not fit at `path` (a folder, or a file whose folder is
// meant; a folder that does not exist yet counts by the nearest one that does): the free space
// there, or the process's file size limit (ulimit -f), is below it. Empty when it fits, or when
// the system cannot tell.
std::string RoomShortage(const std::string& path, long long needed);

// The same for the file open on descriptor fd (a regular file; anything else: empty).
std::string RoomShortageOf(int fd, long long needed);

// Puts /dev/null in the place of a standard descriptor (input, output, error) that the program
// was started without, open the wrong way round so that using it fails as on a closed one. Else
// the first file the program opens would take its number, and output meant for the terminal
// would go into it: a port, a pipe, the data file. Call first thing in main, before any thread.
void HoldStandardDescriptors();

// Why data written to standard output could not arrive: it is closed, open for reading only, a
// pipe whose reader has gone, or a terminal that hung up. Empty when nothing speaks against it.
std::string StandardOutputRefusal();

// Whether two paths name one file: the same device and inode where both exist, otherwise the
// same absolute path once symbolic links are followed as far as they lead.
bool SameFile(const std::string& a, const std::string& b);

// A file of the run and what it is to the user ("the data file this run sends").
using RunFile = std::pair<std::string, std::string>;

// The description of the first of `files` that `trace` names, or empty: a trace file is emptied
// when it opens, so it must never be one of them. A trace that is no regular file (a terminal, a
// FIFO) empties nothing and clashes with none.
std::string TraceClash(const std::string& trace, const std::vector<RunFile>& files);

}  // namespace cli
