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

// Reads the input's georeferencing before the conversion. Without corners on
// the command line, they become the file's own, or the run ends: usage text
// when the file has none (or is no TIFF), an error when its grid is not one
// the chart can use. With corners, the warning when the grid is not usable or
// the corners are more than one pixel from the file's goes into
// `line.georefwarning`, which the conversion prints once the chart is made
// (with --strict, ends the run instead), and in `line.georefnote` as it follows
// the message of a refusal; the chart is made from the corners given all the
// same. A file without corners that is not there or cannot be read is said
// as with corners typed ("Could not open"). Sets `line.filecorners` when the file has corners of its own.
void settle_corners(CommandLine& line);
