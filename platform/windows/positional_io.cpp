/*
 * Moves bytes to or from a given offset of a C descriptor through the Windows handle beneath it.
 * Both entry points pass at_offset a callable for their one system call. It supplies the handle,
 * byte count and offset, then turns the outcome into a byte count, or -1 with errno.
 */
#include "platform/positional_io.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

#include "platform/windows/wide.h"

namespace {

// ReadFile and WriteFile at an offset move the file's position: it is put
// back, as pread and pwrite leave it.
template <typename Transfer>
ssize_t at_offset(int fd, size_t count, uint64_t offset, Transfer transfer)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const __int64 position = _lseeki64(fd, 0, SEEK_CUR);
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // One call moves at most 1 GiB, so a larger count ends in a short transfer and the caller has
    // to continue from there.
    const DWORD wanted = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    const bool ok = transfer(handle, wanted, &done, &at);
    // Taken before the seek below, which could replace the thread's last error.
    const DWORD error = GetLastError();
    if (position >= 0)
        _lseeki64(fd, position, SEEK_SET);
    // A read starting at the end of the file fails with this code; it returns 0, as pread does.
    if (!ok && error != ERROR_HANDLE_EOF) {
        errno = errno_of(error);
        return -1;
    }
    return static_cast<ssize_t>(done);
}

} // namespace

ssize_t read_at(int fd, void* dest, size_t count, uint64_t offset)
{
    return at_offset(fd, count, offset, [dest](HANDLE handle, DWORD wanted, DWORD* done, OVERLAPPED* at) {
        return ReadFile(handle, dest, wanted, done, at) != 0;
    });
}

ssize_t write_at(int fd, const void* source, size_t count, uint64_t offset)
{
    return at_offset(fd, count, offset, [source](HANDLE handle, DWORD wanted, DWORD* done, OVERLAPPED* at) {
        return WriteFile(handle, source, wanted, done, at) != 0;
    });
}
