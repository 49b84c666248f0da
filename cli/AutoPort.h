// novik-cli --port auto: the whole command run on every port of COM1 to COM8 that stands for a
// device, in the order a user expects, until a ZUN answers. The candidates, their order and the
// walk through them are shared with the window's search of all ports (host/PortSearch.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PortSearch.h"

namespace cli {

using host::DescribeCandidates;
using host::OrderCandidates;
using host::PortCandidate;

// What one search on a port gave: the run's exit status, and whether a ZUN answered there.
struct PortTry {
    int status = 0;
    bool found = false;
};

// Searches the candidates in order with `tryPort`, which runs the whole command on the port it
// is given. The first port with a ZUN ends the search with that run's status; so does a run
// that failed for a reason no other port changes (a usage error, a signal). A port where no ZUN
// answered or that could not be opened is passed over. Nothing found: kExitNoDevice, and `say`
// gets the list of what was tried. `say` gets a line for each port passed over and the one
// chosen, unless `quiet`.
int SearchAllPorts(const std::vector<PortCandidate>& candidates,
                   const std::function<PortTry(int port)>& tryPort,
                   const std::function<void(const std::string&)>& say, bool quiet);

}  // namespace cli
