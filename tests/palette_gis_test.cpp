// morvalen-palette on what GIS exports hold beside plain pixels: GDAL's
// no-data value, transparency over a chosen background, dim 16-bit samples,
// elevation models and world files. Each case a command line with its exact
// standard error, exit status and the output's colours or files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <xtiffio.h>

#include "platform/folder.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

namespace {

using Rgb = std::array<unsigned, 3>;

RunResult run_palette(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(MORVALEN_PALETTE_EXE, args, cwd);
}

// Sets GDAL's no-data tag, which libtiff writes once told of it.
std::function<void(TIFF*)> nodata_tag(const char* value)
{
    return [value](TIFF* tif) {
        static const TIFFFieldInfo info = {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                                           const_cast<char*>("GDALNoDataValue")};
        TIFFMergeFieldInfo(tif, &info, 1);
        TIFFSetField(tif, 42113, value);
    };
}

// The colour of every pixel of an 8-bit palette output, row by row.
std::vector<Rgb> output_colours(const std::string& path)
{
    std::vector<Rgb> colours;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return colours;
    uint32_t width = 0, height = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
        for (uint32_t y = 0; y < height && TIFFReadScanline(tif, row.data(), y, 0) >= 0; ++y)
            for (uint32_t x = 0; x < width; ++x)
                colours.push_back({red[row[x]] / 257u, green[row[x]] / 257u, blue[row[x]] / 257u});
    }
    TIFFClose(tif);
    return colours;
}

// An image of `samples` samples a pixel in one plane, of any sample size and
// format, from values given row by row (each converted to the sample type).
bool write_samples(const std::string& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                   uint16_t format, const std::vector<double>& values, bool alpha = false,
                   const std::vector<uint16_t>& geokeys = {})
{
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!geokeys.empty())
        TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, static_cast<int>(geokeys.size()), geokeys.data());
    const size_t persample = bits / 8;
    std::vector<uint8_t> row(size_t(width) * samples * persample);
    bool ok = true;
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < size_t(width) * samples; ++i) {
            const double v = values[y * size_t(width) * samples + i];
            uint8_t* at = row.data() + i * persample;
            if (format == SAMPLEFORMAT_IEEEFP) {
                const float f = static_cast<float>(v);
                std::memcpy(at, &f, sizeof f);
            } else if (bits == 16) {
                const uint16_t u = static_cast<uint16_t>(static_cast<int32_t>(v));
                std::memcpy(at, &u, sizeof u);
            } else {
                *at = static_cast<uint8_t>(v);
            }
        }
        ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    XTIFFClose(tif);
    return ok;
}

// Sets further tags on an image already written.
void retag(const std::string& path, const std::function<void(TIFF*)>& tags)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr) << path;
    tags(tif);
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);
}

// An 8-bit RGB image, with alpha when `samples` is 4.
TiffFixture colour_fixture(uint32_t width, uint32_t height, uint16_t samples, std::vector<uint8_t> pixels)
{
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.photometric = 2;
    f.samples = samples;
    f.colormap = false;
    f.pixels = std::move(pixels);
    return f;
}

// 4 x 2 RGB pixels: black, a colour with one black sample, red, white;
// then a block of black, and a grey.
TiffFixture rgb_with_black()
{
    return colour_fixture(4, 2, 3,
                          {0, 0, 0, 0, 50, 100, 200, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 90, 90});
}

const Rgb white = {255, 255, 255};
const Rgb black = {0, 0, 0};

