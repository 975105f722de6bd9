// The Windows side of the tests' helpers: scratch folders, and running a
// program with its output captured.
#include "support.h"

#include <windows.h>

#include "platform/windows/wide.h"

ScratchDir::ScratchDir()
{
    wchar_t base[MAX_PATH + 1];
    // The result is the length without the terminator, or the size needed when the buffer is too
    // small, hence both checks. The path ends in a backslash, so the name is appended directly.
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        return;
    // The counter is shared by all scratch folders of this process, and the process id keeps
    // processes running together apart. A name already taken makes CreateDirectoryW fail, and the
    // next number is tried; after 100 failures dir stays empty.
    static unsigned counter = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(base) + L"morvalen-test-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(name.c_str(), nullptr) != 0) {
            dir = narrow(name);
            return;
        }
    }
}

bool file_exists(const std::string& path)
{
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool make_hard_link(const std::string& from, const std::string& to)
{
    return CreateHardLinkW(widen(to).c_str(), widen(from).c_str(), nullptr) != 0;
}

bool make_symbolic_link(const std::string& target, const std::string& link)
{
    return CreateSymbolicLinkW(widen(link).c_str(), widen(target).c_str(), 0) != 0;
}

namespace {

// One word of a command line as the C runtime splits it again.
std::wstring quoted(const std::wstring& word)
{
    // An empty word must still be quoted, or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos)
        return word;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they are copied as they are.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    // Trailing backslashes come before the closing quote, so they are doubled to keep it from
    // being escaped.
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

HANDLE inheritable_file(const std::string& path)
{
    // The child can use the file as its standard output or error only if the handle is
    // inheritable.
    SECURITY_ATTRIBUTES inherit {};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    ScratchDir capture;
    const std::string outpath = capture.path("stdout");
    const std::string errpath = capture.path("stderr");
    std::wstring line = quoted(widen(program));
    for (const std::string& arg : args)
        line += L" " + quoted(widen(arg));

    RunResult result;
    const HANDLE out = inheritable_file(outpath);
    const HANDLE err = inheritable_file(errpath);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process {};
    const std::wstring folder = widen(cwd);
    // CreateProcessW may modify the command line, so it gets the writable buffer of line. TRUE
    // passes on the inheritable handles.
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : folder.c_str(), &startup, &process) != 0;
    // The child holds its own copies of these handles. Ours are closed on both paths, before
    // capture deletes the files.
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return result;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A crash shows up as a negative status: 0xC0000005 becomes -1073741819.
    result.status = static_cast<int>(status);
    result.out = read_text(outpath);
    result.err = read_text(errpath);
    return result;
}
