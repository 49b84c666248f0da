// The procedures as tables: a row for each state code the view's tick runs, with what both
// programs need to know about it, and a row for each request (a kind of data fetched from the
// device), with its command, query, novik-cli word, backup kind and progress scales. Beside the
// rows, each procedure's timeline in ticks of the 10 ms timer. Whatever asks about a state or a
// request reads these rows: the tick, the document's transfer rule, the guards against sleep and
// closing, the backups' names and novik-cli's `get`.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "resource.h"

// ---- Timelines, in ticks of one procedure (10 ms each) ----

namespace ticks {

// The device search, one cycle: the port opens, "FX" goes out and its answer is read, where
// "R" goes out unless a ZUN-9 answered; the answer to "R" is read at the cycle's end, after
// which a new cycle begins. A tick that reads finds the counter one below its number.
namespace search {
inline constexpr int kOpenPort = 100;
inline constexpr int kAskSmall = 150;
inline constexpr int kReadSmall = 200;
inline constexpr int kReadLarge = 400;
}  // namespace search

// A request: its query goes out (and the reception begins) at this tick.
namespace request {
inline constexpr int kQuery = 10;
}  // namespace request

// The reception: the counter and the bar are redrawn every eleventh line.
namespace receiving {
inline constexpr int kRedrawEvery = 11;
}  // namespace receiving

// The line-sending block: one buffered line every fifth tick.
namespace sending {
inline constexpr int kLineEvery = 5;
}  // namespace sending

// PUT DATA: "DE" goes out, then the lines; the counter stays at the last number meanwhile.
namespace send_data {
inline constexpr int kCommand = 100;
inline constexpr int kLines = 200;
inline constexpr int kHold = 300;
}  // namespace send_data

// The ZUN-9's firmware reset: "DU" at the first tick, ready once this many have passed and the
// command has left the program (also the bar's full scale).
namespace small_reset {
inline constexpr int kReady = 300;
}  // namespace small_reset

// The ZUN-48's firmware update: the image loads, "DU" goes out, the image's first line alone,
// then the rest under the caution (also the bar's full scale until then).
namespace firmware {
inline constexpr int kLoadImage = 10;
inline constexpr int kCommand = 100;
inline constexpr int kFirstLine = 500;
inline constexpr int kLines = 1200;
}  // namespace firmware

// The device's start-up after a firmware update (70 s; also the bar's full scale).
namespace wait_init {
inline constexpr int kDone = 7000;
}  // namespace wait_init

// The data update: the link opens, "DE" goes out, then the lines; the counter stays at the
// last number meanwhile.
namespace data_update {
inline constexpr int kOpenLink = 20;
inline constexpr int kCommand = 50;
inline constexpr int kLines = 100;
inline constexpr int kHold = 200;
}  // namespace data_update

// Idle, and the wait for a device that went away: the link or the port is looked at once a
// second.
inline constexpr int kGoneCheck = 100;

// A device that still sends is waited out until its line has been quiet this long (2 s), but
// not for ever: a line still busy after this many ticks of waiting never goes quiet. In the
// search about one cycle (4 s); before a request or a sending, where the program's own
// abandoned reception is what the device still sends, the longest dump (5800 lines, about
// 156 s at the line rate) and some. The status bar's note is renewed once a second meanwhile.
inline constexpr int kQuiet = 200;
inline constexpr int kSearchQuietLimit = search::kReadLarge;
inline constexpr int kTransferQuietLimit = 18000;
inline constexpr int kStillSendingNote = 100;

// A device may hold the program's output back this long (60 s) before a procedure gives up.
inline constexpr int kOutputStall = 6000;

}  // namespace ticks

// What a reception brought, by the request that started it: the backups' kinds.
enum class BackupKind { All, Temperaments, Adjustment, Instrument, Unasked };

struct Procedures {
    // A state's work for one tick; false ends the tick at once (the sending block is skipped).
    using Handler = bool (CNOVIKView::*)();

    struct State {
        int code;
        Handler handler;
        // A procedure with the device: the buffer belongs to it (File Open, Save and Save As
        // wait).
        bool transfer;
        // It switches the line-sending block on and off.
        bool ownsSending;
        // It begins by writing to the device: an abandoned reception is waited out first.
        bool startsByWriting;
        // Interrupted, it leaves the device's tuning set defective: the machine is kept from
        // sleeping, and closing the window or File New asks first. The ZUN-9's firmware reset
        // is over in three seconds and needs no guard.
        bool guarded;
    };