TEST(PaletteGis, NodataPixelsBecomeTheBackground)
{
    ScratchDir dir;
    const std::vector<Rgb> rgb = {black, {0, 50, 100}, {200, 0, 0}, white, black, black, black, {90, 90, 90}};
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb.tif"), rgb_with_black()));
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb-nodata0.tif"), rgb_with_black(), nodata_tag("0")));
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb-nodata90.tif"), rgb_with_black(), nodata_tag("90")));
    // Values no 8-bit sample holds: no pixel is no-data.
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb-nodata-9999.tif"), rgb_with_black(), nodata_tag("-9999")));
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb-nodata-nan.tif"), rgb_with_black(), nodata_tag("nan")));
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgb-nodata-half.tif"), rgb_with_black(), nodata_tag("0.5")));
    // A palette image: the index is the no-data value.
    TiffFixture palette = palette_fixture(4, 1, 8, 4);
    palette.pixels = {0, 1, 2, 3};
    ASSERT_TRUE(write_tiff_fixture(dir.path("palette-nodata2.tif"), palette, nodata_tag("2")));
    const auto eight = [](unsigned v) { return (v * 255 + 32767) / 65535; };
    const auto entry = [&](unsigned i) {
        return Rgb{eight(palette.red[i]), eight(palette.green[i]), eight(palette.blue[i])};
    };
    // 16-bit grey, no-data 65535 (and the rest bright: no warning).
    ASSERT_TRUE(write_samples(dir.path("grey16.tif"), 3, 1, 1, 16, SAMPLEFORMAT_UINT, {65535, 32896, 0}));
    retag(dir.path("grey16.tif"), nodata_tag("65535"));

    const Rgb sea = {10, 20, 30};
    const struct {
        std::vector<std::string> args;
        std::vector<Rgb> colours;
    } cases[] = {
        {{"rgb.tif", "out.tif"}, rgb},
        {{"rgb-nodata0.tif", "out.tif"}, {white, {0, 50, 100}, {200, 0, 0}, white, white, white, white, {90, 90, 90}}},
        {{"--background", "10,20,30", "rgb-nodata0.tif", "out.tif"},
         {sea, {0, 50, 100}, {200, 0, 0}, white, sea, sea, sea, {90, 90, 90}}},
        {{"--background=0,0,0", "rgb-nodata90.tif", "out.tif"},
         {black, {0, 50, 100}, {200, 0, 0}, white, black, black, black, black}},
        {{"--background=1,2,3", "rgb-nodata90.tif", "out.tif"},
         {black, {0, 50, 100}, {200, 0, 0}, white, black, black, black, {1, 2, 3}}},
        {{"--background", "10,20,30", "rgb.tif", "out.tif"}, rgb},
        {{"rgb-nodata-9999.tif", "out.tif"}, rgb},
        {{"rgb-nodata-nan.tif", "out.tif"}, rgb},
        {{"rgb-nodata-half.tif", "out.tif"}, rgb},
        {{"palette-nodata2.tif", "out.tif"}, {entry(0), entry(1), white, entry(3)}},
        {{"grey16.tif", "out.tif"}, {white, {128, 128, 128}, black}},
        {{"--background", "0,0,0", "grey16.tif", "out.tif"}, {black, {128, 128, 128}, black}},
    };
    for (const auto& c : cases) {
        const std::string what = c.args[c.args.size() - 2] + (c.args.size() > 2 ? " " + c.args[0] : "");
        const RunResult r = run_palette(c.args, dir.dir);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(output_colours(dir.path("out.tif")), c.colours) << what;
    }
}

