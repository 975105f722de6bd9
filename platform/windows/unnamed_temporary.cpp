#include "platform/unnamed_temporary.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/wide.h"

int open_unnamed_temporary(const std::string& folder)
{
    // A name of its own, gone with the last handle: the system deletes the
    // file when the run closes it or ends, however it ends.
    const std::wstring base = widen(folder) + L"\\.morvalen-runs.";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = base + std::to_wstring(GetCurrentProcessId()) + L"." +
                                  std::to_wstring(GetTickCount() + attempt * 7919u);
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
            if (fd < 0)
                CloseHandle(handle);
            return fd;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return -1;
    }
    return -1;
}
