// The interface settings: which serial port (COM1 to COM8) the device hangs on, kept between runs
// in the port choice file "ZUN.INI" in the current directory (exactly the four characters of one
// port name, raw bytes, no line end), and the dialog that lets the user change it.
#pragma once

#include <string>

#include "Dialog.h"
#include "v24.h"

class CInterfaceDlg : public fw::Dialog {
  public:
    enum { IDD = 130 };
    static constexpr int IDC_PORT = 1001;
    static constexpr int kPortCount = V24_COM_PORTS;
    static constexpr const char* kChoiceFile = "ZUN.INI";

    // Reads the port choice file; a missing, unreadable or unrecognised file gives COM1.
    CInterfaceDlg();

    // The chosen port: 0 = COM1 ... 7 = COM8.
    int m_nPortIndex = 0;
    // The port name shown in and taken from the combo box.
    std::string m_strPortName;

    // "COM1" to "COM8" for 0 to 7; "COM1" for any other index.
    static const char* PortName(int index);

    // Fills the combo list with the driver's port names, COM1 to COM8.
    void OnInitDialog(fw::DialogControls& controls) override;
    // The combo text; on OK the length check (at most 4 characters) and StoreChoice.
    void DoDataExchange(fw::DataExchange& dx) override;

    // Maps m_strPortName to m_nPortIndex (exact, case-sensitive; anything else is COM1) and
    // rewrites the port choice file with that port's name. A file that cannot be written is
    // left alone without a message; the new index holds for the run.
    void StoreChoice();
};
