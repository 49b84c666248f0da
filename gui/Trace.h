// Test hook: with NOVIK_TRACE set in the environment the window program writes one line to
// stderr for each thing a test waits for. Each line starts with "novik: " and one word:
//   view X Y W H           the view's client area on the screen, once it is shown
//   toolbar X Y W H [overflow]
//                          the toolbar's place on the screen, whenever it changes; "overflow"
//                          while its overflow button shows (at its right end)
//   tool ID X Y W H        a toolbar button's place on the screen (after each view line)
//   first-tick MS          the first tick of the view's timer, MS after start
//   tick-waits             a due tick waits for the device (a line, or the port's silence that
//                          ends a read) while the window goes on; once each such wait begins
//                          (in the search before each answer is read, in a reception about
//                          once a line)
//   tools ID=0|1 ...       the toolbar's enabled states, whenever one changes
//   status TEXT            the view's status line, whenever it changes
//   label TEXT             the device label, whenever it changes
//   message TEXT           a message box opens (line breaks shown as \n)
//   message-closed         it closed
//   dialog ID              dialog ID opens; dialog-closed when it closes
//   port TEXT              the status bar's port text in full, whenever it changes
//   pane I X Y W H whole|cut TEXT
//                          status bar pane I on the screen, its text and whether the bar had to
//                          cut it to fit; all panes, whenever one of them changes
//   status-tip TEXT        the status bar's tooltip changes (empty: none)
//   command ID             command ID runs (from a menu, a button or a key), as enabled
//   close-kept             a close request came while a box or dialog was open; it is acted
//                          on when that closes
//   recent PATH            the recent file PATH is opened from the File menu
//   exit                   the program leaves its main loop
// Without NOVIK_TRACE nothing is written.
//
// Test hook: NOVIK_TEST_COMMAND=<id> runs command <id> once, as its menu item would, as soon as
// it is enabled (for a session that takes no input, such as a headless weston).
//
// Benchmark hook: NOVIK_TICK_REPORT=<seconds> prints when the first tick came and how many ticks
// the timer delivered per second over that many seconds after it, then closes the window.
#pragma once

#include <string_view>

namespace trace {
bool Enabled();
void Line(std::string_view text);
// The program's start, for the first-tick line; MarkStart is called first thing in main.
void MarkStart();
long long MillisSinceStart();
}  // namespace trace