// Alpha is composited over the background: fully transparent pixels take
// it, half transparent ones are mixed with it.
TEST(PaletteGis, TransparencyOverTheBackground)
{
    ScratchDir dir;
    const TiffFixture f = colour_fixture(3, 1, 4, {200, 100, 0, 255, 200, 100, 0, 0, 200, 100, 0, 128});
    const auto unassociated = [](TIFF* tif) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    ASSERT_TRUE(write_tiff_fixture(dir.path("rgba.tif"), f, unassociated));
    const struct {
        std::vector<std::string> args;
        std::vector<Rgb> colours;
    } cases[] = {
        {{"rgba.tif", "out.tif"}, {{200, 100, 0}, white, {227, 177, 127}}},
        {{"--background", "0,0,255", "rgba.tif", "out.tif"}, {{200, 100, 0}, {0, 0, 255}, {100, 50, 127}}},
    };
    for (const auto& c : cases) {
        const RunResult r = run_palette(c.args, dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(output_colours(dir.path("out.tif")), c.colours) << c.args[0];
    }
}

// 16-bit samples that never pass 4095 (12-bit imagery): the output is made,
// and a warning gives the command that stretches them.
TEST(PaletteGis, DimSixteenBitSamplesWarnWithTheStretch)
{
    ScratchDir dir;
    const std::vector<double> dim = {0, 1000, 4095, 3000, 2000, 17, 4095, 0, 5, 10, 20, 30};
    ASSERT_TRUE(write_samples(dir.path("grey12.tif"), 4, 3, 1, 16, SAMPLEFORMAT_UINT, dim));
    ASSERT_TRUE(write_samples(dir.path("rgb12.tif"), 2, 2, 3, 16, SAMPLEFORMAT_UINT, dim));
    // Alpha at its full range, colours at most 3000.
    ASSERT_TRUE(write_samples(dir.path("it's rgba.tif"), 3, 1, 4, 16, SAMPLEFORMAT_UINT,
                              {0, 1000, 3000, 65535, 5, 6, 7, 0, 8, 9, 10, 30000}, true));
    ASSERT_TRUE(write_samples(dir.path("ten.tif"), 3, 1, 1, 16, SAMPLEFORMAT_UINT, {0, 1000, 7}));
    std::vector<double> bright = dim;
    bright[4] = 4096;
    ASSERT_TRUE(write_samples(dir.path("bright.tif"), 4, 3, 1, 16, SAMPLEFORMAT_UINT, bright));
    ASSERT_TRUE(write_samples(dir.path("zero.tif"), 4, 3, 1, 16, SAMPLEFORMAT_UINT, std::vector<double>(12, 0)));
    // Pixels at the no-data value do not count.
    std::vector<double> nodata = dim;
    nodata[1] = 65535;
    ASSERT_TRUE(write_samples(dir.path("nodata.tif"), 4, 3, 1, 16, SAMPLEFORMAT_UINT, nodata));
    retag(dir.path("nodata.tif"), nodata_tag("65535"));
    // Low values are light in a MinIsWhite image: not dim.
    ASSERT_TRUE(write_samples(dir.path("white-is-zero.tif"), 4, 3, 1, 16, SAMPLEFORMAT_UINT, dim));
    retag(dir.path("white-is-zero.tif"),
          [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); });

    const auto warning = [](const std::string& in, const std::string& stretched, const std::string& out,
                            unsigned largest, const std::string& scale) {
        return "WARNING - " + in + ": its 16-bit samples reach only " + std::to_string(largest) +
               " of 65535: the output is dark\n\tStretch them first: gdal_translate -ot Byte " + scale + " " +
               stretched + " && morvalen-palette " + out + "\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"grey12.tif", "out.tif"},
         warning("grey12.tif", "'grey12.tif' 'grey12-8bit.tif'", "'grey12-8bit.tif' 'out.tif'", 4095,
                 "-scale 0 4095 0 255")},
        {{"rgb12.tif", "sub/out.tif"},
         warning("rgb12.tif", "'rgb12.tif' 'rgb12-8bit.tif'", "'rgb12-8bit.tif' 'sub/out.tif'", 4095,
                 "-scale 0 4095 0 255")},
        {{"it's rgba.tif", "o'ut.tif"},
         warning("it's rgba.tif", "'it'\\''s rgba.tif' 'it'\\''s rgba-8bit.tif'",
                 "'it'\\''s rgba-8bit.tif' 'o'\\''ut.tif'", 3000,
                 "-scale_1 0 4095 0 255 -scale_2 0 4095 0 255 -scale_3 0 4095 0 255 -scale_4 0 65535 0 255")},
        {{"ten.tif", "out.tif"},
         warning("ten.tif", "'ten.tif' 'ten-8bit.tif'", "'ten-8bit.tif' 'out.tif'", 1000, "-scale 0 1023 0 255")},
        {{"nodata.tif", "out.tif"},
         warning("nodata.tif", "'nodata.tif' 'nodata-8bit.tif'", "'nodata-8bit.tif' 'out.tif'", 4095,
                 "-scale 0 4095 0 254 -a_nodata 255")},
        {{"bright.tif", "out.tif"}, ""},
        {{"white-is-zero.tif", "out.tif"}, ""},
        {{"zero.tif", "out.tif"}, ""},
    };
    make_folder(dir.path("sub"));
    for (const auto& c : cases) {
        const RunResult r = run_palette(c.args, dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(file_exists(dir.path(c.args[1]))) << c.args[0];
    }
}

