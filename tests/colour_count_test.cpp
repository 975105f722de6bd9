// Colours in use: where the colour count ends, and the second pass when a row
// shows that the black entry ending it is a colour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "geometry/chart_geometry.h"
#include "geometry/mercator.h"
#include "kap/raster.h"
#include "kap_reader.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

std::vector<std::string> palette_lines(const DecodedKap& kap)
{
    std::vector<std::string> lines;
    for (const std::string& line : kap.lines) {
        if (line.rfind("RGB/", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> palette_lines(const TiffFixture& f, unsigned count)
{
    std::vector<std::string> lines;
    for (unsigned i = 0; i < count; ++i) {
        lines.push_back("RGB/" + std::to_string(i) + "," + std::to_string(f.red[i] >> 8) + "," +
                        std::to_string(f.green[i] >> 8) + "," + std::to_string(f.blue[i] >> 8));
    }
    return lines;
}

// The chart with its date text (three places, always ten characters) masked,
// so that two runs either side of midnight still compare.
std::vector<uint8_t> undated(std::vector<uint8_t> chart)
{
    const std::string intro = "created at ";
    const std::string text(chart.begin(), chart.end());
    const size_t at = text.find(intro);
    if (at == std::string::npos)
        return chart;
    const std::string date = text.substr(at + intro.size(), 10);
    for (size_t p = text.find(date); p != std::string::npos && p < text.find('\x1a'); p = text.find(date, p + 1))
        std::fill_n(chart.begin() + static_cast<long>(p), date.size(), uint8_t('D'));
    return chart;
}

// The same image with a palette whose count, as read from the table alone,
// is `count`: black entries below it are made a black that does not end a
// count (0x00FF prints as 0) and entry `count` is made the first black one.
TiffFixture one_pass_twin(TiffFixture f, unsigned count)
{
    for (unsigned i = 2; i < count; ++i) {
        if (f.red[i] == 0 && f.green[i] == 0 && f.blue[i] == 0)
            f.red[i] = 0x00FF;
    }
    if (count < f.red.size())
        f.red[count] = f.green[count] = f.blue[count] = 0;
    return f;
}

struct Plant {
    uint32_t row, column;
    uint8_t value;
};

struct RestartCase {
    const char* what;
    uint32_t width, height;
    uint16_t bits;
    unsigned black;  // the first all-black entry from 2 on
    unsigned shown;  // the chart shows entries 0 to shown - 1 before the plants
    std::vector<Plant> plants;
    unsigned count;  // colours in the rewritten chart
    unsigned depth;
    double ratio = 0; // chart height / width; 0: the image's own
    uint16_t compression = 1;
    uint32_t rowsperstrip = 0;
    uint32_t tile = 0;
};

TiffFixture restart_fixture(const RestartCase& c)
{
    TiffFixture f = palette_fixture(c.width, c.height, c.bits, 1u << c.bits);
    f.red[c.black] = f.green[c.black] = f.blue[c.black] = 0;
    f.pixels.resize(size_t(c.width) * c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x)
            f.pixels[size_t(y) * c.width + x] = static_cast<uint8_t>(((x / 3) ^ (y / 2)) % c.shown);
    }
    for (const Plant& p : c.plants) {
        for (uint32_t x = p.column; x < p.column + 3 && x < c.width; ++x)
            f.pixels[size_t(p.row) * c.width + x] = p.value;
    }
    f.compression = c.compression;
    f.rowsperstrip = c.rowsperstrip;
    f.tilewidth = f.tilelength = c.tile;
    return f;
}

TEST(ColourCount, PixelsBelowTheCountKeepItInOnePass)
{
    // Entry 40 black, 41 to 100 not; the pixels use entries 0 to 29 only, so
    // a count taken from the pixels (30, five bits) would show.
    ScratchDir dir;
    TiffFixture f = palette_fixture(90, 60, 8, 101);
    f.red[40] = f.green[40] = f.blue[40] = 0;
    f.pixels.resize(size_t(90) * 60);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i / 7 + i / 90) % 30);
    TiffFixture padded = f; // entries from 40 on all black
    set_palette(padded, 40);
    ScratchDir paddeddir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
    ASSERT_TRUE(write_tiff_fixture(paddeddir.path("in.tif"), padded));

    const RunResult r = run_morvalen(args_for("in.tif", 60.0 / 90), dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, colour_zero_lines("in.tif", f.pixels));
    ASSERT_EQ(run_morvalen(args_for("in.tif", 60.0 / 90), paddeddir.dir).status, 0);

    const std::vector<uint8_t> chart = read_file(dir.path("in.kap"));
    const DecodedKap kap = decode_kap(chart);
    ASSERT_EQ(kap.error, "");
    EXPECT_EQ(kap.depth, 6u);
    EXPECT_EQ(palette_lines(kap), palette_lines(f, 40));
    EXPECT_EQ(kap.pixels, f.pixels);
    EXPECT_EQ(undated(chart), undated(read_file(paddeddir.path("in.kap"))));
}

TEST(ColourCount, RowsPastTheCountRewriteTheChartWithTheirColours)
{
    const RestartCase cases[] = {
        {"a value between the count and 2^depth", 60, 40, 8, 3, 3, {{25, 10, 3}}, 4, 2},
        {"the first row of all", 60, 40, 8, 3, 3, {{0, 0, 6}}, 7, 3},
        {"the last row of all", 60, 40, 8, 3, 3, {{39, 57, 4}}, 5, 3},
        {"larger values after the first one", 60, 40, 8, 3, 3, {{5, 10, 4}, {30, 40, 9}, {35, 0, 6}}, 10, 4},
        {"the count ended at 40", 90, 60, 8, 40, 40, {{20, 30, 41}}, 42, 6},
        {"4-bit, entry 2 black", 50, 50, 4, 2, 2, {{10, 10, 15}}, 16, 4},
        {"exactly 128 after all", 60, 40, 8, 3, 3, {{12, 12, 127}}, 128, 7},
        {"LZW strips of 3 rows", 60, 40, 8, 3, 3, {{17, 5, 3}, {33, 5, 8}}, 9, 4, 0, 5, 3},
        {"Deflate, one strip", 60, 40, 8, 3, 3, {{17, 5, 3}, {33, 5, 8}}, 9, 4, 0, 8, 40},
        {"PackBits, 4-bit strips of one row", 60, 40, 4, 3, 3, {{17, 5, 12}}, 13, 4, 0, 32773, 1},
        {"tiled 8-bit", 70, 50, 8, 5, 5, {{20, 35, 7}, {49, 69, 11}}, 12, 4, 0, 5, 0, 16},
        {"tiled 4-bit", 40, 40, 4, 3, 3, {{3, 3, 5}}, 6, 3, 0, 1, 0, 16},
        {"stretched height", 100, 96, 8, 3, 3, {{50, 50, 5}, {95, 0, 7}}, 8, 3, 0.99},
        {"stretched height, LZW strips", 100, 96, 8, 3, 3, {{1, 0, 3}, {80, 0, 6}}, 7, 3, 0.99, 5, 2},
        {"stretched width", 100, 103, 8, 3, 3, {{50, 98, 4}}, 5, 3, 103.0 / 104.5},
    };
    for (const RestartCase& c : cases) {
        ScratchDir dir;
        ScratchDir twindir;
        const TiffFixture f = restart_fixture(c);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f)) << c.what;
        ASSERT_TRUE(write_tiff_fixture(twindir.path("in.tif"), one_pass_twin(f, c.count))) << c.what;
        const double ratio = c.ratio != 0 ? c.ratio : double(c.height) / c.width;

        const RunResult r = run_morvalen(args_for("in.tif", ratio), dir.dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(stretch_warned(r.err), c.ratio != 0) << c.what; // only the stretched cases give a ratio
        EXPECT_EQ(without_stretch_warning(r.err), colour_zero_lines("in.tif", f.pixels)) << c.what;
        const std::vector<uint8_t> chart = read_file(dir.path("in.kap"));
        const DecodedKap kap = decode_kap(chart);
        ASSERT_EQ(kap.error, "") << c.what;
        EXPECT_EQ(kap.depth, c.depth) << c.what;
        EXPECT_EQ(palette_lines(kap), palette_lines(f, c.count)) << c.what;
        EXPECT_EQ(kap.pixels, expected_chart(f.pixels, c.width, c.height, kap.width, kap.height)) << c.what;

        // Byte for byte the chart of the same pixels whose table gives that
        // count at once: nothing of the first pass is left.
        ASSERT_EQ(run_morvalen(args_for("in.tif", ratio), twindir.dir).status, 0) << c.what;
        EXPECT_EQ(undated(chart), undated(read_file(twindir.path("in.kap")))) << c.what;
    }
}

