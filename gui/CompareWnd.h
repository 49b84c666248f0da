// File > Compare...'s answer: what differs between two data files, or a data file and the working
// buffer, as the device sees them, in a read-only text the user can scroll, select and copy.
#pragma once

#include <string>

class wxWindow;

// Shows `text` (the comparison's whole text) modally over parent until it is closed.
void ShowComparison(wxWindow* parent, const std::string& text);
