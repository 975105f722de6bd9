// The one failure path of a run, and printf-style text formatting.
#pragma once

#include <string>

// Writes `message` (one or more lines, each ending in '\n') to standard error
// and ends the process with status 1. Nothing is closed or removed; buffered
// output already handed to stdio is flushed as the process exits.
[[noreturn]] void fail(const std::string& message);

// printf into a std::string.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
