// Complete conversions decoded by the independent reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <tiffio.h>

#include "geometry/chart_geometry.h"
#include "geometry/mercator.h"
#include "kap/bsb_encoder.h"
#include "kap/raster.h"
#include "kap_reader.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

// Builds TIFF inputs in a scratch folder, runs the converter on them, decodes the KAP file it
// leaves and compares size, depth, messages and pixels with what the input calls for. A RasterCase
// describes one such conversion, and pattern() fills its image with rows that exercise the
// run-length coding. Other tests call source_row(), index_offset() and index_padding() directly,
// which reaches limits such as 4 GiB without a file of that size. No state is shared between
// tests, and those that need files follow one order: write the input, run, check the status,
// decode.
struct RasterCase {
    const char* what;
    uint32_t width, height;
    uint16_t bits;
    unsigned colours;
    unsigned depth; // bits per chart pixel for that many colours
    double ratio;   // chart height / width
    // Value of the TIFF Compression tag; 1 means uncompressed.
    uint16_t compression = 1;
    uint32_t rowsperstrip = 0;
    // Edge of a square tile in pixels; cases stored in strips keep 0.
    uint32_t tile = 0;
};

// Values stay below colours, which must fit a byte. Rows outside the two special kinds hold runs
// of 1 to 7 pixels: row 2 divides x by 3, so its runs are 3 long, while row 0 divides by 1 and
// changes at each pixel.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, unsigned colours)
{
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v;
            if (y % 5 == 1)
                v = static_cast<uint8_t>(colours - 1);            // a row of one colour
            else if (y % 5 == 3)
                v = static_cast<uint8_t>((x + y) % colours);      // every neighbour differs
            else
                v = static_cast<uint8_t>(((x / (1 + y % 7)) ^ (y / 3)) % colours);
            pixels[size_t(y) * width + x] = v;
        }
    }
    return pixels;
}

TEST(Raster, ChartsDecodeToTheStretchedImage)
{
    // A ratio equal to height / width asks for no stretch. Any other ratio makes one side grow:
    // 100 x 96 at 0.99 needs 99 rows, and 300 x 200 at 200 / 309 needs 309 columns.
    const RasterCase cases[] = {
        {"1-bit, exact proportions", 40, 30, 1, 2, 1, 30.0 / 40},
        {"2-bit, depth 2", 33, 17, 2, 4, 2, 17.0 / 33},
        {"4-bit, depth 4", 64, 48, 4, 16, 4, 48.0 / 64},
        {"4-bit, depth 3", 50, 50, 4, 7, 3, 1.0},
        {"8-bit, depth 5", 70, 40, 8, 32, 5, 40.0 / 70},
        {"8-bit, depth 6", 70, 40, 8, 50, 6, 40.0 / 70},
        {"8-bit, depth 7", 130, 90, 8, 128, 7, 90.0 / 130},
        {"3-bit stream", 45, 20, 3, 8, 3, 20.0 / 45},
        {"5-bit stream", 45, 20, 5, 32, 5, 20.0 / 45},
        {"6-bit stream", 45, 20, 6, 64, 6, 20.0 / 45},
        {"7-bit stream", 45, 20, 7, 128, 7, 20.0 / 45},
        {"width stretch", 100, 103, 8, 9, 4, 103.0 / 104.5},
        {"height stretch", 100, 96, 8, 9, 4, 0.99},
        {"height stretch near 5 percent", 100, 95, 4, 9, 4, 0.997},
        {"one row", 50, 1, 8, 5, 3, 1.0 / 50},
        {"one column", 1, 30, 8, 5, 3, 30.0},
        {"one pixel", 1, 1, 1, 2, 1, 1.0},
        {"LZW, strips of 3 rows", 60, 40, 8, 9, 4, 40.0 / 60, 5, 3},
        {"Deflate, one strip", 60, 40, 8, 9, 4, 40.0 / 60, 8, 40},
        {"PackBits, strips of one row", 60, 40, 4, 9, 4, 40.0 / 60, 32773, 1},
        // Strips that straddle the input's 64 KiB read-ahead, and one larger than it.
        {"uncompressed, strips of 7 rows", 400, 300, 8, 9, 4, 300.0 / 400, 1, 7},
        {"uncompressed, one strip", 400, 300, 8, 9, 4, 300.0 / 400, 1, 300},
        {"tiled 8-bit", 70, 50, 8, 9, 4, 50.0 / 70, 5, 0, 32},
        {"tiled 8-bit, 80-pixel tiles, height stretch", 300, 200, 8, 9, 4, 206.0 / 300, 8, 0, 80},
        {"tiled 8-bit, 80-pixel tiles, width stretch", 300, 200, 8, 128, 7, 200.0 / 309, 8, 0, 80},
        // Rows far longer than the room first kept for them beside one another.
        {"tiled 8-bit, rows that outgrow their room", 1200, 300, 8, 128, 7, 300.0 / 1200, 8, 0, 256},
        {"tiled 8-bit, width-stretched rows that outgrow their room", 1200, 300, 8, 128, 7, 300.0 / 1236, 8, 0,
         256},
        {"tiled 1-bit, stretched", 70, 68, 1, 2, 1, 0.99, 1, 0, 16},
        {"tiled 3-bit", 40, 40, 3, 8, 3, 1.0, 1, 0, 16},
    };
    for (const RasterCase& c : cases) {
        // A new folder for each case, so that an in.kap left by the case before cannot pass for
        // this one's result.
        ScratchDir dir;
        TiffFixture f = palette_fixture(c.width, c.height, c.bits, c.colours);
        f.compression = c.compression;
        f.rowsperstrip = c.rowsperstrip;
        f.tilewidth = f.tilelength = c.tile;
        f.pixels = pattern(c.width, c.height, c.colours);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f)) << c.what;

        const RunResult r = run_morvalen(args_for("in.tif", c.ratio), dir.dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // With the stretch warning taken out, the rest of the error output must match exactly, so
        // an unexpected message fails the case. The warning itself is checked below, once the
        // chart's size is known.
        EXPECT_EQ(without_stretch_warning(r.err), colour_zero_lines("in.tif", f.pixels)) << c.what;

        const DecodedKap kap = decode_kap(read_file(dir.path("in.kap")));
        ASSERT_EQ(kap.error, "") << c.what;
        // A chart stretched by more than 2 pixels and 0.5 % is warned of.
        const double excess = double(kap.width) - c.width + double(kap.height) - c.height;
        // The percentage is taken of the input side that grew. For 100 x 96 turned into 100 x 99
        // the excess is 3 pixels of 96, about 3.1 %, so a warning is due; a single added row stays
        // silent whatever its share.
        const double across = kap.width != c.width ? c.width : c.height;
        EXPECT_EQ(stretch_warned(r.err), excess > 2 && 100 * excess / across > 0.5) << c.what;
        // The wanted depth is the smallest that can number the colours: 8 colours fit in 3 bits, 9
        // need 4.
        EXPECT_EQ(kap.depth, c.depth) << c.what;
        // The expected image is built at the size the chart decoded to; the exact sizes are pinned
        // in the tests that follow.
        EXPECT_EQ(kap.pixels, expected_chart(f.pixels, c.width, c.height, kap.width, kap.height)) << c.what;
    }
}

