// The run of morvalen-palette: its command line and its passes over the image.
#pragma once

#include <array>
#include <functional>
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
    // GDAL's no-data value is a colour like any other (--nodata none).
    bool ignorenodata = false;
    // The reading and reprojection through GDAL: the input's coordinate
    // system when it names none (--srs), the output's width (--width, 0: the
    // input's) and the resampling (--resampling, empty: by the kind of band).
    std::string srs;
    uint32_t width = 0;
    std::string resampling;
};

// Everything a run holds open, so that a caller that regains control after
// a failure can release it (release_palette_run).
struct PaletteRun {
    SourceImage image;
    ColourPlan plan;
    PaletteOutput output;
    RunRecord record;
};

// Where the rows of an image come from: `read` puts the band of rows
// starting at `first` (a multiple of bandrows) into `rgba`, bandrows x width
// pixels of four bytes, and returns the number of rows.
struct RowSource {
    std::string name; // for messages
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bandrows = 0;
    // The fields the output takes its GeoTIFF tags from; its descriptor is
    // the input file's, which the output may not be.
    TIFF* tags = nullptr;
    std::function<uint32_t(uint32_t first, uint8_t* rgba)> read;
};

// Chooses the colours of the rows of `source` and writes them, as
// make_palette_tiff does.
void write_palette_image(const PaletteOptions& options, PaletteRun& run, const RowSource& source);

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
