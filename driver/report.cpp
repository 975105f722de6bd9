/*
 * Carries a run's messages to standard error, and builds text for them and for shell commands.
 * fail() hands its message to the installed handler first, which may leave by an exception. With
 * no handler, or once it returns, the message and then the note are written and the process exits
 * with status 1. Handler and note belong to the whole process and stay until replaced.
 */
#include "driver/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifndef MORVALEN_VERSION
#error "MORVALEN_VERSION is the project's version, from the build"
#endif

namespace {
FailureHandler failure_handler = nullptr;
std::string failure_note;
} // namespace

void set_failure_note(const std::string& note)
{
    failure_note = note;
}

FailureHandler set_failure_handler(FailureHandler handler)
{
    const FailureHandler previous = failure_handler;
    failure_handler = handler;
    return previous;
}

void fail(const std::string& message)
{
    if (failure_handler != nullptr)
        failure_handler(message);
    std::fputs(message.c_str(), stderr);
    std::fputs(failure_note.c_str(), stderr);
    std::exit(1);
}

void warn(const std::string& message)
{
    std::fputs(message.c_str(), stderr);
}

std::string format_text(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // The extra byte is for the terminating null, which vsnprintf counts in its limit but not
        // in its result.
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

std::string version_text(const char* program)
{
    return format_text("%s %s\n", program, MORVALEN_VERSION) +
           "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string shell_file_name(const std::string& name)
{
    std::string word = "'";
    if (!name.empty() && name[0] == '-')
        word += "./";
    for (const char c : name)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}
