// What the systems share of file identity: the comparisons.
#include "platform/file_identity.h"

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
