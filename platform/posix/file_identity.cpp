/*
 * Takes device and inode from one stat call, by descriptor or by name.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace {

FileIdentity identity(const struct stat& st)
{
    FileIdentity id;
    id.known = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    return id;
}

} // namespace

FileIdentity identity_of(int fd)
{
    struct stat st {};
    // A negative or unexaminable descriptor stays unknown, which matches nothing, not even itself.
    return fd >= 0 && fstat(fd, &st) == 0 ? identity(st) : FileIdentity();
}

FileIdentity identity_of(const std::string& name)
{
    struct stat st {};
    return stat(name.c_str(), &st) == 0 ? identity(st) : FileIdentity();
}
