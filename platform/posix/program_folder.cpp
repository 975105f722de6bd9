/*
 * Finds the running program's folder by cutting the target of its /proc/self/exe link at the last
 * slash.
 */
#include "platform/program_folder.h"

#include <limits.h>
#include <unistd.h>

std::string program_folder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    // readlink adds no terminating null, so the length comes from n.
    const std::string name(path, static_cast<size_t>(n));
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}
