// Writing a set of charts from one map in one pass over its rows.
#pragma once

#include "set/set_command_line.h"

// Reads the map's corners (typed, or its GeoTIFF's), plans the set, and
// writes every chart of it into the folder, made if missing; any failure
// ends the run through fail(), removing the charts not yet complete.
void make_set(const SetCommandLine& line);