    // One row per state code, in the order of the codes.
    // clang-format off
    static constexpr State kStates[] = {
        // code               handler                               trans  owns   writes guarded
        {ST_READY,            &CNOVIKView::OnStateReady,            false, false, false, false},
        {ST_RECEIVED,         &CNOVIKView::OnStateReceived,         false, false, false, false},
        {ST_RECEIVED_TIMEOUT, &CNOVIKView::OnStateReceivedTimeout,  false, false, false, false},
        {ST_SEARCH,           &CNOVIKView::OnStateSearch,           false, false, false, false},
        {ST_RECEIVING,        &CNOVIKView::OnStateReceiving,        true,  false, false, false},
        {ST_REQ_ADJUSTMENT,   &CNOVIKView::OnStateRequest,          true,  false, false, false},
        {ST_REQ_INSTRUMENT,   &CNOVIKView::OnStateRequest,          true,  false, false, false},
        {ST_REQ_TEMPERAMENTS, &CNOVIKView::OnStateRequest,          true,  false, false, false},
        {ST_WAIT_DATA,        &CNOVIKView::OnStateRequest,          true,  false, false, false},
        {ST_REQ_ALL_DATA,     &CNOVIKView::OnStateRequest,          true,  false, false, false},
        {ST_SMALL_RESET,      &CNOVIKView::OnStateSmallReset,       true,  false, true,  false},
        {ST_FW_UPDATE,        &CNOVIKView::OnStateFirmwareUpdate,   true,  true,  true,  true},
        {ST_WAIT_INIT,        &CNOVIKView::OnStateWaitInit,         true,  false, false, true},
        {ST_DATA_UPDATE,      &CNOVIKView::OnStateDataUpdate,       true,  true,  true,  true},
        {ST_RESET,            &CNOVIKView::OnStateReset,            false, false, false, false},
        {ST_SEND_DATA,        &CNOVIKView::OnStateSendData,         true,  true,  true,  true},
        {ST_NO_DATA,          &CNOVIKView::OnStateNoData,           false, false, false, false},
        {ST_IDLE,             &CNOVIKView::OnStateIdle,             false, false, false, false},
    };
    // clang-format on

    struct Request {
        int state;         // the state code that sends the query
        unsigned command;  // the command that starts it
        // The query sent at ticks::request::kQuery; nullptr: wait for what the device sends
        // of its own accord.
        const char* query;
        // The kind's name: in a backup's name, and novik-cli's `get` word for it.
        const char* name;
        // novik-cli fetches it with `get` (WAIT FOR DATA has a subcommand of its own).
        bool get;
        BackupKind backup;
        int smallScale;  // the progress bar's full scale for a ZUN-9 ...
        int largeScale;  // ... and for a ZUN-48
    };

    // One row per request, in the order novik-cli lists its `get` words.
    static constexpr Request kRequests[] = {
        // state, command, query, name, get, backup kind, scales (ZUN-9, ZUN-48)
        {ST_REQ_ALL_DATA, res::ID_GET_DATA, "DA", "all", true, BackupKind::All, 2740, 5800},
        {ST_REQ_TEMPERAMENTS, res::ID_TEMPERAMENTS, "DT", "temperaments", true,
         BackupKind::Temperaments, 550, 600},
        {ST_REQ_ADJUSTMENT, res::ID_ADJUSTMENT, "DD", "adjustment", true, BackupKind::Adjustment,
         12, 155},
        {ST_REQ_INSTRUMENT, res::ID_INSTRUMENT, "DS", "instrument", true, BackupKind::Instrument,
         33, 33},
        {ST_WAIT_DATA, res::ID_WAIT_FOR_DATA, nullptr, "unasked", false, BackupKind::Unasked, 5800,
         5800},
    };

    // The row of a state code; nullptr for a code outside the table (no procedure).
    static constexpr const State* StateRow(int code) {
        return code >= 0 && code < static_cast<int>(std::size(kStates)) ? &kStates[code] : nullptr;
    }
    // The row of the request a state code sends, a command starts, or novik-cli's `get` word
    // names; nullptr when there is none.
    static constexpr const Request* RequestOfState(int state) {
        for (const Request& r : kRequests)
            if (r.state == state) return &r;
        return nullptr;
    }
    static constexpr const Request* RequestOfCommand(unsigned command) {
        for (const Request& r : kRequests)
            if (r.command == command) return &r;
        return nullptr;
    }
    static constexpr const Request* RequestOfWord(std::string_view word) {
        for (const Request& r : kRequests)
            if (r.get && word == r.name) return &r;
        return nullptr;
    }
};

inline constexpr int kStateCount = static_cast<int>(std::size(Procedures::kStates));

// Every state code has its row, at its own index.
static_assert([] {
    for (int i = 0; i < kStateCount; ++i)
        if (Procedures::kStates[i].code != i) return false;
    return true;
}());

// Which procedures are guarded while they run: one rule for both programs.
inline bool MustNotBeInterrupted(int state) {
    const Procedures::State* row = Procedures::StateRow(state);
    return row != nullptr && row->guarded;
}