TEST(Raster, StretchesHappenWhereTheyShould)
{
    ScratchDir dir;
    TiffFixture f = palette_fixture(100, 96, 8, 2);
    ASSERT_TRUE(write_tiff_fixture(dir.path("h.tif"), f));
    // At ratio 0.99, 96 rows fall short of the 99 that 100 columns need, so rows are added. 103
    // rows are too many for 100 columns, so the width grows instead, to 103 / 0.99 = 104.04, cut
    // to 104.
    f.height = 103;
    ASSERT_TRUE(write_tiff_fixture(dir.path("w.tif"), f));
    ASSERT_EQ(run_morvalen(args_for("h.tif", 0.99), dir.dir).status, 0);
    const DecodedKap h = decode_kap(read_file(dir.path("h.kap")));
    EXPECT_EQ(h.width, 100u);
    EXPECT_EQ(h.height, 99u);
    ASSERT_EQ(run_morvalen(args_for("w.tif", 0.99), dir.dir).status, 0);
    const DecodedKap w = decode_kap(read_file(dir.path("w.kap")));
    EXPECT_EQ(w.width, 104u);
    EXPECT_EQ(w.height, 103u);
}

TEST(Raster, SkippedRowsOfCompressedStrips)
{
    // 1000 x 1500 at the worked example's corners: 1016 x 1499, one input row
    // is never shown, and LZW strips cannot be entered in the middle.
    ScratchDir dir;
    TiffFixture f = palette_fixture(1000, 1500, 8, 9);
    f.compression = 5;
    f.rowsperstrip = 5;
    f.pixels = pattern(f.width, f.height, 9);
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
    const RunResult r = run_morvalen({"in.tif", "48", "-5", "47", "-4"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const DecodedKap kap = decode_kap(read_file(dir.path("in.kap")));
    ASSERT_EQ(kap.error, "");
    // The size is asserted first because only 1499 rows out of 1500 make the conversion pass over
    // an input row.
    ASSERT_EQ(kap.width, 1016u);
    ASSERT_EQ(kap.height, 1499u);
    EXPECT_EQ(kap.pixels, expected_chart(f.pixels, f.width, f.height, kap.width, kap.height));
}

TEST(Raster, SourceRowsForTheRowIndexCases)
{
    struct Case {
        uint32_t heightin, heightout;
        uint32_t usedtwice, skipped;
    };
    const Case cases[] = {{2, 2, 0, 0}, {1480, 1480, 0, 0}, {1400, 1470, 70, 0}, {1500, 1499, 0, 1}};
    for (const Case& c : cases) {
        // Counts how many output rows show each input row. From 1400 to 1470, 1330 rows are used
        // once and 70 twice, which adds up to 1470.
        std::vector<unsigned> uses(c.heightin, 0);
        uint32_t previous = 0;
        for (uint32_t j = 0; j < c.heightout; ++j) {
            const uint32_t src = source_row(j, c.heightin, c.heightout);
            ASSERT_LT(src, c.heightin);
            // Repeating a row is allowed, stepping back is not: a reader going forward through
            // compressed rows could not serve it without decoding again.
            ASSERT_GE(src, previous) << "rows are visited in order";
            previous = src;
            ++uses[src];
        }
        uint32_t twice = 0;
        uint32_t none = 0;
        for (unsigned u : uses) {
            twice += u == 2;
            none += u == 0;
            ASSERT_LE(u, 2u);
        }
        EXPECT_EQ(twice, c.usedtwice) << c.heightin << "->" << c.heightout;
        EXPECT_EQ(none, c.skipped) << c.heightin << "->" << c.heightout;
        if (c.heightin == c.heightout) {
            for (uint32_t j = 0; j < c.heightout; ++j)
                ASSERT_EQ(source_row(j, c.heightin, c.heightout), j);
        }
        // The last output row still shows the last input row, so the one skipped lies inside the
        // image and its bottom edge is kept.
        if (c.heightin == 1500) {
            EXPECT_EQ(source_row(1498, 1500, 1499), 1499u);
        }
    }
}

TEST(Raster, IndexOffsetsStopAtFourGibibytes)
{
    KapFile kap;
    kap.name = "big.kap";
    kap.offset = UINT32_MAX;
    EXPECT_EQ(index_offset(kap), UINT32_MAX);
    // Widened before the addition, since in 32 bits the sum would wrap to 0. EXPECT_EXIT runs the
    // call in a child process, so the exit does not end the test program.
    kap.offset = uint64_t(UINT32_MAX) + 1;
    EXPECT_EXIT(index_offset(kap), testing::ExitedWithCode(1),
                testing::StrEq("ERROR - KAP file big.kap would pass 4 GiB, beyond what its row index can address\n"));
}

// GDAL refuses a chart whose header's 0x1A lies more than 100 bytes into a
// 1024-byte block of the file when the file ends within that block; OpenCPN
// any chart under 1999 bytes.
TEST(Raster, IndexPaddingTakesRefusedChartsToTheEndOfTheBlock)
{
    // Both limits must be met, so the padding reaches the farther one. A header end at 1125 is 101
    // bytes into its block, and a size of 1190 is filled up to 2048, which is past 1999 as well:
    // 858 bytes. The last case repeats the block rule above 4 GiB, where 32-bit arithmetic would
    // lose the high part.
    const struct {
        uint64_t terminator, size;
        uint32_t padding;
    } cases[] = {
        {777, 841, 1158},          // the whole chart in the first block: to 1999 bytes
        {848, 1019, 980},
        {1023, 1089, 910},         // past the first block: to 1999 bytes for OpenCPN alone
        {1124, 1189, 810},         // 100 bytes into the block: to 1999 bytes for OpenCPN alone
        {1124, 1999, 0},
        {1125, 1190, 858},         // 101 bytes in
        {1125, 2047, 1},
        {1125, 2048, 0},
        {2047, 2112, 0},
        {3218, 3718, 378},
        {(uint64_t(5) << 30) + 200, (uint64_t(5) << 30) + 300, 724},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index_padding(c.terminator, c.size), c.padding) << c.terminator << " " << c.size;
}

TEST(Raster, TwoRowIndex)
{
    ScratchDir dir;
    TiffFixture f = palette_fixture(3, 2, 8, 2);
    f.pixels = {0, 1, 1, 1, 1, 1};
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
    ASSERT_EQ(run_morvalen(args_for("in.tif", 2.0 / 3), dir.dir).status, 0);
    const std::vector<uint8_t> file = read_file(dir.path("in.kap"));
    const DecodedKap kap = decode_kap(file);
    ASSERT_EQ(kap.error, "");
    // One entry for each of the two rows and a last one for where the index itself starts. At 4
    // bytes each they take the file's final 12 bytes.
    ASSERT_EQ(kap.index.size(), 3u);
    // Finds the 0x1A 0x00 that closes the text header. The depth byte comes next, and row 0 starts
    // right after it.
    size_t depthbyte = 0;
    while (!(file[depthbyte] == 0x1A && file[depthbyte + 1] == 0))
        ++depthbyte;
    depthbyte += 2;
    EXPECT_EQ(kap.index[0], depthbyte + 1);
    // Row 0: 80 00 (row number), 80 00 (one 0), 41 (two 1s), 00.
    EXPECT_EQ(kap.index[1], kap.index[0] + 6);
    EXPECT_EQ(kap.index[2], file.size() - 12);
    EXPECT_EQ(kap.pixels, f.pixels);
    // So small a chart is padded to 1999 bytes: row 1, 01 (row number), 42
    // (three 1s), 00, then zero bytes up to the index.
    EXPECT_EQ(file.size(), 1999u);
    // At depth 1 a byte holds a continuation bit, one colour bit and six bits of run length less
    // one: 0x42 is colour 1 for 2 + 1 pixels. A zero byte ends the row, which is why row 0 writes
    // its zero values as 80 00.
    std::vector<uint8_t> padded = {0x01, 0x42, 0x00};
    padded.resize(kap.index[2] - kap.index[1], 0);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + kap.index[1], file.begin() + kap.index[2]), padded);
}

