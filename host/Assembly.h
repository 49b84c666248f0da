// What both programs put together at start-up and take apart at the end: the document (which
// reads the port choice file), the view on it, the backups of received data, the sleep guard, the
// simulated device on the port in use, and the serial trace in a file; and the duties after every
// tick that both have.
#pragma once

#include <memory>
#include <string>

#include "Backups.h"
#include "Host.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "SleepGuard.h"
#include "zun_sim.h"

namespace host {

class Assembly {
  public:
    // Makes the document on `host`. who: the program's name, as the login manager lists the
    // sleep guard.
    Assembly(fw::Host& host, std::string who);
    // The view goes first, then the document (which closes the port), then the simulator.
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    CNOVIKDoc& Document() { return *m_pDoc; }
    // The view, once made.
    CNOVIKView* View() { return m_pView.get(); }
    CBackups& Backups() { return m_backups; }
    guard::SleepGuard& SleepGuard() { return m_sleepGuard; }
    // The simulated device, once started.
    zunsim::Simulator* Simulator() { return m_pSim.get(); }

    // The port in use: 0 for COM1.
    int PortIndex() const { return m_pDoc->m_dlgInterface.m_nPortIndex; }
    // Starts the simulated `model`; empty, or why it could not start.
    std::string StartSimulator(zunsim::Model model);
    // The port in use stands for the device at `path`; false when the path is too long for a port.
    bool AttachDevice(const std::string& path);
    // Makes the view on the document; it keeps receptions that end with data in the backups.
    CNOVIKView& MakeView();
    void DropView() { m_pView.reset(); }

    // The duties after every tick (host::AfterTick).
    void AfterTick();

    // Takes it apart as the destructor does, before the program's last words.
    void Close();

  private:
    fw::Host& m_host;
    std::unique_ptr<zunsim::Simulator> m_pSim;
    std::unique_ptr<CNOVIKDoc> m_pDoc;
    std::unique_ptr<CNOVIKView> m_pView;
    CBackups m_backups;
    guard::SleepGuard m_sleepGuard;
};

// The duties after every tick that both programs have: the machine is kept awake while the
// document's procedure must not be interrupted.
void AfterTick(guard::SleepGuard& sleepGuard, const CNOVIKDoc& doc);

// The serial trace of the run goes to the file at `path`, created or emptied now; empty, or
// why it could not be opened.
std::string StartTrace(const std::string& path);
// Ends the trace; false when it could not be written whole (errno tells why).
bool StopTrace();

}  // namespace host
