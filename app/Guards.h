// Which procedures are guarded while they run: the machine is kept from sleeping, and closing
// the window asks first. One rule for both programs.
#pragma once

#include "NOVIKDoc.h"

// PUT DATA, the firmware update with the device's start-up wait that follows it, and the data
// update: interrupted, they leave the device's tuning set defective. The reset of the ZUN-9's
// firmware is over in three seconds and needs no guard.
inline bool MustNotBeInterrupted(int state) {
    return state == ST_SEND_DATA || state == ST_FW_UPDATE || state == ST_WAIT_INIT ||
           state == ST_DATA_UPDATE;
}
