#include "platform/file_identity.h"

#include <io.h>
#include <windows.h>

#include "platform/windows/wide.h"

namespace {

// The volume and the file's index on it: what tells one file from another
// whatever its name's case, its drive or relative spelling, or which of
// its hard links names it.
bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &info) != 0;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE handle_of(int fd)
{
    return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

} // namespace

bool same_file(int fd, int other_fd)
{
    BY_HANDLE_FILE_INFORMATION a {};
    BY_HANDLE_FILE_INFORMATION b {};
    return identity_of(handle_of(fd), a) && identity_of(handle_of(other_fd), b) && same_identity(a, b);
}

bool names_same_file(const std::string& name, int fd)
{
    BY_HANDLE_FILE_INFORMATION b {};
    if (!identity_of(handle_of(fd), b))
        return false;
    // Opened to read its attributes only, so that no program's hold on the
    // file stands in the way.
    const HANDLE handle = CreateFileW(widen(name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION a {};
    const bool same = identity_of(handle, a) && same_identity(a, b);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return same;
}
