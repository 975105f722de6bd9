// Decoding input rows to one byte per pixel.
#pragma once

#include <cstdint>
#include <memory>

#include "input/palette_tiff.h"

// The row buffer, and for tiled images the band of decoded tiles that rows
// are handed out from. Rows must be requested in increasing order.
struct RowReader {
    PaletteImage* image = nullptr;
    std::unique_ptr<uint8_t[]> row; // whole decoded scanline, then widthin pixels
    size_t scanlinebytes = 0;
    uint32_t nextrow = 0; // the row libtiff decodes next from strips
    // Tiled input only.
    std::unique_ptr<uint8_t[]> band; // tilelength decoded scanlines
    std::unique_ptr<uint8_t[]> tile; // one decoded tile
    uint32_t tilewidth = 0;
    uint32_t tilelength = 0;
    uint32_t bandfirst = UINT32_MAX; // first image row held in band
};

RowReader make_row_reader(PaletteImage& image);

// Decodes input row `row` to widthin pixel values, one byte each, and returns
// them (in reader.row, or in the band of tiles); valid until the next call. A
// row libtiff cannot decode ends the run.
const uint8_t* read_row(RowReader& reader, uint32_t row);

// Spreads `width` pixels of `bits` bits each (1 to 8), packed most significant
// bit first, out to one byte per pixel, in place. The buffer holds at least
// max(width, packed bytes + 1) bytes.
void unpack_pixels(uint8_t* buffer, uint32_t width, unsigned bits);
