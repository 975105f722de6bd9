// The run sequence of one conversion, after the command line.
#pragma once

#include "driver/command_line.h"
#include "input/palette_tiff.h"
#include "kap/kap_file.h"

// What a conversion holds open: the input until its last row is read, the
// chart file until it is complete.
struct Conversion {
    PaletteImage image;
    KapFile kap;
};

// Checks the input, creates the chart and writes it whole; any failure ends
// the run through fail(), leaving `run` as far as it got.
void convert(const CommandLine& line, Conversion& run);
