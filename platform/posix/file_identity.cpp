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
    return fd >= 0 && fstat(fd, &st) == 0 ? identity(st) : FileIdentity();
}

FileIdentity identity_of(const std::string& name)
{
    struct stat st {};
    return stat(name.c_str(), &st) == 0 ? identity(st) : FileIdentity();
}

bool same_identity(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

bool same_file(int fd, int other_fd)
{
    return same_identity(identity_of(fd), identity_of(other_fd));
}

bool names_same_file(const std::string& name, int fd)
{
    return same_identity(identity_of(name), identity_of(fd));
}
