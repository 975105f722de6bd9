#include "platform/output_temporary.h"

#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/windows/wide.h"

namespace {

// The run's temporary, where the console's control handler reaches it (it
// runs on a thread of its own); `guard` keeps that handler waiting while
// the temporary is created, put in place or removed, so that the record of
// it never disagrees with the folder.
CRITICAL_SECTION guard;
bool guard_ready = false;
constexpr size_t longest_name = 32768; // the system's own bound
wchar_t pending_path[longest_name];
bool have_pending = false;

// The folder of the run's output place, and the file there the temporary
// is put in place of.
std::wstring place_folder;

struct Guarded {
    Guarded()
    {
        if (guard_ready)
            EnterCriticalSection(&guard);
    }
    ~Guarded()
    {
        if (guard_ready)
            LeaveCriticalSection(&guard);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
};

// Ctrl+C, Ctrl+Break, the console closed, the user logging off or the
// system shutting down: the temporary goes, then the system's own handling
// ends the run.
BOOL WINAPI on_console_control(DWORD)
{
    remove_pending_temporary();
    return FALSE;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring joined(const std::wstring& folder, const std::wstring& base)
{
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':')
        return folder + base;
    return folder + L"\\" + base;
}

// `base` cut to `bytes` at most, on a character's first byte.
std::string cut_name(const std::string& base, size_t bytes)
{
    if (base.size() <= bytes)
        return base;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xc0) == 0x80)
        --end;
    return base.substr(0, end);
}

// Six characters for a temporary's name: the process, the clock and a count
// stirred together (CREATE_NEW refuses a name that is taken).
void fill_random(char* at)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    LARGE_INTEGER clock {};
    QueryPerformanceCounter(&clock);
    unsigned long long seed = static_cast<unsigned long long>(clock.QuadPart) * 6364136223846793005ull +
                              GetCurrentProcessId() * 2654435761ull + ++counter * 40503ull;
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 29;
        seed *= 0xbf58476d1ce4e5b9ull;
        at[i] = letters[(seed >> 32) % (sizeof letters - 1)];
    }
}

// Opens what `wide` names to write it in place: a device (NUL, CON) or a
// pipe.
int open_in_place(const std::wstring& wide, OutputPlace& place)
{
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return errno_of(GetLastError());
    place.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (place.fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    return 0;
}

// The error of a replacement that failed: EBUSY when a program has the file
// open without letting it be replaced (the system says "access denied" for
// that as often as "sharing violation": the file is asked for once more,
// to be deleted, to tell which).
int replacement_error(DWORD error, const std::wstring& target)
{
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return errno_of(error);
    const HANDLE handle = CreateFileW(target.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return errno_of(error);
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : errno_of(error);
}

} // namespace

int find_output_place(const std::string& name, int input_fd, OutputPlace& place)
{
    release_output_place(place);
    place = OutputPlace();
    if (name.empty() || last_component(name) == name.size())
        return EISDIR;
    const std::wstring wide = widen(name);
    std::string path = name;
    // Its attributes only: no program's hold on the file stands in the way.
    const HANDLE probe = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        BY_HANDLE_FILE_INFORMATION info {};
        const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) != 0;
        // A symbolic link is followed: the file it leads to is replaced.
        const DWORD own = GetFileAttributesW(wide.c_str());
        if (known && own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            static wchar_t final_path[longest_name];
            const DWORD length = GetFinalPathNameByHandleW(probe, final_path, longest_name, FILE_NAME_NORMALIZED);
            if (length > 0 && length < longest_name)
                path = narrow(std::wstring(final_path, length));
        }
        CloseHandle(probe);
        if (type != FILE_TYPE_DISK) {
            // Written through, never replaced.
            place.in_place = true;
            place.exists = true;
            place.path = name;
            return open_in_place(wide, place);
        }
        if (!known)
            return EIO;
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return EISDIR;
        place.exists = true;
        place.is_input = names_same_file(name, input_fd);
        // Refused as opening it to write would be.
        if (!place.is_input && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return EACCES;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return errno_of(GetLastError());
    }
    place.path = path;
    place.base = path.substr(last_component(path));
    const std::wstring folder = widen(folder_of(path));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return errno_of(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    remove_pending_temporary();
    place_folder = folder;
    place.folder = 0;
    return 0;
}

void release_output_place(OutputPlace& place)
{
    place.folder = -1;
}

int create_output_temporary(const OutputPlace& place, OutputTemporary& temporary)
{
    temporary = OutputTemporary();
    const std::string stem = "." + cut_name(place.base, 200) + ".";
    std::string name = stem + "XXXXXX";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(&name[stem.size()]);
        const std::wstring full = joined(place_folder, widen(name));
        if (full.size() >= longest_name)
            return ENAMETOOLONG;
        Guarded held;
        // Others may read it, and it may be renamed and removed while open.
        const HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return errno_of(GetLastError());
        }
        temporary.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (temporary.fd < 0) {
            CloseHandle(handle);
            DeleteFileW(full.c_str());
            return EMFILE;
        }
        temporary.name = name;
        wmemcpy(pending_path, full.c_str(), full.size() + 1);
        have_pending = true;
        return 0;
    }
    return EEXIST;
}

int commit_output_temporary(OutputPlace& place, OutputTemporary& temporary, int& sync_error)
{
    sync_error = 0;
    int error = 0;
    {
        Guarded held;
        // Over the file there in one step, the change itself written
        // through to the disk before the call returns. A program that has
        // the file open without letting it go (a chart plotter showing it)
        // makes that a sharing violation: the file stays as it was.
        const std::wstring target = joined(place_folder, widen(place.base));
        if (!have_pending) {
            error = ENOENT;
        } else if (MoveFileExW(pending_path, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
                   0) {
            error = replacement_error(GetLastError(), target);
            DeleteFileW(pending_path);
        }
        have_pending = false;
    }
    temporary.name.clear();
    return error;
}

void discard_output_temporary(OutputTemporary& temporary)
{
    if (temporary.fd >= 0)
        _close(temporary.fd);
    temporary.fd = -1;
    if (!temporary.name.empty())
        remove_pending_temporary();
    temporary.name.clear();
}

int sync_output_descriptor(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    return FlushFileBuffers(handle) != 0 ? 0 : errno_of(GetLastError());
}

int close_output_descriptor(int fd)
{
    return _close(fd) == 0 ? 0 : errno;
}

int empty_regular_file(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    return _chsize_s(fd, 0) == 0 ? 0 : errno;
}

void install_signal_cleanup()
{
    if (guard_ready)
        return;
    InitializeCriticalSection(&guard);
    guard_ready = true;
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

void remove_pending_temporary()
{
    Guarded held;
    if (have_pending) {
        // Gone at once, or when the last handle on it is closed: it was
        // opened to be removed while open.
        DeleteFileW(pending_path);
        have_pending = false;
    }
}
