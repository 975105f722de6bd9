// Where the running program is: the folder its own libraries are looked for
// from (beside it in a build folder, in the folder they are installed into
// once installed).
#pragma once

#include <string>

// The folder of the running program's file, without a trailing separator;
// empty when it cannot be told.
std::string program_folder();
