// File names split as the system splits them: on Windows '\\' is a
// separator as well as '/', and a name may begin with a drive ("C:") or a
// share ("\\\\server\\share\\").
#pragma once

#include <cstddef>
#include <string>

// Where the name's last component begins: 0 for a name without a folder.
size_t last_component(const std::string& name);

// The folder part of a file name: "." for a name without one, the root
// ("/", "C:\\", "\\\\server\\share\\") for a name at a root, "C:" for a name
// relative to a drive's own current folder.
std::string folder_of(const std::string& name);
