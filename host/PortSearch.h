// The search of all ports: the device searched on every port of COM1 to COM8 that stands for
// one, in the order a user expects, until a ZUN answers. novik-cli's --port auto runs its whole
// command on each port in turn; the window runs the view's own search on each, a step after
// every tick (ViewPortSearch). Both take the candidates, their order and the words for what was
// passed over and tried from here.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "v24.h"

class CNOVIKDoc;
class CNOVIKView;

namespace host {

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

// The walk through the candidates, whoever searches each port: Next gives the port to search
// and passes over the unusable ones before it; Searched takes what the search there gave. Every
// line of what happens goes to onLine as it happens ("searching COM3 (/dev/ttyUSB0)", "COM1
// (/dev/ttyS0): passed over, in use by minicom (pid 812)", "COM2 (...): searched, no ZUN
// answered", "the ZUN is on COM3 (...)"); Tried keeps the ports passed over and searched in vain.
class PortSearch {
  public:
    enum class Result {
        kFound,       // a ZUN answered
        kNoZun,       // searched: no ZUN answered
        kPortFailed,  // the port could not be used after all (opened, written or gone)
    };

    PortSearch() = default;
    explicit PortSearch(std::vector<PortCandidate> candidates) { Begin(std::move(candidates)); }
    // Starts afresh on these candidates.
    void Begin(std::vector<PortCandidate> candidates);

    // The next port to search (n of COM<n>); 0 when none is left.
    int Next();
    // What the search on the port Next gave last.
    void Searched(Result result);

    // The port and device of a candidate as the lines name it: "COM3 (/dev/ttyUSB0)".
    static std::string Named(int port, const std::string& device);
    // The port Next gave last, named; empty before the first.
    std::string Current() const;
    // The ports passed over or searched without a ZUN, one line each, in order.
    const std::vector<std::string>& Tried() const { return m_tried; }
    // Whether any candidate was there at all.
    bool HadCandidates() const { return !m_candidates.empty(); }

    std::function<void(const std::string& line)> onLine;

  private:
    void Tell(const std::string& line) {
        if (onLine) onLine(line);
    }

    std::vector<PortCandidate> m_candidates;
    std::size_t m_next = 0;
    const PortCandidate* m_pCurrent = nullptr;
    std::vector<std::string> m_tried;
};

// The search of all ports in the window, through the view's own search. The port in use is let
// go first: held by the program itself, it would be passed over as "in use". Then each usable
// candidate becomes the port in use (the port choice and its file are not touched) and the view
// searches it with the ticks and queries of any search. AfterTick, called after every tick of the
// view, sees how the search on that port went: an identified device ends it (kFound); a search that
// found nothing, or a port that failed, moves on to the next candidate at once, before the view
// would tell "!!! NO TUNING SET FOUND !!!" for it. Restore gives the port back that was in use
// before.
class ViewPortSearch {
  public:
    enum class Status { kSearching, kFound, kNothing };

    ViewPortSearch(CNOVIKDoc& doc, CNOVIKView& view);

    // Closes the port in use, takes the candidates `describe` gives then, and moves to the first
    // usable one; kNothing when there is none (the old port is in use again then).
    Status Start(const std::function<std::vector<PortCandidate>()>& describe = DescribeCandidates);
    // After every tick of the view. Once the search is over, it stays as it ended.
    Status AfterTick();
    Status GetStatus() const { return m_status; }

    // The port where the ZUN answered: 0 for COM1; -1 before one is found.
    int FoundIndex() const { return m_status == Status::kFound ? m_nCurrent : -1; }
    // The port in use before the search is in use again, searched afresh; a search that still
    // ran ends as if nothing was found.
    void Restore();

    PortSearch& Search() { return m_search; }

  private:
    bool MoveOn();

    CNOVIKDoc& m_doc;
    CNOVIKView& m_view;
    PortSearch m_search;
    int m_nOldIndex;
    int m_nCurrent = -1;
    Status m_status = Status::kSearching;
};

}  // namespace host
