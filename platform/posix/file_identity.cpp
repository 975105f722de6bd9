#include "platform/file_identity.h"

#include <sys/stat.h>

namespace {

bool same_identity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool same_file(int fd, int other_fd)
{
    struct stat a {};
    struct stat b {};
    return fd >= 0 && other_fd >= 0 && fstat(fd, &a) == 0 && fstat(other_fd, &b) == 0 && same_identity(a, b);
}

bool names_same_file(const std::string& name, int fd)
{
    struct stat a {};
    struct stat b {};
    return fd >= 0 && stat(name.c_str(), &a) == 0 && fstat(fd, &b) == 0 && same_identity(a, b);
}