// A one-band image of floating-point or signed samples is an elevation
// model: refused with the command that shades it into an image, or, read
// through GDAL, shaded into one.
TEST(PaletteGis, ElevationsRefusedWithTheCommandThatShadesThem)
{
    ScratchDir dir;
    const std::vector<double> heights = {-3.5, 0, 12.25, 80, 120.5, 300};
    ASSERT_TRUE(write_samples(dir.path("dem.tif"), 3, 2, 1, 32, SAMPLEFORMAT_IEEEFP, heights));
    ASSERT_TRUE(write_samples(dir.path("dem16.tif"), 3, 2, 1, 16, SAMPLEFORMAT_INT, heights));
    // GTModelTypeGeoKey 2: a latitude/longitude grid, whose shading scales
    // metres to degrees. (1: projected.)
    ASSERT_TRUE(write_samples(dir.path("dem-degrees.tif"), 3, 2, 1, 32, SAMPLEFORMAT_IEEEFP, heights, false,
                              {1, 1, 0, 1, 1024, 0, 1, 2}));
    ASSERT_TRUE(write_samples(dir.path("dem-metres.tif"), 3, 2, 1, 32, SAMPLEFORMAT_IEEEFP, heights, false,
                              {1, 1, 0, 1, 1024, 0, 1, 1}));
    ASSERT_TRUE(write_samples(dir.path("rgb-float.tif"), 2, 1, 3, 32, SAMPLEFORMAT_IEEEFP, heights));
    // A name whose only dot is its first character has no extension.
    ASSERT_TRUE(write_samples(dir.path(".dem"), 3, 2, 1, 32, SAMPLEFORMAT_IEEEFP, heights));
    const auto hint = [](const std::string& in, const std::string& shaded, const std::string& out) {
        return "\tShade it into an image first: gdaldem hillshade -compute_edges " + in + " " + shaded +
               " && morvalen-palette " + shaded + " " + out +
               "\n\t(or colour it by height with gdaldem color-relief: see man morvalen-palette)\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"dem.tif", "out.tif"}, "ERROR - dem.tif: no support for 32 bits per sample (1 to 8, or 16)\n" +
                                     hint("'dem.tif'", "'dem-hillshade.tif'", "'out.tif'")},
        {{"./dem16.tif", "maps/dem.tif"},
         "ERROR - ./dem16.tif: no support for SAMPLEFORMAT=2 (unsigned integer samples only)\n" +
             hint("'./dem16.tif'", "'./dem16-hillshade.tif'", "'maps/dem.tif'")},
        {{"dem-degrees.tif", "out.tif"},
         "ERROR - dem-degrees.tif: no support for 32 bits per sample (1 to 8, or 16)\n" +
             hint("-s 111120 'dem-degrees.tif'", "'dem-degrees-hillshade.tif'", "'out.tif'")},
        {{"dem-metres.tif", "out.tif"},
         "ERROR - dem-metres.tif: no support for 32 bits per sample (1 to 8, or 16)\n" +
             hint("'dem-metres.tif'", "'dem-metres-hillshade.tif'", "'out.tif'")},
        {{"rgb-float.tif", "out.tif"}, "ERROR - rgb-float.tif: no support for 32 bits per sample (1 to 8, or 16)\n"},
        {{".dem", "out.tif"}, "ERROR - .dem: no support for 32 bits per sample (1 to 8, or 16)\n" +
                                  hint("'.dem'", "'.dem-hillshade.tif'", "'out.tif'")},
    };
    make_folder(dir.path("maps"));
    const std::vector<std::string> before = dir.listing();
    for (const auto& c : cases) {
        const RunResult r = run_palette(c.args, dir.dir);
#ifdef MORVALEN_PALETTE_REPROJECTS
        if (c.args[0] != "rgb-float.tif") {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(file_exists(dir.path(c.args[1]))) << c.args[0];
            unlink(dir.path(c.args[1]).c_str());
            continue;
        }
#endif
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.listing(), before);
    }
}