// An input row shown on two output rows is written the second time with the
// same bytes as a fresh encoding under the new row number, also where that
// number takes a byte more than the one before (127 to 128, 16383 to 16384).
TEST(Raster, RepeatedRowsAreWrittenAsEncodedAfresh)
{
    // Row numbers are stored seven bits to a byte, so 128 is the first to need two bytes and 16384
    // the first to need three.
    for (const uint32_t longer : {128u, 16384u}) {
        const uint32_t width = 24;
        // A stretch of about 3 percent that repeats the input row shown on
        // output row longer - 1.
        uint32_t heightout = longer + 10;
        // For 128 the search starts at 138 output rows and 138 * 97 / 100 = 133 input rows. It
        // adds an output row at a time until rows longer - 1 and longer share an input row, so
        // that the repeat falls exactly where the number grows.
        uint32_t heightin = heightout * 97 / 100;
        while (source_row(longer - 1, heightin, heightout) != source_row(longer, heightin, heightout))
            heightin = ++heightout * 97 / 100;
        ScratchDir dir;
        TiffFixture f = palette_fixture(width, heightin, 8, 9);
        f.compression = 5;
        f.pixels = pattern(width, heightin, 9);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
        const RunResult r = run_morvalen(args_for("in.tif", double(heightout) / width), dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> file = read_file(dir.path("in.kap"));
        const DecodedKap kap = decode_kap(file);
        ASSERT_EQ(kap.error, "");
        ASSERT_EQ(kap.width, width);
        // Asserted before the loop, which reads the index up to entry heightout.
        ASSERT_EQ(kap.height, heightout);
        std::vector<uint8_t> row(bsb_row_capacity(width));
        for (uint32_t j = 0; j < heightout; ++j) {
            const uint8_t* pixels = f.pixels.data() + size_t(source_row(j, heightin, heightout)) * width;
            // The line after this one shrinks the vector to the encoded length, so it must regain
            // full capacity before the encoder writes into it again.
            row.resize(bsb_row_capacity(width));
            row.resize(bsb_encode_row(pixels, row.data(), 4, static_cast<uint16_t>(j), width, width));
            // For the last row the span ends at the index, so padding there would count as part of
            // the row. A chart small enough to be padded, as in TwoRowIndex, would fail here.
            const std::vector<uint8_t> written(file.begin() + kap.index[j], file.begin() + kap.index[j + 1]);
            ASSERT_EQ(written, row) << "output row " << j << " of " << heightin << " -> " << heightout;
        }
    }
}

TEST(Raster, SampleMapDecodesToItsOwnPixels)
{
    ScratchDir dir;
    const RunResult r = run_morvalen({MORVALEN_SAMPLE, "38", "23", "36", "26", dir.path("aegean.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    const DecodedKap kap = decode_kap(read_file(dir.path("aegean.kap")));
    ASSERT_EQ(kap.error, "");
    EXPECT_EQ(kap.width, 1500u);
    EXPECT_EQ(kap.height, 1247u);
    EXPECT_EQ(kap.depth, 4u);

    // The reference pixels come straight from libtiff, one byte for each. The chart has the map's
    // own size, so they must match without any stretch.
    TIFF* tif = TIFFOpen(MORVALEN_SAMPLE, "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> pixels(size_t(1500) * 1247);
    for (uint32_t y = 0; y < 1247; ++y)
        ASSERT_GE(TIFFReadScanline(tif, pixels.data() + size_t(y) * 1500, y, 0), 0);
    TIFFClose(tif);
    EXPECT_EQ(kap.pixels, pixels);
}

} // namespace
