// The output: an 8-bit palette TIFF, LZW, written to a temporary file in the
// output's folder and renamed into place once complete (a device is written
// in place).
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "output/atomic_file.h"
#include "palette/colour_table.h"
#include "palette/lzw_strip.h"

struct PaletteOutput {
    OutputFile file; // its name, and its descriptor, libtiff's once `tiff` is open
    TIFF* tiff = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowsperstrip = 0;
    LzwStrip lzw; // the strip being written
    // The input's GeoASCIIParams, with its length, read once for every
    // writing of the output.
    bool hasgeoascii = false;
    std::string geoascii;
};

// Refuses an output that is the input file itself (`input_fd` open on it),
// whatever the name or link, then creates the temporary file with the
// image's fields and the input's GeoTIFF tags. Ends the run on failure.
void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, uint32_t width,
                           uint32_t height);

// Writes `rows` rows of entries (each below lzw_alphabet) from row `first`,
// `width` entries a row; rows in order from the first.
void write_output_rows(PaletteOutput& output, uint32_t first, uint32_t rows, const uint8_t* entries);

// Drops the rows written so far: the image starts again from its first row,
// in the same file, with the same fields.
void restart_palette_output(PaletteOutput& output, TIFF* input);

// Renumbers the entries of every row written: entry e becomes map[e].
void renumber_output_entries(PaletteOutput& output, const std::array<uint8_t, 256>& map);

// Sets the colour table, completes the file and renames it to the output's
// name.
void finish_palette_output(PaletteOutput& output, const ColourPlan& plan);

// The folder the output is written in.
std::string output_folder(const PaletteOutput& output);
