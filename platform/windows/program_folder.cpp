/*
 * Finds the running program's folder as UTF-8, without a trailing separator, or an empty string on
 * failure.
 */
#include "platform/program_folder.h"

#include <windows.h>

#include "platform/windows/wide.h"

std::string program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::string();
        // A result that fills the buffer was cut short, so the size doubles, 260 to 520, and the
        // call repeats.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string name = narrow(path);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}
