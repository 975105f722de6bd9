// Loading a library of the program's own (one that brings large libraries
// with it, loaded only by the runs that need it): looked for beside the
// running program, as in a build folder, then in the folder it is installed
// into, named from the program's folder (wherever the whole is installed).
#pragma once

#include <string>

// The address of `symbol` in library `file`, beside the program or in the
// folder `installed` names from the program's ("../lib/morvalen"); null,
// with the loader's reason in `error`, when neither loads or the symbol is
// not there. The library stays loaded.
void* program_library_symbol(const std::string& file, const std::string& installed, const char* symbol,
                             std::string& error);
