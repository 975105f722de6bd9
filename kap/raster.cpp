#include "kap/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/report.h"
#include "input/row_reader.h"
#include "kap/bsb_encoder.h"

namespace {

// Input row shown on output row j, kept inside the image.
uint32_t shown_row(uint32_t j, uint32_t heightin, uint32_t heightout)
{
    return std::min(source_row(j, heightin, heightout), heightin - 1);
}

// One more than the largest value the chart shows, given `largest` for output
// rows 0 to j and input row `last` the one read last: the rest of the rows
// the chart shows are read on, forward, to find it.
unsigned colours_shown(RowReader& reader, const ChartGeometry& geometry, uint32_t j, uint32_t last,
                       uint8_t largest)
{
    const PaletteImage& image = *reader.image;
    for (++j; j < geometry.heightout; ++j) {
        const uint32_t src = shown_row(j, image.heightin, geometry.heightout);
        if (src == last)
            continue;
        const uint8_t* pixels = read_row(reader, src);
        last = src;
        largest = std::max(largest, *std::max_element(pixels, pixels + image.widthin));
    }
    return unsigned(largest) + 1;
}

// The rows of one tile row of an 8-bit tiled image, encoded tile by tile:
// each tile is taken into the runs of its rows as soon as it is decoded,
// while it is still in the processor's caches, instead of being copied into
// a band of whole rows that the encoder would then read back from memory.
//
// A row may need up to `capacity` bytes, but most need a small part of it.
// The rows are kept side by side, `stride` bytes each, so that they touch
// few fresh pages (a page fault costs microseconds); the stride follows the
// longest row of the tile row before. A row that outgrows it moves to a
// slot of its own where it has all the room it can need.
struct TileRows {
    uint32_t first = UINT32_MAX; // first image row encoded
    uint32_t count = 0;
    uint32_t most = 0; // rows a tile row can have: the tile length, or the image's height
    size_t capacity = 0; // bytes a row may need: the row number's room, then its runs
    size_t stride = 0;   // bytes each row has in `packed`, the same
    size_t longest = 512; // the longest row's runs in the tile row encoded last; at first a guess
    std::unique_ptr<uint8_t[]> packed;  // the rows, side by side: count * capacity bytes
    std::unique_ptr<uint8_t[]> roomy;   // `capacity` bytes a row, for the rows that outgrow their stride
    BsbRowState start; // every row's state before its first pixel, but where its runs go
    std::unique_ptr<BsbRowState[]> rows; // once ended, each row's length and largest and smallest values
};

// Room for the encoded rows of a tile row at most; wider or taller tiles are
// read as rows.
constexpr size_t tile_rows_bytes = size_t(64) << 20;

// Tile by tile when the tiles need no unpacking and their encoded rows fit.
TileRows make_tile_rows(const RowReader& reader, uint32_t widthout)
{
    TileRows tiles;
    if (!reads_tiles_of_bytes(reader))
        return tiles;
    const size_t count = std::min(reader.tilelength, reader.image->heightin);
    tiles.capacity = bsb_row_capacity(widthout);
    if (count > tile_rows_bytes / tiles.capacity)
        return {};
    tiles.most = static_cast<uint32_t>(count);
    tiles.packed = allocate_buffer<uint8_t>(count * tiles.capacity, false);
    tiles.start = bsb_row_begin(nullptr, reader.image->depth, reader.image->widthin, widthout);
    tiles.rows = allocate_buffer<BsbRowState>(count);
    return tiles;
}

// Moves row r, whose stride has no room for its next piece, to its own slot.
void give_room(TileRows& tiles, uint32_t r)
{
    if (tiles.roomy == nullptr)
        tiles.roomy = allocate_buffer<uint8_t>(size_t(tiles.most) * tiles.capacity, false);
    BsbRowState& row = tiles.rows[r];
    uint8_t* runs = tiles.roomy.get() + r * tiles.capacity + bsb_row_number_room;
    std::memcpy(runs, row.dest, row.n);
    row.dest = runs;
    row.room = SIZE_MAX; // the whole row's room
}

// Encodes the tile row that holds input row `row`.
void encode_tile_row(RowReader& reader, TileRows& tiles, uint32_t row)
{
    const PaletteImage& image = *reader.image;
    tiles.first = row - row % reader.tilelength;
    tiles.count = std::min(reader.tilelength, image.heightin - tiles.first);
    // Room for the longest row so far and one more piece, rounded to an odd
    // number of cache lines so that rows side by side fall in different
    // cache sets.
    const size_t want = bsb_row_number_room + tiles.longest +
                        bsb_piece_bytes(reader.tilewidth, image.widthin != tiles.start.widthout);
    tiles.stride = std::min(tiles.capacity, ((want + 63) & ~size_t(63)) | 64);
    for (uint32_t r = 0; r < tiles.count; ++r) {
        tiles.rows[r] = tiles.start;
        tiles.rows[r].dest = tiles.packed.get() + r * tiles.stride + bsb_row_number_room;
        if (tiles.stride < tiles.capacity)
            tiles.rows[r].room = tiles.stride - bsb_row_number_room;
    }
    for (uint32_t x = 0; x < image.widthin; x += reader.tilewidth) {
        const uint8_t* tile = read_tile(reader, x, row);
        const uint32_t width = std::min(reader.tilewidth, image.widthin - x);
        uint32_t r = 0;
        while ((r += bsb_rows_take(tiles.rows.get() + r, tiles.count - r, tile + size_t(r) * reader.tilewidth,
                                   reader.tilewidth, width)) < tiles.count)
            give_room(tiles, r);
    }
    tiles.longest = 0;
    for (uint32_t r = 0; r < tiles.count; ++r)
        tiles.longest = std::max(tiles.longest, bsb_row_end(tiles.rows[r]));
}

} // namespace

