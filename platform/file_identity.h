// Whether two names or descriptors are the very same file.
#pragma once

#include <string>

// True when both descriptors are open on one file, whatever the names or
// links they were opened by: the same device and inode, or on Windows the
// same volume and file index (so that a name in another case, a drive path,
// a relative path or a hard link are all the one file). False when either
// cannot be examined.
bool same_file(int fd, int other_fd);

// True when `name`, with its links followed, is the file `fd` has open. False
// when `name` does not exist.
bool names_same_file(const std::string& name, int fd);