TEST(ColourCount, ClassPaletteWithBlackCoastAndRedMarks)
{
    // A GIS class palette: sea, land, black coastline, red marks; the first
    // coast and mark appear in row 58.
    ScratchDir dir;
    TiffFixture f = palette_fixture(100, 148, 2, 4);
    f.red = {0x9900, 0xF000, 0, 0xFF00};
    f.green = {0xCC00, 0xE000, 0, 0};
    f.blue = {0xFF00, 0xB000, 0, 0};
    f.pixels.assign(size_t(100) * 148, 0);
    for (uint32_t y = 0; y < 148; ++y) {
        const uint32_t coast = y < 58 ? 100 : 40 + y % 20;
        for (uint32_t x = 0; x < 100; ++x) {
            uint8_t v = x < coast ? 0 : 1;
            if (x == coast)
                v = 2;
            if (y >= 58 && y % 30 < 3 && x >= 80 && x < 83)
                v = 3;
            f.pixels[size_t(y) * 100 + x] = v;
        }
    }
    ASSERT_TRUE(write_tiff_fixture(dir.path("classes.tif"), f));
    const RunResult r = run_morvalen({"classes.tif", "48", "-5", "47", "-4"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, colour_zero_lines("classes.tif"));
    const DecodedKap kap = decode_kap(read_file(dir.path("classes.kap")));
    ASSERT_EQ(kap.error, "");
    EXPECT_EQ(kap.depth, 2u);
    EXPECT_EQ(palette_lines(kap),
              (std::vector<std::string>{"RGB/0,153,204,255", "RGB/1,240,224,176", "RGB/2,0,0,0", "RGB/3,255,0,0"}));
    EXPECT_EQ(kap.pixels, expected_chart(f.pixels, 100, 148, kap.width, kap.height));
}

TEST(ColourCount, MoreThan128ColoursAfterAllAreRefused)
{
    ScratchDir dir;
    const RestartCase c = {"", 60, 40, 8, 3, 3, {{10, 20, 100}, {30, 0, 128}}, 129, 0};
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), restart_fixture(c)));
    const RunResult r = run_morvalen(args_for("in.tif", 40.0 / 60), dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - Too many colors for BSB format (129 > 128 max.)\n" + hint + palette_route);
    EXPECT_EQ(r.out, "");
    // As after any failure: no chart, not even the part written so far.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"});
}

