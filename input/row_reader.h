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

// Decodes the tiles that hold image rows first to first + rows - 1 (one tile
// row, starting at a tile's top) of `plane`, and copies them side by side
// into `band`, whose scanlines are `scanlinebytes` apart. `pixelbits` are the
// bits a pixel takes in the plane; `tile` holds one decoded tile. False when
// libtiff cannot decode a tile.
bool read_tile_band(TIFF* tif, uint32_t width, unsigned pixelbits, uint32_t first, uint32_t rows, uint16_t plane,
                    uint8_t* tile, uint8_t* band, size_t scanlinebytes);

// Spreads `width` pixels of `bits` bits each (1 to 8), packed most significant
// bit first, out to one byte per pixel, in place. The buffer holds at least
// max(width, packed bytes + 1) bytes.
void unpack_pixels(uint8_t* buffer, uint32_t width, unsigned bits);

// Whether the image is tiled at 8 bits a pixel, so that its tiles can be
// taken as they are decoded (read_tile) instead of as rows.
bool reads_tiles_of_bytes(const RowReader& reader);

// Decodes the tile that holds pixel column x of image row `row` into
// reader.tile and returns it: tilelength rows of tilewidth bytes, from the
// tile row's top, then 64 spare bytes. A tile libtiff cannot decode ends the
// run, naming `row`.
const uint8_t* read_tile(RowReader& reader, uint32_t x, uint32_t row);
