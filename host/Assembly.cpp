/*
 * Builds and owns the document, its view and the simulated device, and gives the document and the
 * view the same host. Close, which the destructor also runs, releases the sleep guard and then
 * takes the parts down in a fixed order. The free functions wrap the sleep guard and the serial
 * layer's trace for both programs.
 */
#include "Assembly.h"

#include <cerrno>
#include <cstring>

#include "Procedures.h"
#include "Simulate.h"
#include "v24.h"

namespace host {

Assembly::Assembly(fw::Host& host, std::string who)
    : m_host(host), m_pDoc(std::make_unique<CNOVIKDoc>()), m_sleepGuard(std::move(who)) {
    m_pDoc->SetHost(&host);
}

Assembly::~Assembly() {
    Close();
}

std::string Assembly::StartSimulator(zunsim::Model model) {
    std::string error;
    m_pSim = host::StartSimulator(model, error);
    return error;
}

bool Assembly::AttachDevice(const std::string& path) {
    // The port index counts from 0 and the serial layer's ports from 1, so index 0 (COM1) becomes
    // port 1; only a result of 0 counts as success.
    return V24SetPortPath(PortIndex() + 1, path.c_str()) == 0;
}

CNOVIKView& Assembly::MakeView() {
    m_pView = std::make_unique<CNOVIKView>(*m_pDoc, m_host);
    m_pView->SetBackups(&m_backups);
    return *m_pView;
}

void Assembly::AfterTick() {
    if (m_pDoc) host::AfterTick(m_sleepGuard, *m_pDoc);
}

void Assembly::Close() {
    m_sleepGuard.Release();
    m_pView.reset();
    m_pDoc.reset();  // closes the port before the simulator goes
    // The simulator is stopped before it is destroyed.
    if (m_pSim) m_pSim->stop();
    m_pSim.reset();
}

void AfterTick(guard::SleepGuard& sleepGuard, const CNOVIKDoc& doc) {
    sleepGuard.Follow(MustNotBeInterrupted(doc.GetState()));
}

std::string StartTrace(const std::string& path) {
    if (V24SetTraceFile(path.c_str()) != 0) return std::strerror(errno);
    return {};
}

bool StopTrace() {
    V24TraceStop();
    return V24TraceResult() == 0;
}

}  // namespace host
