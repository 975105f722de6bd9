// Folders a run writes its outputs into.
#pragma once

#include <string>

// Makes folder `name` (mode 0777 less the umask) unless it is one already
// (a link to one counts); its parent must exist. 0 or an errno value:
// ENOTDIR when `name` is something else.
int make_folder(const std::string& name);
