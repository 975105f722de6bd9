/*
 * Loads a library from the program's own folder, or from a subfolder of it, and looks up one
 * symbol there. The full path is given to the loader, so a bare file name is not searched for
 * elsewhere. Failure returns null with a reason in error.
 */
#include "platform/program_library.h"

#include <windows.h>

namespace {

// The folder of the running program; empty when it cannot be told.
std::string program_folder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A count equal to the buffer size means the path was cut, which is treated as unknown.
    if (n == 0 || n == MAX_PATH)
        return std::string();
    const std::string name(path, n);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string last_error_text()
{
    char text[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(),
                                   0, text, sizeof text, nullptr);
    std::string reason(text, n);
    // System messages end in a line break, which would split the caller's report.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    return reason.empty() ? std::string("cannot be loaded") : reason;
}

} // namespace

void* program_library_symbol(const std::string& file, const std::string& installed, const char* symbol,
                             std::string& error)
{
    HMODULE library = nullptr;
    const std::string here = program_folder();
    if (here.empty()) {
        error = "the program's folder cannot be told";
        return nullptr;
    }
    for (const std::string& folder : {here, here + "\\" + installed}) {
        library = LoadLibraryA((folder + "\\" + file).c_str());
        if (library != nullptr)
            break;
        // The first reason is kept; a failure in the second folder does not replace it.
        if (error.empty())
            error = last_error_text();
    }
    if (library == nullptr)
        return nullptr;
    void* address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
    if (address == nullptr)
        error = std::string(symbol) + ": " + last_error_text();
    // The library stays loaded, since the address points into it.
    return address;
}
