/*
 * Splits a path at its last slash: "a/b.txt" gives index 2 and folder "a".
 */
#include "platform/paths.h"

size_t last_component(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string folder_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at index 0 is the root itself, so "/x" gives "/".
    return slash == 0 ? "/" : name.substr(0, slash);
}
