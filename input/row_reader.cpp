#include "input/row_reader.h"

#include <algorithm>
#include <cstring>

#include "driver/report.h"

namespace {

template <unsigned Bits>
void unpack_aligned(uint8_t* buffer, uint32_t width)
{
    constexpr unsigned perbyte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    for (uint32_t i = width; i-- > 0;) {
        const unsigned shift = Bits * (perbyte - 1 - i % perbyte);
        buffer[i] = static_cast<uint8_t>((buffer[i / perbyte] >> shift) & mask);
    }
}

// Any width of 1 to 7 bits: a pixel may straddle two bytes, so it is read
// through a 16-bit window. Every bit of pixel i lies in bytes 0 to i, so
// expanding from the last pixel down never reads a byte already overwritten;
// when the window's second byte lies past the pixel (past the row, or already
// expanded), none of its bits are kept.
void unpack_stream(uint8_t* buffer, uint32_t width, unsigned bits)
{
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t i = width; i-- > 0;) {
        const uint64_t bit = uint64_t(i) * bits;
        const size_t byte = static_cast<size_t>(bit >> 3);
        const unsigned window = (unsigned(buffer[byte]) << 8) | buffer[byte + 1];
        buffer[i] = static_cast<uint8_t>((window >> (16 - (bit & 7) - bits)) & mask);
    }
}

[[noreturn]] void fail_row(const RowReader& reader, uint32_t row)
{
    fail(format_text("ERROR - Could not read row %u of Tiff file \"%s\"\n", row, reader.image->name.c_str()));
}

void load_band(RowReader& reader, uint32_t row)
{
    const PaletteImage& image = *reader.image;
    const uint32_t first = row - row % reader.tilelength;
    const uint32_t rows = std::min(reader.tilelength, image.heightin - first);
    if (reader.band == nullptr)
        reader.band = allocate_buffer<uint8_t>(reader.scanlinebytes * std::min(reader.tilelength, image.heightin));
    if (!read_tile_band(image.tiff, image.widthin, image.bitspersample, first, rows, 0, reader.tile.get(),
                        reader.band.get(), reader.scanlinebytes))
        fail_row(reader, row);
    reader.bandfirst = first;
}

} // namespace

bool read_tile_band(TIFF* tif, uint32_t width, unsigned pixelbits, uint32_t first, uint32_t rows, uint16_t plane,
                    uint8_t* tile, uint8_t* band, size_t scanlinebytes)
{
    uint32_t tilewidth = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tilewidth) != 1 || tilewidth == 0)
        return false;
    const size_t tilerowbytes = static_cast<size_t>(TIFFTileRowSize64(tif));
    for (uint32_t x = 0; x < width; x += tilewidth) {
        if (TIFFReadTile(tif, tile, x, first, 0, plane) < 0)
            return false;
        const size_t offset = static_cast<size_t>(uint64_t(x) * pixelbits / 8);
        const size_t bytes = std::min(tilerowbytes, scanlinebytes - offset);
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(band + r * scanlinebytes + offset, tile + r * tilerowbytes, bytes);
    }
    return true;
}

void unpack_pixels(uint8_t* buffer, uint32_t width, unsigned bits)
{
    switch (bits) {
    case 8: return;
    case 1: unpack_aligned<1>(buffer, width); return;
    case 2: unpack_aligned<2>(buffer, width); return;
    case 4: unpack_aligned<4>(buffer, width); return;
    default: unpack_stream(buffer, width, bits); return;
    }
}

RowReader make_row_reader(PaletteImage& image)
{
    RowReader reader;
    reader.image = &image;
    reader.scanlinebytes = static_cast<size_t>(TIFFScanlineSize64(image.tiff));
    // One spare byte for the unpacking window at the end of the row.
    reader.row = allocate_buffer<uint8_t>(std::max<size_t>(reader.scanlinebytes, image.widthin) + 1);
    if (TIFFIsTiled(image.tiff)) {
        TIFFGetField(image.tiff, TIFFTAG_TILEWIDTH, &reader.tilewidth);
        TIFFGetField(image.tiff, TIFFTAG_TILELENGTH, &reader.tilelength);
        // Spare bytes after the tile for the row encoder, which reads up to
        // 64 bytes past the pixels it is given.
        reader.tile = allocate_buffer<uint8_t>(static_cast<size_t>(TIFFTileSize64(image.tiff)) + 64);
        // The band of rows is made when a row is first asked for: an image
        // read tile by tile never needs it.
    }
    return reader;
}

const uint8_t* read_row(RowReader& reader, uint32_t row)
{
    PaletteImage& image = *reader.image;
    if (reader.tilelength != 0) {
        if (reader.bandfirst == UINT32_MAX || row < reader.bandfirst ||
            row - reader.bandfirst >= reader.tilelength)
            load_band(reader, row);
        const uint8_t* decoded = reader.band.get() + (row - reader.bandfirst) * reader.scanlinebytes;
        if (image.bitspersample == 8)
            return decoded; // already one byte a pixel: no copy
        std::memcpy(reader.row.get(), decoded, reader.scanlinebytes);
    } else {
        // Compressed strips can only be decoded in order: rows the chart
        // skips are decoded too, into the same buffer, and dropped.
        if (row < reader.nextrow)
            reader.nextrow = row;
        for (; reader.nextrow <= row; ++reader.nextrow) {
            if (TIFFReadScanline(image.tiff, reader.row.get(), reader.nextrow, 0) < 0)
                fail_row(reader, reader.nextrow);
        }
    }
    unpack_pixels(reader.row.get(), image.widthin, image.bitspersample);
    return reader.row.get();
}

bool reads_tiles_of_bytes(const RowReader& reader)
{
    return reader.tilelength != 0 && reader.tilewidth != 0 && reader.image->bitspersample == 8 &&
           TIFFTileRowSize64(reader.image->tiff) == reader.tilewidth;
}

const uint8_t* read_tile(RowReader& reader, uint32_t x, uint32_t row)
{
    if (TIFFReadTile(reader.image->tiff, reader.tile.get(), x, row - row % reader.tilelength, 0, 0) < 0)
        fail_row(reader, row);
    return reader.tile.get();
}
