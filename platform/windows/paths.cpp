#include "platform/paths.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Where the folders of `name` begin: after a drive ("C:"), or after a
// share's server and share name ("\\server\share").
size_t root_length(const std::string& name)
{
    // "\\?\" and "\\.\", the system's own namespaces: a drive, a share
    // ("\\?\UNC\server\share") or a device ("\\.\NUL") after them.
    if (name.size() >= 4 && is_separator(name[0]) && is_separator(name[1]) && (name[2] == '?' || name[2] == '.') &&
        is_separator(name[3])) {
        const std::string rest = name.substr(4);
        if (rest.size() >= 4 && rest.compare(0, 3, "UNC") == 0 && is_separator(rest[3]))
            // Where "\\server\share" has its root, six characters on:
            // "\\?\UNC\" stands where "\\" does.
            return root_length("\\\\" + rest.substr(4)) + 6;
        if (rest.size() >= 2 && rest[1] == ':')
            return 6;
        return 4;
    }
    if (name.size() >= 2 && name[1] == ':')
        return 2;
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        size_t at = 2;
        for (int part = 0; part < 2 && at < name.size(); ++part) {
            while (at < name.size() && !is_separator(name[at]))
                ++at;
            if (part == 0 && at < name.size())
                ++at;
        }
        return at;
    }
    return 0;
}

} // namespace

size_t last_component(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    const size_t root = root_length(name);
    if (slash == std::string::npos || slash < root)
        return root;
    return slash + 1;
}

std::string folder_of(const std::string& name)
{
    const size_t root = root_length(name);
    const size_t start = last_component(name);
    if (start == 0)
        return ".";
    if (start == root) // "C:name": the drive's own current folder
        return name.substr(0, root);
    const size_t slash = start - 1;
    // The separator after the root is the root's own.
    if (slash == root)
        return name.substr(0, root + 1);
    return name.substr(0, slash);
}
