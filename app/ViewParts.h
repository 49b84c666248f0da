// What the files of the view share beyond the class: the module-wide values of the view and the
// texts more than one procedure shows. For the view's own files only.
#pragma once

#include <string>

namespace view_parts {

// The text the formatted status lines are built in, the pace counter shared by the receive
// redraw and the send pacing, the port index of the last tick, and whether a tick has run since
// program start.
inline std::string s_strStatus;
inline int s_nPace = 0;
inline int s_nLastPort = 0;
inline bool s_bTicked = false;

// Why a search found nothing, for the status bar, beside the box that no tuning set was found.
inline constexpr const char* kNeverQuietNote = "the line never went quiet";

}  // namespace view_parts
