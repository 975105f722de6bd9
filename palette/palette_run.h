// The run of morvalen-palette: its command line and its passes over the image.
#pragma once

#include <array>
#include <string>

#include "palette/colour_table.h"
#include "palette/palette_output.h"
#include "palette/source_image.h"

struct PaletteOptions {
    std::string inputname;
    std::string outputname;
    unsigned colours = max_output_colours; // 2 to 127
    bool dither = false;
    // What transparent and no-data pixels become.
    std::array<uint8_t, 3> background{255, 255, 255};
};

// Everything a run holds open, so that a caller that regains control after
// a failure can release it (release_palette_run).
struct PaletteRun {
    SourceImage image;
    ColourPlan plan;
    PaletteOutput output;
    RunRecord record;
};

// The text of --help.
std::string palette_help_text();

// Reads argv. --help and --version print on standard output and end the run
// with status 0; a command line that cannot be used ends it with status 1.
PaletteOptions read_palette_command_line(int argc, const char* const* argv);

// Writes the output in one reading of the input while its colours can be kept
// as they are met; otherwise counts them, settles the palette, and writes the
// output again from the runs kept while counting (or by decoding the input
// again).
void make_palette_tiff(const PaletteOptions& options, PaletteRun& run);

// Closes and frees what `run` holds and removes its temporary file.
void release_palette_run(PaletteRun& run);
