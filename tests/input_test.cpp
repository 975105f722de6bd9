/*
 * Checks how palette TIFFs are read: how many colours a table counts for, the bit depth that count
 * needs, and the unpacking of packed pixels to one byte each. The colour and round-trip tests
 * write a fixture to a scratch folder, open it with open_palette_tiff and close the returned
 * handle themselves. The others call depth_for_colours and unpack_pixels directly, without a file.
 */
#include <gtest/gtest.h>

#include "input/palette_tiff.h"
#include "input/row_reader.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

struct ColourCase {
    const char* what;
    uint16_t bits;
    unsigned nonblack;            // entries from 0 that are non-black, the rest black
    std::vector<unsigned> black;  // entries made black besides
    uint16_t colourcount;
    uint16_t depth;
};

TEST(PaletteColours, CountAndDepth)
{
    // The count expected is the index of the first black entry from 2 on, or the table size if
    // there is none. Entries 0 and 1 count even when black, and later colours do not resume the
    // count: with 40 black and 41 to 255 in use, the answer is 40.
    const ColourCase cases[] = {
        {"1-bit, table never scanned", 1, 0, {}, 2, 1},
        {"4-bit, entry 2 black", 4, 2, {}, 2, 1},
        {"2-bit, entries 0 and 1 black still count", 2, 4, {0, 1}, 4, 2},
        {"2-bit, entry 3 black", 2, 3, {}, 3, 2},
        {"3-bit, entry 5 black", 3, 5, {}, 5, 3},
        {"4-bit, all used", 4, 16, {}, 16, 4},
        {"8-bit, 17 used", 8, 17, {}, 17, 5},
        {"8-bit, 33 used", 8, 33, {}, 33, 6},
        {"8-bit, 64 used", 8, 64, {}, 64, 6},
        {"8-bit, 65 used", 8, 65, {}, 65, 7},
        {"8-bit, from 128 black", 8, 128, {}, 128, 7},
        {"8-bit, entry 40 black, 41 on not", 8, 256, {40}, 40, 6},
    };
    for (const ColourCase& c : cases) {
        ScratchDir dir;
        TiffFixture f;
        f.bits = c.bits;
        set_palette(f, c.nonblack);
        // Runs after set_palette, which fills the table, so that these entries end up black.
        for (unsigned i : c.black)
            f.red[i] = f.green[i] = f.blue[i] = 0;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
        const PaletteImage image = open_palette_tiff(dir.path("in.tif"));
        EXPECT_EQ(image.colourcount, c.colourcount) << c.what;
        EXPECT_EQ(image.depth, c.depth) << c.what;
        TIFFClose(image.tiff);
    }
}

TEST(PaletteColours, DepthAtEachBoundary)
{
    // Pixel values run from 0 to the count less one, so the depth grows just past each power of
    // two: 4 colours end at 3 and fit 2 bits, 5 end at 4 and need 3.
    const std::pair<uint16_t, uint16_t> cases[] = {
        {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5},
        {32, 5}, {33, 6}, {64, 6}, {65, 7}, {128, 7},
    };
    for (const auto& [colourcount, depth] : cases)
        EXPECT_EQ(depth_for_colours(colourcount), depth) << colourcount;
}

struct UnpackCase {
    unsigned bits;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pixels;
};

TEST(UnpackPixels, MostSignificantBitsFirst)
{
    const UnpackCase cases[] = {
        {1, {0xA5, 0xC0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {1, {0x80}, {1}},
        {2, {0x1B}, {0, 1, 2, 3}},
        {4, {0x3C, 0x70}, {3, 12, 7}},
        {8, {9, 200, 0}, {9, 200, 0}},
        // Packed bit streams: 3 bits 101 011 111 000 -> 0xAF 0x80 (trailing bits zero)
        {3, {0xAF, 0x80}, {5, 3, 7, 0}},
        // 5 bits 10001 00011 11111 -> 1000 1000 1111 111.
        {5, {0x88, 0xFE}, {17, 3, 31}},
        // 6 bits 111111 000001 101010 -> 1111 1100 0001 1010 10..
        {6, {0xFC, 0x1A, 0x80}, {63, 1, 42}},
        // 7 bits 1111111 0000001 1000000 -> 1111 1110 0000 0110 0000 0...
        {7, {0xFE, 0x06, 0x00}, {127, 1, 64}},
    };
    for (const UnpackCase& c : cases) {
        std::vector<uint8_t> buffer = c.bytes;
        // Unpacking is done in place, so the buffer must hold the larger of the packed and
        // unpacked forms: the first case grows from 2 bytes to 10 pixels. The 0xEE filler differs
        // from the pixels expected, so one left unwritten shows up.
        buffer.resize(std::max(c.bytes.size(), c.pixels.size()) + 1, 0xEE);
        unpack_pixels(buffer.data(), static_cast<uint32_t>(c.pixels.size()), c.bits);
        buffer.resize(c.pixels.size());
        EXPECT_EQ(buffer, c.pixels) << c.bits << " bits";
    }
}

TEST(UnpackPixels, EveryDepthRoundTripsThroughLibtiff)
{
    // Strips and tiles, every bit depth, values covering the whole range.
    for (uint16_t bits = 1; bits <= 8; ++bits) {
        for (bool tiled : {false, true}) {
            ScratchDir dir;
            TiffFixture f;
            f.bits = bits;
            // Neither side is a multiple of 16: with tiles, the third column supplies 5 pixels of
            // each row and the second tile row 5 rows. In 1-bit strips a row takes 5 bytes, the
            // last 3 bits being padding.
            f.width = 37;
            f.height = 21;
            if (tiled) {
                f.tilewidth = 16;
                f.tilelength = 16;
            }
            // At 8 bits the values stop at 127, within the 7-bit depth; at 5 bits they may go up
            // to 31.
            const unsigned limit = bits == 8 ? 128 : (1u << bits);
            set_palette(f, limit);
            for (uint32_t i = 0; i < f.width * f.height; ++i)
                f.pixels.push_back(static_cast<uint8_t>((i * 7 + i / 5) % limit));
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
            PaletteImage image = open_palette_tiff(dir.path("in.tif"));
            RowReader reader = make_row_reader(image);
            // Visits rows 0, 1, 3, 4, 6, 7 and so on, so the reader must cope with skipped rows as
            // well as adjacent ones, and with the step from row 15 into the second row of tiles at
            // 16.
            for (uint32_t y = 0; y < f.height; y += (y % 3 == 0 ? 1 : 2)) {
                const uint8_t* row = read_row(reader, y);
                const std::vector<uint8_t> got(row, row + f.width);
                const std::vector<uint8_t> want(f.pixels.begin() + y * f.width,
                                                f.pixels.begin() + (y + 1) * f.width);
                ASSERT_EQ(got, want) << bits << " bits, row " << y << (tiled ? ", tiled" : "");
            }
            TIFFClose(image.tiff);
        }
    }
}

} // namespace
