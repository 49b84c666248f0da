// novik-cli --port auto: the device searched on every port of COM1 to COM8 that stands for one,
// in the order a user expects, until a ZUN answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "v24.h"

namespace cli {

// A port that stands for a device, and whether it may be searched.
struct PortCandidate {
    int port = 0;        // n of "COM<n>"
    std::string device;  // the device path it stands for
    bool usable = false;
    std::string why;  // not usable: why it is passed over, as the port list says it
};

// The ports in the order they are searched: those set in the environment, pinned or given by
// this program first, then USB serial adapters, then the machine's own ports; by number within
// each group. A port that stands for no device is no candidate. A port held by another program,
// one without permission, without its device or unusable otherwise stays in the list, named
// with the reason it is passed over.
std::vector<PortCandidate> OrderCandidates(const std::vector<V24PortInfo>& ports, bool asRoot);

// The candidates of this machine now (V24DescribePort on COM1 to COM8).
std::vector<PortCandidate> DescribeCandidates();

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
