#include "PortSearch.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "PortText.h"

namespace host {

namespace {

// 0: set by the user (environment, pin file, this program); 1: a USB adapter; 2: the machine's
// own; -1: no device named at all.
int GroupOf(const V24PortInfo& info) {
    switch (info.source) {
        case V24_FROM_ENVIRONMENT:
        case V24_FROM_PIN_FILE:
        case V24_FROM_PROGRAM:
            return 0;
        case V24_FROM_MACHINE:
            return info.usbId[0] != '\0' ? 1 : 2;
        default:
            return -1;
    }
}

}  // namespace

std::vector<PortCandidate> OrderCandidates(const std::vector<V24PortInfo>& ports, bool asRoot) {
    std::vector<const V24PortInfo*> order;
    for (const auto& info : ports)
        if (GroupOf(info) >= 0 && info.device[0] != '\0') order.push_back(&info);
    std::stable_sort(order.begin(), order.end(), [](const V24PortInfo* a, const V24PortInfo* b) {
        const int ga = GroupOf(*a), gb = GroupOf(*b);
        return ga != gb ? ga < gb : a->port < b->port;
    });
    std::vector<PortCandidate> out;
    for (const V24PortInfo* info : order) {
        PortCandidate c;
        c.port = info->port;
        c.device = info->device;
        c.usable = info->state == V24_PORT_FREE;
        if (!c.usable) c.why = PortStateText(*info, asRoot);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<PortCandidate> DescribeCandidates() {
    std::vector<V24PortInfo> ports;
    for (int n = 1; n <= V24_COM_PORTS; ++n) {
        V24PortInfo info{};
        if (V24DescribePort(n, &info) == 0) ports.push_back(info);
    }
    return OrderCandidates(ports, ::geteuid() == 0);
}

// ---- The walk through the candidates ----

void PortSearch::Begin(std::vector<PortCandidate> candidates) {
    m_candidates = std::move(candidates);
    m_next = 0;
    m_pCurrent = nullptr;
    m_tried.clear();
}

std::string PortSearch::Named(int port, const std::string& device) {
    const char* name = V24PortName(port);
    return std::string(name ? name : "?") + " (" + Printable(device) + ")";
}

std::string PortSearch::Current() const {
    return m_pCurrent ? Named(m_pCurrent->port, m_pCurrent->device) : std::string();
}

int PortSearch::Next() {
    while (m_next < m_candidates.size()) {
        const PortCandidate& c = m_candidates[m_next++];
        if (!c.usable) {
            m_tried.push_back(Named(c.port, c.device) + ": passed over, " + c.why);
            Tell(m_tried.back());
            continue;
        }
        m_pCurrent = &c;
        Tell("searching " + Current());
        return c.port;
    }
    return 0;
}

void PortSearch::Searched(Result result) {
    if (!m_pCurrent) return;
    switch (result) {
        case Result::kFound:
            Tell("the ZUN is on " + Current());
            return;
        case Result::kNoZun:
            m_tried.push_back(Current() + ": searched, no ZUN answered");
            break;
        case Result::kPortFailed:
            m_tried.push_back(Current() + ": searched, the port failed");
            break;
    }
    Tell(m_tried.back());
}

// ---- Through the view's search ----

ViewPortSearch::ViewPortSearch(CNOVIKDoc& doc, CNOVIKView& view)
    : m_doc(doc), m_view(view), m_nOldIndex(doc.m_dlgInterface.m_nPortIndex) {}

ViewPortSearch::Status ViewPortSearch::Start(
    const std::function<std::vector<PortCandidate>()>& describe) {
    // Whatever ran on it is abandoned by the next tick anyway.
    m_doc.CloseLink();
    m_search.Begin(describe());
    MoveOn();
    return m_status;
}

bool ViewPortSearch::MoveOn() {
    const int port = m_search.Next();
    if (port == 0) {
        m_status = Status::kNothing;
        Restore();
        return false;
    }
    m_nCurrent = port - 1;
    // For this search only: the view's next tick abandons whatever ran and searches this port
    // from its first tick, also when it is the port that was in use. What the port before
    // failed with is no failure of this one.
    m_doc.m_dlgInterface.m_nPortIndex = m_nCurrent;
    m_doc.ClearLinkError();
    m_view.SearchAnew();
    return true;
}

ViewPortSearch::Status ViewPortSearch::AfterTick() {
    if (m_status != Status::kSearching) return m_status;
    // The tick that set a state has not acted on it yet: the identification is seen before the
    // view shows the device ready, an empty search before the view tells the user about it.
    const int state = m_doc.GetState();
    if (state == ST_READY && m_view.GetModel() != MODEL_NONE) {
        m_search.Searched(PortSearch::Result::kFound);
        m_status = Status::kFound;
        return m_status;
    }
    PortSearch::Result result;
    if (state == ST_NO_DATA)
        result = PortSearch::Result::kNoZun;
    else if (m_doc.GetLinkError() < 0 || m_view.IsWaitingForDevice())
        result = PortSearch::Result::kPortFailed;
    else
        return m_status;
    m_search.Searched(result);
    MoveOn();
    return m_status;
}

void ViewPortSearch::Restore() {
    if (m_status == Status::kSearching) m_status = Status::kNothing;
    m_doc.m_dlgInterface.m_nPortIndex = m_nOldIndex;
    m_doc.ClearLinkError();
    m_view.SearchAnew();
}

}  // namespace host
