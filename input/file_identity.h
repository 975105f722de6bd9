// Whether two names or handles are the very same file.
#pragma once

#include <string>

// True when both descriptors are open on one file: the same device and inode,
// whatever the names or links they were opened by. False when either cannot
// be examined.
bool same_file(int fd, int other_fd);

// True when `name`, with its links followed, is the file `fd` has open. False
// when `name` does not exist.
bool names_same_file(const std::string& name, int fd);