// A conversion opened as the driver opens it, up to the raster.
struct Prepared {
    PaletteImage image;
    ChartGeometry geometry;
};

Prepared prepare(const std::string& input)
{
    Prepared p;
    open_palette_tiff(input, p.image);
    const ChartCorners corners = {1, 0, 0, mercator_y(1) * p.image.widthin / p.image.heightin * 180 / pi};
    p.geometry = plan_output_size(corners, p.image);
    measure_chart(corners, p.geometry);
    return p;
}

TEST(ColourCount, PixelsWithoutAnEntryOfTheirOwnStayRefused)
{
    // No palette image holds such a pixel: every value of its bits has an
    // entry, and a count that no black entry ended takes them all. The guard
    // is checked with a count made too small by hand, as a count is once the
    // chart is rewritten: no black entry ends it any more.
    ScratchDir dir;
    TiffFixture f = palette_fixture(30, 20, 8, 100);
    f.pixels.assign(size_t(30) * 20, 1);
    f.pixels[size_t(7) * 30 + 12] = 5;
    f.pixels[size_t(7) * 30 + 20] = 9;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
    f.tilewidth = f.tilelength = 16; // tiles are encoded as they are decoded
    ASSERT_TRUE(write_tiff_fixture(dir.path("tiled.tif"), f));
    const std::pair<unsigned, const char*> cases[] = {
        {5, "ERROR - Row 7 uses colour 5, beyond the 5 colours in use (3 bits per chart pixel)\n"},
        {2, "ERROR - Row 7 uses colour 5, beyond the 2 colours in use (1 bits per chart pixel)\n"},
    };
    for (const char* name : {"in.tif", "tiled.tif"}) {
        for (const auto& [count, message] : cases) {
            EXPECT_EXIT(
                {
                    Prepared p = prepare(dir.path(name));
                    settle_colours(p.image, count);
                    p.image.blackended = false;
                    KapFile kap = create_kap_file(dir.path("out.kap"), -1);
                    write_raster(p.image, p.geometry, kap);
                },
                testing::ExitedWithCode(1), testing::StrEq(message));
        }
    }
}

