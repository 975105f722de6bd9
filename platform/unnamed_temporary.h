// A temporary file that has no name, or none left once it is closed: nothing
// of it stays after the run, however the run ends.
#pragma once

#include <string>

// Opens one in `folder` for reading and writing; -1 where the system or the
// file system makes none (the caller then does without).
int open_unnamed_temporary(const std::string& folder);
