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

// The run's output places, where the console's control handler reaches them
// (it runs on a thread of its own): each one's folder and, while there is
// one, its temporary's full name. `guard` keeps that handler waiting while a
// temporary is created, put in place or removed, so that the records never
// disagree with the folders. A record is known by its slot and the
// generation it was taken in, so that one let go of by the clean-up and
// taken again is never let go of twice.
CRITICAL_SECTION guard;
bool guard_ready = false;
constexpr size_t longest_name = 32768; // the system's own bound

struct PendingOutput {
    bool held = false;
    unsigned generation = 0;
    std::wstring folder;
    std::wstring temporary; // empty when there is none
};
PendingOutput pending_outputs[max_pending_outputs];

constexpr intptr_t slots = max_pending_outputs;

// The record `record` stands for, or null when it was let go of.
PendingOutput* pending_of(intptr_t record)
{
    if (record < 0)
        return nullptr;
    PendingOutput& p = pending_outputs[record % slots];
    return p.held && p.generation == static_cast<unsigned>(record / slots) ? &p : nullptr;
}

// Removes the record's temporary: gone at once, or when the last handle on
// it is closed (it was opened to be removed while open).
void remove_temporary(PendingOutput& p)
{
    if (!p.temporary.empty())
        DeleteFileW(p.temporary.c_str());
    p.temporary.clear();
}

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
// system shutting down: the temporaries go, then the run ends with the
// status of a run stopped by Ctrl+C (not every console host gives it one
// when left to itself).
BOOL WINAPI on_console_control(DWORD)
{
    remove_pending_temporary();
    ExitProcess(STATUS_CONTROL_C_EXIT);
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
    const bool device = GetFileType(handle) == FILE_TYPE_CHAR;
    place.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (place.fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    // NUL takes a second pass from its start; a console or a pipe does not.
    place.rewindable = device && SetFilePointer(handle, 0, nullptr, FILE_CURRENT) == 0;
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
    // A component longer than the file systems take, refused as opening it
    // would be, before anything is made.
    if (widen(place.base).size() > 255)
        return ENAMETOOLONG;
    const std::wstring folder = widen(folder_of(path));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return errno_of(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    Guarded held;
    int slot = 0;
    while (slot < max_pending_outputs && pending_outputs[slot].held)
        ++slot;
    if (slot == max_pending_outputs)
        return EMFILE;
    PendingOutput& p = pending_outputs[slot];
    p.held = true;
    ++p.generation;
    p.folder = folder;
    p.temporary.clear();
    place.folder = slot;
    place.record = slot + slots * intptr_t(p.generation);
    return 0;
}

void release_output_place(OutputPlace& place)
{
    Guarded held;
    if (PendingOutput* p = pending_of(place.record)) {
        remove_temporary(*p);
        p->held = false;
    }
    place.folder = -1;
    place.record = -1;
}

int create_output_temporary(const OutputPlace& place, OutputTemporary& temporary)
{
    temporary = OutputTemporary();
    PendingOutput* pending = pending_of(place.record);
    if (pending == nullptr)
        return EBADF;
    const std::string stem = "." + cut_name(place.base, 200) + ".";
    std::string name = stem + "XXXXXX";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(&name[stem.size()]);
        const std::wstring full = joined(pending->folder, widen(name));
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
        temporary.kept = place.record;
        pending->temporary = full;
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
        PendingOutput* pending = pending_of(temporary.kept);
        if (pending == nullptr || pending->temporary.empty())
            return EBADF;
        // Over the file there in one step, the change itself written
        // through to the disk before the call returns. A program that has
        // the file open without letting it go (a chart plotter showing it)
        // makes that a sharing violation: the file stays as it was.
        const std::wstring target = joined(pending->folder, widen(place.base));
        if (MoveFileExW(pending->temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            error = replacement_error(GetLastError(), target);
            DeleteFileW(pending->temporary.c_str());
        }
        pending->temporary.clear();
    }
    temporary.name.clear();
    temporary.kept = -1;
    return error;
}

void discard_output_temporary(OutputTemporary& temporary)
{
    if (temporary.fd >= 0)
        _close(temporary.fd);
    temporary.fd = -1;
    Guarded held;
    if (PendingOutput* pending = pending_of(temporary.kept))
        remove_temporary(*pending);
    temporary.kept = -1;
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

int cut_regular_file(int fd, uint64_t size)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    return _chsize_s(fd, static_cast<__int64>(size)) == 0 ? 0 : errno;
}

int empty_regular_file(int fd)
{
    return cut_regular_file(fd, 0);
}

void silence_output_descriptor(int fd)
{
    const int null = _open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (null >= 0 && null != fd) {
        _dup2(null, fd);
        _close(null);
    }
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
    for (PendingOutput& p : pending_outputs) {
        remove_temporary(p);
        p.held = false;
    }
}