TEST(ColourCount, FirstBlackEntryIsRecorded)
{
    struct Case {
        uint16_t bits;
        unsigned used; // entries 0 to used - 1 non-black, the rest black
        unsigned count;
        bool blackended;
    };
    const Case cases[] = {{1, 2, 2, false}, {2, 2, 2, true}, {2, 4, 4, false}, {4, 9, 9, true},
                          {7, 128, 128, false}, {8, 128, 128, true}, {8, 2, 2, true}};
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), palette_fixture(4, 4, c.bits, c.used)));
        PaletteImage image;
        open_palette_tiff(dir.path("in.tif"), image);
        EXPECT_EQ(image.colourcount, c.count) << c.bits << " bits, " << c.used;
        EXPECT_EQ(image.blackended, c.blackended) << c.bits << " bits, " << c.used;
        TIFFClose(image.tiff);
    }
}

TEST(ColourCount, ChartThatCannotBeRewoundIsAFailure)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    KapFile kap;
    kap.name = "pipe.kap";
    kap.file = fdopen(ends[1], "wb");
    ASSERT_NE(kap.file, nullptr);
    kap_write(kap, "abc", 3);
    EXPECT_EXIT(rewind_kap_file(kap), testing::ExitedWithCode(1),
                testing::StrEq("ERROR - Can't write KAP file pipe.kap: Illegal seek\n"));
    std::fclose(kap.file);
    close(ends[0]);
}

// A colour table of 8-bit values, as older software writes them: each value
// is the colour's byte, in the chart and through morvalen-palette. One value
// above 255 makes it a table of 16-bit values, read as such.
TEST(ColourCount, EightBitColourTablesHoldTheColoursBytes)
{
    const struct {
        const char* what;
        uint16_t blue2;
        std::vector<std::string> chart;  // morvalen on the image
        std::vector<std::string> palette; // morvalen on morvalen-palette's image
    } cases[] = {
        {"every value at most 255", 255, {"RGB/0,10,20,30", "RGB/1,255,128,0", "RGB/2,0,0,255"},
         {"RGB/0,255,255,255", "RGB/1,10,20,30", "RGB/2,255,128,0", "RGB/3,0,0,255"}},
        {"one value of 256", 256, {"RGB/0,0,0,0", "RGB/1,0,0,0", "RGB/2,0,0,1"},
         {"RGB/0,255,255,255", "RGB/1,0,0,0", "RGB/2,1,0,0", "RGB/3,0,0,1"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        TiffFixture f = palette_fixture(100, 148, 8, 3);
        std::fill(f.red.begin(), f.red.end(), 0);
        std::fill(f.green.begin(), f.green.end(), 0);
        std::fill(f.blue.begin(), f.blue.end(), 0);
        f.red[0] = 10, f.green[0] = 20, f.blue[0] = 30;
        f.red[1] = 255, f.green[1] = 128;
        f.blue[2] = c.blue2;
        f.pixels.resize(100 * 148);
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = static_cast<uint8_t>(i / 97 % 3);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f)) << c.what;
        const RunResult r = run_morvalen({"in.tif", "48", "-5", "47", "-4"}, dir.dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(palette_lines(decode_kap(read_file(dir.path("in.kap")))), c.chart) << c.what;

        const RunResult p = run_program(MORVALEN_PALETTE_EXE, {"in.tif", "out.tif"}, dir.dir);
        ASSERT_EQ(p.status, 0) << c.what << ": " << p.err;
        const RunResult o = run_morvalen({"out.tif", "48", "-5", "47", "-4"}, dir.dir);
        ASSERT_EQ(o.status, 0) << c.what << ": " << o.err;
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(palette_lines(decode_kap(read_file(dir.path("out.kap")))), c.palette) << c.what;
    }
}

} // namespace