void fail_pixel(const PaletteImage& image, const uint8_t* pixels, uint32_t row)
{
    uint32_t i = 0;
    while (i + 1 < image.widthin && pixels[i] < image.colourcount)
        ++i;
    fail(format_text("ERROR - Row %u uses colour %u, beyond the %u colours in use (%u bits per chart pixel)\n",
                     row, pixels[i], image.colourcount, image.depth));
}

const uint8_t* put_row_number(uint8_t* runs, size_t runslength, uint16_t rownumber, size_t& length)
{
    uint8_t number[bsb_row_number_room + 1];
    const size_t numberlength = bsb_put_number(number, rownumber, 0, 127);
    uint8_t* start = runs - numberlength;
    std::memcpy(start, number, numberlength);
    length = numberlength + runslength;
    return start;
}

uint32_t index_offset(const KapFile& kap)
{
    if (kap.offset > UINT32_MAX) {
        fail(format_text("ERROR - KAP file %s would pass 4 GiB, beyond what its row index can address\n",
                         kap.name.c_str()));
    }
    return static_cast<uint32_t>(kap.offset);
}

uint32_t source_row(uint32_t j, uint32_t heightin, uint32_t heightout)
{
    return static_cast<uint32_t>(std::round(double(heightin) * j / heightout));
}

uint32_t index_padding(uint64_t terminator, uint64_t size)
{
    // GDAL's BSB reader (3.6, found by trial on 2,600 charts) refuses a chart
    // whose 0x1A ending the header lies more than 100 bytes into a 1024-byte
    // block of the file (counted from its first byte) and whose last byte
    // lies in that same block: below 1000 bytes it is "not recognized as a
    // supported file format", up to 1023 "Failed to find required RGB/ or
    // BSB/ keyword in header", past the first block "Failed to find
    // compressed data segment". Small charts meet it: a header of 0.7 to
    // 3 KiB (the palette lines make most of it) and a few hundred bytes of
    // rows and index after it. Zero bytes after the last row take such a chart
    // to the end of that block. OpenCPN (5.14) reads the first 1999 bytes of
    // a chart before anything else and refuses a shorter one: every chart is
    // padded to that size at least. Any other chart keeps its bytes. Readers
    // find the rows through the index, and the last row still ends at its
    // own 0x00.
    const uint64_t opencpn_first_read = 1999;
    uint64_t wanted = std::max(size, opencpn_first_read);
    const uint64_t block = terminator / 1024 * 1024;
    if (terminator - block > 100 && wanted < block + 1024)
        wanted = block + 1024;
    return static_cast<uint32_t>(wanted - size);
}

