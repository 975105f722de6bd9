/*
 * Loads a library from the first of two folders where that succeeds, then looks a symbol up in it;
 * a failure of either step comes back as null with a message in `error`.
 */
#include "platform/program_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

// The folder of the running program, from /proc; empty where there is none.
std::string program_folder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    const std::string name(path, static_cast<size_t>(n));
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

} // namespace

void* program_library_symbol(const std::string& file, const std::string& installed, const char* symbol,
                             std::string& error)
{
    void* library = nullptr;
    const std::string here = program_folder();
    if (here.empty()) {
        error = "the program's folder cannot be told";
        return nullptr;
    }
    // With `here` as "/opt/bin" and `installed` as "../lib/x", the second try is in
    // "/opt/bin/../lib/x".
    for (const std::string& folder : {here, here + "/" + installed}) {
        // The slash in the name makes dlopen take it as a path and skip its search folders;
        // RTLD_NOW makes unresolved functions fail here, not at their first call.
        library = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr)
            break;
        // dlerror clears its message once read, so it is called once and kept.
        const char* reason = dlerror();
        // The first folder's reason, unless it merely has no such file.
        if (error.empty() || error.find("No such file") != std::string::npos)
            error = reason != nullptr ? reason : "cannot be loaded";
    }
    if (library == nullptr)
        return nullptr;
    void* address = dlsym(library, symbol);
    if (address == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : std::string(symbol) + ": no such symbol";
    }
    return address;
}
