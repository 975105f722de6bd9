#include "platform/folder.h"

#include <cerrno>
#include <windows.h>

#include "platform/windows/wide.h"

namespace {

// 0 when `name` is a folder, ENOTDIR when it is something else, or the
// error that finding it gave.
int folder_state(const std::wstring& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return errno_of(GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

} // namespace

int make_folder(const std::string& name)
{
    const std::wstring wide = widen(name);
    const int state = folder_state(wide);
    if (state != ENOENT)
        return state;
    if (CreateDirectoryW(wide.c_str(), nullptr) != 0)
        return 0;
    const DWORD error = GetLastError();
    // Made meanwhile, by another run, or something else made there.
    if (error == ERROR_ALREADY_EXISTS)
        return folder_state(wide) == 0 ? 0 : ENOTDIR;
    return errno_of(error);
}
