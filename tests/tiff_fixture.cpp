/*
 * Builds small TIFF images from a TiffFixture and writes them with libtiff. palette_fixture fills
 * in size, depth and colour table, and the caller may then change any field before
 * write_tiff_fixture sets the tags and writes the image. Pixels are held one sample per byte;
 * pack_row squeezes each row to the fixture's bit depth just before it is written as a scanline or
 * as part of a tile.
 */
#include "tiff_fixture.h"

#include <algorithm>
#include <vector>

#include <tiffio.h>

void set_palette(TiffFixture& fixture, unsigned used)
{
    // The table size comes from fixture.bits, so the depth must be set before this is called.
    const size_t n = size_t(1) << fixture.bits;
    fixture.red.assign(n, 0);
    fixture.green.assign(n, 0);
    fixture.blue.assign(n, 0);
    for (size_t i = 0; i < n && i < used; ++i) {
        // Since 37 is odd, i * 37 % 256 differs for each of the first 256 entries. The low bytes
        // keep red and blue above zero even for entry 0, which is 0x00FF, 0x0000, 0xFF01; entry 1
        // is 0x25FF, 0x5B00, 0xFE01.
        fixture.red[i] = static_cast<uint16_t>((i * 37 % 256) << 8 | 0xFF);
        fixture.green[i] = static_cast<uint16_t>((i * 91 % 256) << 8);
        fixture.blue[i] = static_cast<uint16_t>(((255 - i) % 256) << 8 | 1);
    }
}

TiffFixture palette_fixture(uint32_t width, uint32_t height, uint16_t bits, unsigned colours)
{
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    set_palette(f, colours);
    return f;
}

namespace {

// Packs one row of samples most significant bit first.
void pack_row(const uint8_t* values, size_t count, unsigned bits, std::vector<uint8_t>& out)
{
    // Bits are only ever set below, so the last row's must be cleared first. out must already hold
    // at least count * bits bits, rounded up to bytes.
    std::fill(out.begin(), out.end(), 0);
    uint64_t bit = 0;
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i, bit += bits) {
        const unsigned v = values[i] & mask;
        for (unsigned b = 0; b < bits; ++b) {
            // The highest bit of the sample goes first: at 4 bits the values 1 and 2 become the
            // byte 0x12. Bits of a value above the depth were masked off.
            if (v & (1u << (bits - 1 - b))) {
                const uint64_t at = bit + b;
                out[at >> 3] = static_cast<uint8_t>(out[at >> 3] | (0x80 >> (at & 7)));
            }
        }
    }
}

} // namespace

bool write_tiff_fixture(const std::string& path, const TiffFixture& f, const std::function<void(TIFF*)>& moretags)
{
    TIFF* tif = TIFFOpen(path.c_str(), f.mode);
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    // RGB (2) has three colour channels and other kinds are taken to have one; samples beyond
    // those are declared as extra samples.
    const uint16_t colourchannels = f.photometric == 2 ? 3 : 1;
    if (f.samples > colourchannels) {
        const std::vector<uint16_t> extra(f.samples - colourchannels, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    if (f.photometric == 3 && f.colormap && f.bits <= 16) {
        // A copy is filled in, as the caller's fixture is const and its tables may be empty or
        // short.
        TiffFixture filled = f;
        const size_t entries = size_t(1) << f.bits;
        if (filled.red.empty())
            set_palette(filled, static_cast<unsigned>(entries));
        // libtiff reads 2^bits entries of each; a shorter table is padded black.
        filled.red.resize(entries, 0);
        filled.green.resize(entries, 0);
        filled.blue.resize(entries, 0);
        TIFFSetField(tif, TIFFTAG_COLORMAP, filled.red.data(), filled.green.data(), filled.blue.data());
    }
    if (moretags)
        moretags(tif);
    // With planar 1 a row holds all samples of each pixel; otherwise each plane is stored whole,
    // one after another, with one sample per pixel.
    const size_t samplesperrow = size_t(f.width) * (f.planar == 1 ? f.samples : 1);
    const size_t rowbytes = (samplesperrow * f.bits + 7) / 8;
    std::vector<uint8_t> values(f.pixels);
    // Missing pixels become 0 and surplus ones are dropped. A 4 by 4 image of 3 samples needs 48
    // values in either layout: 12 * 4 * 1 or 4 * 4 * 3.
    values.resize(samplesperrow * f.height * (f.planar == 1 ? 1 : f.samples), 0);
    const unsigned planes = f.planar == 1 ? 1 : f.samples;
    bool ok = true;

    if (f.tilewidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tilewidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tilelength);
        // Samples of one pixel within a plane: all of them, or one per plane.
        const size_t persample = f.planar == 1 ? f.samples : 1;
        const size_t tilerowbytes = (size_t(f.tilewidth) * persample * f.bits + 7) / 8;
        std::vector<uint8_t> tile(tilerowbytes * f.tilelength);
        std::vector<uint8_t> row(rowbytes + tilerowbytes + 1);
        // One tile width of zeros follows the image row, so a tile over the right edge can be
        // packed without reading past the end. At width 100 with tiles of 64, the second tile
        // reads samples 64 to 127 of 164.
        std::vector<uint8_t> padded(samplesperrow + size_t(f.tilewidth) * persample, 0);
        for (unsigned plane = 0; plane < planes; ++plane) {
            for (uint32_t y0 = 0; y0 < f.height; y0 += f.tilelength) {
                for (uint32_t x0 = 0; x0 < f.width; x0 += f.tilewidth) {
                    std::fill(tile.begin(), tile.end(), 0);
                    // A tile over the bottom edge stops at the last image row; the rest keeps the
                    // zeros filled in above.
                    for (uint32_t r = 0; r < f.tilelength && y0 + r < f.height; ++r) {
                        std::fill(padded.begin(), padded.end(), 0);
                        const size_t at = (size_t(plane) * f.height + y0 + r) * samplesperrow;
                        std::copy_n(values.data() + at, samplesperrow, padded.begin());
                        pack_row(padded.data() + size_t(x0) * persample, size_t(f.tilewidth) * persample, f.bits,
                                 row);
                        std::copy_n(row.begin(), tilerowbytes, tile.begin() + r * tilerowbytes);
                    }
                    // After a failure ok stops further writes, but the loops run out normally so
                    // that TIFFClose is still reached.
                    ok = ok && TIFFWriteTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(plane)) >= 0;
                }
            }
        }
    } else {
        // The default strip size is worked out from the tags already set, so this comes after
        // width, depth and samples.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     f.rowsperstrip != 0 ? f.rowsperstrip : TIFFDefaultStripSize(tif, 0));
        std::vector<uint8_t> row(rowbytes + 1);
        for (unsigned plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < f.height; ++y) {
                const size_t at = (size_t(plane) * f.height + y) * samplesperrow;
                pack_row(values.data() + at, samplesperrow, f.bits, row);
                ok = ok && TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) >= 0;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}
