#include "driver/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}