// A world file beside the input is written beside the output, under the
// name GDAL looks for there.
TEST(PaletteGis, WorldFileCopiedBesideTheOutput)
{
    const std::string world = "40.0\n0.0\n0.0\n-40.0\n645673.0\n5313184.0\n";
    const struct {
        std::string world;  // beside map.tif
        std::string output;
        std::string copy;   // the world file written, or none
        std::vector<std::string> listing;
    } cases[] = {
        {"map.tfw", "out.tif", "out.tfw", {"map.tfw", "map.tif", "out.tfw", "out.tif", "sub"}},
        {"map.TFW", "out.tif", "out.tfw", {"map.TFW", "map.tif", "out.tfw", "out.tif", "sub"}},
        {"map.tifw", "out.tiff", "out.tfw", {"map.tif", "map.tifw", "out.tfw", "out.tiff", "sub"}},
        {"map.wld", "out.tif", "out.wld", {"map.tif", "map.wld", "out.tif", "out.wld", "sub"}},
        {"map.tfw", "out", "out.wld", {"map.tfw", "map.tif", "out", "out.wld", "sub"}},
        {"map.tfw", "OUT.TIF", "OUT.TFW", {"OUT.TFW", "OUT.TIF", "map.tfw", "map.tif", "sub"}},
        {"map.tfw", "sub/out.tif", "sub/out.tfw", {"map.tfw", "map.tif", "sub"}},
        // Beside the input under its name: the world file is already there.
        {"map.tfw", "map.tiff", "", {"map.tfw", "map.tif", "map.tiff", "sub"}},
        // Not world files of map.tif.
        {"other.tfw", "out.tif", "", {"map.tif", "other.tfw", "out.tif", "sub"}},
        {"map.pgw", "out.tif", "", {"map.pgw", "map.tif", "out.tif", "sub"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        make_folder(dir.path("sub"));
        ASSERT_TRUE(write_tiff_fixture(dir.path("map.tif"), rgb_with_black()));
        FILE* f = std::fopen(dir.path(c.world).c_str(), "wb");
        std::fputs(world.c_str(), f);
        std::fclose(f);
        const RunResult r = run_palette({"map.tif", c.output}, dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.listing(), c.listing) << c.world << " " << c.output;
        if (!c.copy.empty()) {
            EXPECT_EQ(read_text(dir.path(c.copy)), world) << c.world << " " << c.output;
        }
        EXPECT_EQ(read_text(dir.path(c.world)), world);
    }
}

// The image's GeoTIFF tags: a UTM grid, its citation in GeoAsciiParams and
// one key in GeoDoubleParams, as a GIS writes them.
struct GeoTags {
    std::vector<uint16_t> keys = {1, 1, 0, 5,          //
                                  1024, 0, 1, 1,       // GTModelTypeGeoKey: projected
                                  1025, 0, 1, 1,       // GTRasterTypeGeoKey: pixel is area
                                  1026, 34737, 13, 0,  // GTCitationGeoKey
                                  2057, 34736, 1, 0,   // GeogSemiMajorAxisGeoKey
                                  3072, 0, 1, 32633};  // ProjectedCSTypeGeoKey: UTM 33 N
    std::vector<double> doubles = {6378137.0};
    std::string ascii = "UTM zone 33N|";
};

std::function<void(TIFF*)> geotiff_tags(const GeoTags& g)
{
    return [g](TIFF* tif) {
        const double scale[3] = {40, 40, 0};
        const double tie[6] = {0, 0, 0, 645673, 5313184, 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
        TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, static_cast<int>(g.keys.size()), g.keys.data());
        TIFFSetField(tif, TIFFTAG_GEODOUBLEPARAMS, static_cast<int>(g.doubles.size()), g.doubles.data());
        TIFFSetField(tif, TIFFTAG_GEOASCIIPARAMS, g.ascii.c_str());
    };
}

// Which of the GeoTIFF tags a file has.
std::vector<bool> geotiff_tags_in(const std::string& path)
{
    std::vector<bool> has;
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return has;
    for (const uint32_t tag : {TIFFTAG_GEOPIXELSCALE, TIFFTAG_GEOTIEPOINTS, TIFFTAG_GEOKEYDIRECTORY,
                               TIFFTAG_GEODOUBLEPARAMS, TIFFTAG_GEOASCIIPARAMS}) {
        uint16_t count = 0;
        void* values = nullptr;
        char* text = nullptr;
        has.push_back(tag == TIFFTAG_GEOASCIIPARAMS ? TIFFGetField(tif, tag, &text) == 1
                                                    : TIFFGetField(tif, tag, &count, &values) == 1);
    }
    XTIFFClose(tif);
    return has;
}

// A GeoKey directory that lies is not copied: the keys and the tags that
// go with them are left out with a warning, and GDAL reads the output
// without a word. The same tags, sound, are copied.
TEST(PaletteGis, DamagedGeoKeysAreLeftOut)
{
    XTIFFInitialize();
    const std::string out = ": the output has no GeoTIFF tags\n"
                            "\tGive morvalen the chart's corners: morvalen 'out.tif' lat0 lon0 lat1 lon1\n";
    const struct {
        const char* what;
        std::function<void(GeoTags&)> damage;
        std::string problem; // empty: sound
    } cases[] = {
        {"sound", [](GeoTags&) {}, ""},
        {"more keys than values", [](GeoTags& g) { g.keys[3] = 7; }, "7 keys in 24 values, which hold 5"},
        {"a directory of a later version", [](GeoTags& g) { g.keys[0] = 2; }, "version 2, where GeoTIFF's is 1"},
        {"past GeoDoubleParams", [](GeoTags& g) { g.keys[19] = 3; },
         "key 4 of 5, GeogSemiMajorAxisGeoKey (2057), has values 4 to 4 of GeoDoubleParams, which holds 1"},
        {"past GeoAsciiParams", [](GeoTags& g) { g.keys[14] = 40; },
         "key 3 of 5, GTCitationGeoKey (1026), has characters 1 to 40 of GeoAsciiParams, which holds 14"},
        {"past the directory", [](GeoTags& g) { g.keys[9] = 34735, g.keys[10] = 2, g.keys[11] = 23; },
         "key 2 of 5, GTRasterTypeGeoKey (1025), has values 24 to 25 of the directory's 24"},
        {"into a tag of no keys", [](GeoTags& g) { g.keys[21] = 33550; },
         "key 5 of 5, ProjectedCSTypeGeoKey (3072), points into tag 33550, which holds no GeoKeys"},
        {"a short key among doubles", [](GeoTags& g) { g.keys[5] = 34736, g.keys[7] = 0; },
         "key 1 of 5, GTModelTypeGeoKey (1024), has its values in tag 34736, which holds values of another type"},
        {"a key given twice", [](GeoTags& g) { g.keys[20] = 1025; },
         "key 5 of 5, GTRasterTypeGeoKey (1025), given twice"},
        {"a local key of two values", [](GeoTags& g) { g.keys[6] = 2; },
         "key 1 of 5, GTModelTypeGeoKey (1024), has 2 values in the directory's place for one"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        GeoTags g;
        c.damage(g);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), rgb_with_black(), geotiff_tags(g))) << c.what;
        const RunResult r = run_palette({"in.tif", "out.tif"}, dir.dir);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        const std::string warning = "WARNING - in.tif: its GeoKeyDirectory is damaged (" + c.problem + ")" + out;
        EXPECT_EQ(r.err, c.problem.empty() ? "" : warning) << c.what;
        const RunResult gdal = run_program("/usr/bin/gdalinfo", {"out.tif"}, dir.dir);
        EXPECT_EQ(gdal.status, 0) << c.what;
        EXPECT_EQ(gdal.err, "") << c.what;
#ifdef MORVALEN_PALETTE_REPROJECTS
        // Read through GDAL, the sound UTM grid is put on World Mercator,
        // with GeoTIFF tags of its own (no parameters to carry).
        if (c.problem.empty()) {
            EXPECT_EQ(geotiff_tags_in(dir.path("out.tif")), (std::vector<bool>{true, true, true, false, false}));
            EXPECT_NE(gdal.out.find("World Mercator"), std::string::npos) << gdal.out;
            continue;
        }
#endif
        EXPECT_EQ(geotiff_tags_in(dir.path("out.tif")), std::vector<bool>(5, c.problem.empty())) << c.what;
        EXPECT_EQ(gdal.out.find("UTM zone 33N") != std::string::npos, c.problem.empty()) << c.what << gdal.out;
    }
}

// The tags are read once, from the input open: a run short of descriptors
// either fails or copies them whole, never leaves GeoAsciiParams out.
TEST(PaletteGis, GeoTiffTagsReadOnceFromTheOpenInput)
{
    XTIFFInitialize();
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), rgb_with_black(), geotiff_tags(GeoTags())));
    for (const char* limit : {"5", "6", "7", "8"}) {
        // LeakSanitizer, in a sanitizer build, cannot make its check short of
        // descriptors.
        const std::string command = std::string("ulimit -n ") + limit +
                                    "; ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec \"$0\" in.tif out.tif";
        const RunResult r = run_program("/bin/sh", {"-c", command, MORVALEN_PALETTE_EXE}, dir.dir);
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << limit;
            EXPECT_EQ(geotiff_tags_in(dir.path("out.tif")), std::vector<bool>(5, true)) << limit;
        } else {
            EXPECT_EQ(r.status, 1) << limit;
            EXPECT_EQ(r.err.rfind("ERROR - ", 0), 0u) << limit << ": " << r.err;
            EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << limit;
        }
        unlink(dir.path("out.tif").c_str());
    }
}

} // namespace
