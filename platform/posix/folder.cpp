#include "platform/folder.h"

#include <cerrno>
#include <sys/stat.h>

int make_folder(const std::string& name)
{
    struct stat st {};
    if (stat(name.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (mkdir(name.c_str(), 0777) == 0)
        return 0;
    const int error = errno;
    // Made meanwhile, by another run, or something else made there.
    if (error == EEXIST)
        return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}
