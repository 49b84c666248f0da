// The texts the program shows that the tests compare with, each written out here once. They are
// copies on purpose: a test that took the program's own constant would follow a changed text
// instead of catching it. scripts/check-texts.sh reads this file and fails when a text is
// written out again anywhere under tests/ or more than once in the program's sources.
#pragma once

#include <string_view>

namespace texts {

// ---- The search (status line, box, status bar notes) ----
inline constexpr std::string_view kSearchingSmall = "searching ZUN-9";
inline constexpr std::string_view kSearchingLarge = "searching ZUN-48";
inline constexpr std::string_view kSmallIdentified = "ZUN-9 identified !!";
inline constexpr std::string_view kLargeIdentified = "ZUN-48 identified !!";
inline constexpr std::string_view kStillSending = "ZUN is still sending, please wait !";
inline constexpr std::string_view kNoDevice = "!!! NO TUNING SET FOUND !!!";
inline constexpr std::string_view kEchoNote =
    "the line echoes what is sent: a loopback plug, or a modem ?";
inline constexpr std::string_view kNeverQuietNote = "the line never went quiet";

// ---- Receptions ----
inline constexpr std::string_view kWaitingForData = "Waiting for ZUN Data !";
inline constexpr std::string_view kReceiving = "Receiving data from ZUN !";
inline constexpr std::string_view kCaptured =
    "ZUN-Data are captured in working storage! \nNow you can save this data to disc \nor you can "
    "save this data to ZUN !";
inline constexpr std::string_view kTimeout =
    "TimeOut !!! \n ZUN-Data are captured in working storage! \nNow you can save this data to disc "
    "\nor you can save this data to ZUN !";
inline constexpr std::string_view kStorageFull =
    "Working storage full ! \nThe ZUN-Data do not fit and are discarded !";
inline constexpr std::string_view kNoEndMarkerNote =
    "No END________ line: these data cannot be sent back to ZUN !";

// ---- Sendings: status lines, the caution lines below them, the boxes at their end ----
// The status line of a sending, blanks and all (it overdraws longer texts).
inline constexpr std::string_view kTransmitting =
    "transmitting data to ZUN !                      ";
inline constexpr std::string_view kSmallReset = "ZUN-9 firmware reset >DU< !";
inline constexpr std::string_view kLargeWaitReady = "Wait ZUN-48 ready ! >DU<";
inline constexpr std::string_view kLargeInit = "Waiting ZUN-48 init !";
inline constexpr std::string_view kSendingDE = " >DE< !";
inline constexpr std::string_view kCaution = "!!! CAUTION !!!          TUNING-SET GOES DEFECTIVE";
inline constexpr std::string_view kIfYouInterrupt =
    "                              IF YOU INTERRUPT THIS PROCEDURE";
inline constexpr std::string_view kStored = "Data are stored to ZUN !";
inline constexpr std::string_view kStoppedTaking = "ZUN does not take any more data !";
inline constexpr std::string_view kSmallResetReady = "ZUN-9 Firmware Reset Ready";
inline constexpr std::string_view kLargeUpdateReady = "ZUN-48 Data-Update Ready !";

// ---- Questions before a command ----
inline constexpr std::string_view kLargeFirmwareQuestion =
    " ZUN-48-L FIRMWARE- AND DATA UPDATE\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!\n (time "
    "approx. 30 minutes)";
inline constexpr std::string_view kSmallFirmwareQuestion =
    " ZUN-9 firmware reset\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!";
inline constexpr std::string_view kDataUpdateQuestion =
    " ZUN-48-L DATA UPDATE\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!\n (time approx. 15 "
    "minutes)";
inline constexpr std::string_view kNewQuestion = "Interrupt it and prepare for new data ?";

// ---- The link's failures (the driver's words) and a data file the program cannot read ----
inline constexpr std::string_view kV24WrongHandle = "V24 Wrong Port Handle";
inline constexpr std::string_view kV24Closed = "V24 Closed";
inline constexpr std::string_view kV24BadTimeout = "V24 Timout Value not alowed";
inline constexpr std::string_view kV24ApiError = "V24 Error at API Function";
inline constexpr std::string_view kUnexpectedFormat = "Unerwartetes Dateiformat.";

// ---- The window: its title, the idle text of the status bar, the toolbar's prompts ----
inline constexpr std::string_view kWindowTitle = "ZUN-DATA-TRANSFER";
inline constexpr std::string_view kIdleText = "Drücken Sie F1, um Hilfe zu erhalten.";
inline constexpr std::string_view kFileNewPrompt = "Preparing interface-programm for new data";
inline constexpr std::string_view kFileOpenPrompt = "Opens a existing ZUN-File";
inline constexpr std::string_view kFileSavePrompt = "Saves ZUN-data from RAM to disc";
inline constexpr std::string_view kFileSaveAsPrompt =
    "Saves the ZUN-data with a new name from RAM to disc";

// ---- Why the machine is kept awake, as the login manager is told ----
inline constexpr std::string_view kSleepReason = "Data are written to ZUN !";

}  // namespace texts
