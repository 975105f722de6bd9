#include "platform/file_identity.h"

#include <io.h>
#include <windows.h>

#include "platform/windows/wide.h"

namespace {

// The volume and the file's index on it: what tells one file from another
// whatever its name's case, its drive or relative spelling, or which of
// its hard links names it.
FileIdentity identity(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    FileIdentity id;
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &info) != 0) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        id.file = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    return id;
}

} // namespace

FileIdentity identity_of(int fd)
{
    return fd >= 0 ? identity(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) : FileIdentity();
}

FileIdentity identity_of(const std::string& name)
{
    // Opened to read its attributes only, so that no program's hold on the
    // file stands in the way.
    const HANDLE handle = CreateFileW(widen(name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FileIdentity id = identity(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return id;
}
