// Whether two names or descriptors are the very same file.
#pragma once

#include <cstdint>
#include <string>

// What tells a file from every other, kept to be compared later: its device
// and inode, or on Windows its volume and file index. `known` is false for
// a file that could not be examined, which is no file's identity.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t file = 0;
};

FileIdentity identity_of(int fd);
// `name` with its links followed; unknown when it does not exist.
FileIdentity identity_of(const std::string& name);

// Both known, and one file.
bool same_identity(const FileIdentity& a, const FileIdentity& b);

// True when both descriptors are open on one file, whatever the names or
// links they were opened by: the same device and inode, or on Windows the
// same volume and file index (so that a name in another case, a drive path,
// a relative path or a hard link are all the one file). False when either
// cannot be examined.
bool same_file(int fd, int other_fd);

// True when `name`, with its links followed, is the file `fd` has open. False
// when `name` does not exist.
bool names_same_file(const std::string& name, int fd);
