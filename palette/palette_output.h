// The output: an 8-bit palette TIFF, LZW, written to a temporary file in the
// output's folder and renamed into place once complete (a device is written
// in place).
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "output/atomic_file.h"
#include "palette/colour_table.h"

struct PaletteOutput {
    std::string name;
    std::string temporary; // the file being written, until it is renamed
    OutputFile file;       // its descriptor is libtiff's once `tiff` is open
    TIFF* tiff = nullptr;
    uint32_t width = 0;
};

// Refuses an output that is the input file itself (`input_fd` open on it),
// whatever the name or link, then creates the temporary file with the
// image's fields and the input's GeoTIFF tags. Ends the run on failure.
void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, uint32_t width,
                           uint32_t height);

// Writes one row of entries.
void write_output_row(PaletteOutput& output, uint32_t row, const uint8_t* entries);

// Sets the colour table, completes the file and renames it to the output's
// name.
void finish_palette_output(PaletteOutput& output, const ColourPlan& plan);

// Removes the temporary file of the run, if there is one; safe to call from
// a signal handler and more than once.
void remove_temporary_output();
