// The output: an 8-bit palette TIFF, LZW, written to a temporary file in the
// output's folder and renamed into place once complete (a device is written
// in place), with the input's world file beside it when it has one.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "output/atomic_file.h"
#include "palette/colour_table.h"
#include "palette/geotiff_tags.h"
#include "palette/lzw_strip.h"
#include "palette/world_file.h"

// What libtiff writes goes through here: the first error of a write or a
// seek is kept, since libtiff goes on from some of them (a seek before the
// directory's link is written) as if nothing had happened.
struct OutputIo {
    int fd = -1;
    int error = 0; // errno value
};

struct PaletteOutput {
    OutputFile file; // its name, and its descriptor, which libtiff writes but never closes
    OutputIo io;
    TIFF* tiff = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowsperstrip = 0;
    LzwStrip lzw; // the strip being written
    // The input's GeoTIFF tags, read once for every writing of the output.
    GeoTiffTags geotags;
    WorldCopy world; // beside the output, put in place with it
};

// Refuses an output that is the input file itself (`input_fd` open on it),
// whatever the name or link, then creates the temporary file with the
// image's fields and the input's GeoTIFF tags (`inputname`'s, read from
// `input`, opened by open_input_tiff_counting_geoascii), and the temporary
// of output.world (planned by plan_world_copy) beside it. An output written
// in place (a device) gets no world file beside it: a warning says so. Ends
// the run on failure.
void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, const std::string& inputname,
                           uint32_t width, uint32_t height);

// Writes `rows` rows of entries (each below lzw_alphabet) from row `first`,
// `width` entries a row; rows in order from the first.
void write_output_rows(PaletteOutput& output, uint32_t first, uint32_t rows, const uint8_t* entries);

// Drops the rows written so far: the image starts again from its first row,
// in the same file, with the same fields.
void restart_palette_output(PaletteOutput& output);

// Renumbers the entries of every row written: entry e becomes map[e].
void renumber_output_entries(PaletteOutput& output, const std::array<uint8_t, 256>& map);

// Sets the colour table and completes the file; then, once the world file's
// copy is written too, puts both in place, the image first. Any failure
// before the image is in place leaves both names as they were.
void finish_palette_output(PaletteOutput& output, const ColourPlan& plan);

// Closes and frees what `output` holds and removes its temporary files.
void release_palette_output(PaletteOutput& output);

// The folder the output is written in.
std::string output_folder(const PaletteOutput& output);