void bsb_write_index(KapFile& kap, uint32_t count, uint32_t* entries)
{
    for (uint32_t k = 0; k <= count; ++k) {
        const uint32_t e = entries[k];
        auto* bytes = reinterpret_cast<uint8_t*>(&entries[k]);
        bytes[0] = static_cast<uint8_t>(e >> 24);
        bytes[1] = static_cast<uint8_t>(e >> 16);
        bytes[2] = static_cast<uint8_t>(e >> 8);
        bytes[3] = static_cast<uint8_t>(e);
    }
    kap_write(kap, entries, 4 * (size_t(count) + 1));
}

void write_padded_index(KapFile& kap, uint64_t terminator, uint32_t count, uint32_t* entries)
{
    const uint8_t zeros[256] = {};
    for (uint32_t padding = index_padding(terminator, kap.offset + 4 * (uint64_t(count) + 1)); padding > 0;) {
        const uint32_t piece = std::min<uint32_t>(padding, sizeof zeros);
        kap_write(kap, zeros, piece);
        padding -= piece;
    }
    entries[count] = index_offset(kap);
    bsb_write_index(kap, count, entries);
}

unsigned read_colours_shown(PaletteImage& image, const ChartGeometry& geometry)
{
    RowReader reader = make_row_reader(image);
    const uint8_t* pixels = read_row(reader, 0);
    const uint8_t largest = *std::max_element(pixels, pixels + image.widthin);
    return colours_shown(reader, geometry, 0, 0, largest);
}

RasterResult write_raster(PaletteImage& image, const ChartGeometry& geometry, KapFile& kap)
{
    // The header's 0x1A 0x00 are the last bytes written.
    const uint64_t terminator = kap.offset - 2;
    RowReader reader = make_row_reader(image);
    TileRows tiles = make_tile_rows(reader, geometry.widthout);
    // One row's room, for the rows read and encoded as rows.
    const std::unique_ptr<uint8_t[]> encoded =
        tiles.packed == nullptr ? allocate_buffer<uint8_t>(bsb_row_capacity(geometry.widthout)) : nullptr;
    uint8_t* runs = encoded != nullptr ? encoded.get() + bsb_row_number_room : nullptr;
    const std::unique_ptr<uint32_t[]> index = allocate_buffer<uint32_t>(size_t(geometry.heightout) + 1);

    // Written once all that may fail before the rows has not.
    const uint8_t depth = static_cast<uint8_t>(image.depth);
    kap_write(kap, &depth, 1);

    size_t runslength = 0;
    uint32_t last = UINT32_MAX;
    bool colourzero = false;
    for (uint32_t j = 0; j < geometry.heightout; ++j) {
        // Each input row is read and encoded once; an input row shown on
        // several output rows (a height stretch) keeps its runs, and only the
        // row number in front of them changes.
        const uint32_t src = shown_row(j, image.heightin, geometry.heightout);
        if (src != last) {
            uint8_t largest = 0;
            uint8_t smallest = 0;
            const uint8_t* pixels = nullptr; // the row's pixels, when it was read as a row
            if (tiles.packed != nullptr) {
                if (src < tiles.first || src - tiles.first >= tiles.count)
                    encode_tile_row(reader, tiles, src);
                const BsbRowState& ended = tiles.rows[src - tiles.first];
                runs = ended.dest;
                runslength = ended.n;
                largest = ended.top;
                smallest = ended.bottom;
            } else {
                pixels = read_row(reader, src);
                runslength = bsb_encode_runs(pixels, runs, image.depth, image.widthin, geometry.widthout, &largest,
                                             &smallest);
            }
            colourzero |= smallest == 0;
            if (largest >= image.colourcount) {
                // Every value of 2^bitspersample bits has its own colour-table entry.
                if (image.blackended && largest < (1u << image.bitspersample))
                    return {colours_shown(reader, geometry, j, src, largest)};
                fail_pixel(image, pixels != nullptr ? pixels : read_row(reader, src), src);
            }
            last = src;
        }
        size_t length = 0;
        const uint8_t* row = put_row_number(runs, runslength, static_cast<uint16_t>(j), length);
        index[j] = index_offset(kap);
        kap_write(kap, row, length);
    }
    TIFFClose(image.tiff);
    image.tiff = nullptr;

    write_padded_index(kap, terminator, geometry.heightout, index.get());
    close_kap_file(kap);
    return {0, colourzero};
}
