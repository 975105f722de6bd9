// morvalen-set's command line: the map, its corners when it has none of its
// own, the folder the charts go to, and the options.
#pragma once

#include <cstdint>
#include <string>

#include "driver/command_line.h"
#include "set/reduction.h"
#include "set/set_plan.h"

struct SetCommandLine {
    std::string inputname;
    std::string folder;
    ChartCorners corners;
    bool cornersgiven = false; // otherwise read from the GeoTIFF
    uint32_t sheet = default_sheet; // --sheet N: sheet size, pixels a side
    Reduction reduction = Reduction::priority; // --nearest
    bool night = false; // --night
    // --background N: the palette entry outside the map's coverage, which
    // the charts' PLY/ outlines leave out; -1 for entry 0 where the map
    // has pixels of it. --no-outline: the charts' four corners.
    int background = -1;
    bool outline = true;
};

// The usage text, byte for byte as printed.
std::string set_usage_text();

// What `morvalen-set --help` prints on standard output.
std::string set_help_text();

// Reads argv; prints the usage text and ends the run when it can't be used.
// --help or --version as the only argument prints the help or the version
// and ends the run.
SetCommandLine read_set_command_line(int argc, const char* const* argv);
