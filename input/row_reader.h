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
    uint32_t tilelength = 0;
    uint32_t bandfirst = UINT32_MAX; // first image row held in band
    // 8-bit tiles are left where they are decoded, one tile row of them side
    // by side in `band`, `tilebytes` apart; a row is handed out in pieces.
    uint32_t tilewidth = 0;
    size_t tilebytes = 0;
};

// One row of pixel values, one byte each, in pieces of `piecewidth` pixels
// (the last one shorter where the row ends), each `stride` bytes after the one
// before: a row of an 8-bit tiled image lies across its tiles; any other row
// is one piece.
struct RowPieces {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    uint32_t piecewidth = 0;
};

// Decodes input row `row` as read_row does, without gathering it into one
// piece; valid until the next call.
RowPieces read_row_pieces(RowReader& reader, uint32_t row);

// The row in `pieces` (from read_row_pieces) as one piece, in reader.row
// unless it already is one.
const uint8_t* gather_row(RowReader& reader, const RowPieces& pieces);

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
