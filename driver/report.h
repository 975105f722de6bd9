// The one failure path of a run, and printf-style text formatting.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>

// The compiler's checks of a printf-style call, for the printf the program
// has: on Windows mingw-w64's own, which is C99's as glibc's is.
#ifdef __MINGW_PRINTF_FORMAT
#define MORVALEN_PRINTF(string, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string, first)))
#else
#define MORVALEN_PRINTF(string, first) __attribute__((format(printf, string, first)))
#endif

// Writes `message` (one or more lines, each ending in '\n') to standard error
// and ends the process with status 1. Nothing is closed or removed; buffered
// output already handed to stdio is flushed as the process exits.
[[noreturn]] void fail(const std::string& message);

// Replaces what fail() does (for harnesses that run many conversions in one
// process); a handler that returns lets fail() go on to report and exit.
// Returns the previous handler; null restores the default.
using FailureHandler = void (*)(const std::string& message);
FailureHandler set_failure_handler(FailureHandler handler);

// Lines that fail() writes after its message until the note is replaced:
// warnings that may explain a failure. Empty for none.
void set_failure_note(const std::string& note);

// Writes `message` (lines beginning "WARNING - ", continuations with a tab,
// each ending in '\n') to standard error; the run goes on.
void warn(const std::string& message);

// The first line of `--version` ("morvalen 0.2"), with the licence after it.
std::string version_text(const char* program);

// A file name as one word of a shell command: in single quotes, each ' in it
// as '\'', and after ./ when it would read as an option.
std::string shell_file_name(const std::string& name);

// printf into a std::string.
std::string format_text(const char* fmt, ...) MORVALEN_PRINTF(1, 2);

// A zeroed array of `count` elements (left uncleared when `cleared` is
// false: the pages of a large one are then touched only as far as it is
// used), or the run ends with "mem malloc".
template <class T>
std::unique_ptr<T[]> allocate_buffer(size_t count, bool cleared = true)
{
    T* p = cleared ? new (std::nothrow) T[count]() : new (std::nothrow) T[count];
    if (p == nullptr)
        fail("ERROR - mem malloc\n");
    return std::unique_ptr<T[]>(p);
}
