// Dusk and night palettes: every figure they must meet, over real palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "geotiff_fixture.h"
#include "input/palette_tiff.h"
#include "kap/header.h"
#include "kap/night_palette.h"
#include "kap_reader.h"
#include "support.h"

namespace {

struct NamedPalette {
    const char* what;
    std::vector<Rgb8> colours;
};

// The sample chart's colours: white (free), five sea bands, land, coastline,
// graticule.
std::vector<Rgb8> sample_palette()
{
    PaletteImage image = open_palette_tiff(MORVALEN_SAMPLE);
    const std::vector<Rgb8> colours = day_colours(image);
    TIFFClose(image.tiff);
    return colours;
}

// A GIS class palette: a free white entry, black, pure and dark red, the
// twelve ColorBrewer "Paired" classes, yellow beside a pale yellow, the
// primaries and secondaries, greys, and purples (as much blue as red by
// day, which would come out bluer than red at night).
const std::vector<Rgb8> class_palette = {
    {255, 255, 255}, {0, 0, 0},       {255, 0, 0},     {139, 0, 0},     {166, 206, 227}, {31, 120, 180},
    {178, 223, 138}, {51, 160, 44},   {251, 154, 153}, {227, 26, 28},   {253, 191, 111}, {255, 127, 0},
    {202, 178, 214}, {106, 61, 154},  {255, 255, 153}, {177, 89, 40},   {255, 255, 0},   {0, 0, 255},
    {0, 255, 0},     {0, 255, 255},   {255, 0, 255},   {128, 128, 128}, {192, 192, 192}, {64, 64, 64},
    {180, 90, 180},  {90, 75, 90},
};

// morvalen-palette's colours for the Provence sample reprojected to World
// Mercator (gdalwarp -t_srs EPSG:3395 -r near -ts 2000 0): sea shaded by
// distance from land, beige land, black, dark red marks.
const std::vector<Rgb8> provence_palette = {
        {255, 255, 255}, {0, 0, 0}, {245, 233, 200}, {216, 236, 243}, {225, 241, 247}, {200, 226, 236},
        {215, 235, 243}, {223, 240, 246}, {213, 234, 242}, {150, 196, 214}, {220, 238, 245}, {218, 237, 244},
        {198, 225, 235}, {224, 241, 247}, {222, 239, 246}, {195, 223, 234}, {208, 231, 240}, {211, 233, 241},
        {193, 222, 233}, {205, 229, 238}, {197, 224, 235}, {202, 227, 237}, {206, 230, 239}, {207, 230, 239},
        {188, 219, 231}, {203, 228, 237}, {217, 236, 244}, {187, 218, 230}, {219, 238, 245}, {210, 232, 241},
        {190, 220, 232}, {196, 224, 234}, {212, 233, 241}, {221, 239, 245}, {182, 215, 228}, {191, 221, 232},
        {221, 239, 246}, {201, 227, 237}, {189, 219, 231}, {194, 222, 233}, {209, 232, 240}, {185, 217, 229},
        {224, 240, 247}, {204, 228, 238}, {180, 214, 227}, {209, 231, 240}, {186, 218, 230}, {175, 211, 225},
        {204, 229, 238}, {214, 234, 242}, {219, 237, 245}, {184, 216, 229}, {179, 214, 227}, {186, 217, 230},
        {192, 221, 233}, {214, 235, 242}, {199, 226, 236}, {178, 213, 226}, {177, 212, 226}, {192, 221, 232},
        {201, 227, 236}, {222, 240, 246}, {199, 225, 236}, {210, 232, 240}, {165, 205, 221}, {152, 197, 215},
        {159, 201, 218}, {194, 223, 234}, {203, 228, 238}, {181, 215, 228}, {160, 202, 219}, {172, 209, 224},
        {183, 216, 228}, {156, 199, 216}, {162, 203, 219}, {174, 211, 225}, {189, 220, 231}, {157, 200, 217},
        {183, 216, 229}, {208, 231, 239}, {217, 237, 244}, {223, 240, 247}, {170, 208, 223}, {169, 207, 222},
        {153, 198, 215}, {168, 207, 222}, {191, 220, 232}, {173, 210, 224}, {167, 206, 221}, {196, 223, 234},
        {164, 204, 220}, {139, 0, 0}, {163, 204, 220}, {212, 233, 242}, {212, 234, 242}, {184, 217, 229},
        {181, 214, 228}, {190, 220, 231}, {214, 235, 243}, {206, 229, 239}, {199, 225, 235}, {171, 209, 223},
        {176, 212, 225}, {211, 232, 241}, {122, 116, 100}, {171, 208, 223}, {112, 120, 123}, {166, 206, 221},
        {205, 229, 239}, {154, 198, 216}, {216, 235, 243}, {197, 225, 235}, {168, 180, 185}, {61, 58, 50},
        {183, 174, 150}, {56, 60, 61}, {217, 236, 243}, {176, 212, 226}, {196, 224, 235}, {221, 238, 245},
        {192, 222, 233}, {103, 115, 119}, {192, 116, 100}, {161, 108, 114}, {180, 119, 122},
};

// A shaded palette of 127 colours: a free white entry, 100 sea shades from
// deep to shallow, 22 land shades, black, dark red, a grey and a buoy yellow.
std::vector<Rgb8> shaded_palette()
{
    std::vector<Rgb8> colours = {{255, 255, 255}};
    auto mix = [](Rgb8 x, Rgb8 y, double t) {
        auto c = [t](uint8_t p, uint8_t q) { return static_cast<uint8_t>(std::lround(p + (q - p) * t)); };
        return Rgb8 {c(x.r, y.r), c(x.g, y.g), c(x.b, y.b)};
    };
    for (int i = 0; i < 100; ++i)
        colours.push_back(mix({18, 62, 118}, {214, 238, 248}, i / 99.0));
    for (int i = 0; i < 22; ++i)
        colours.push_back(mix({196, 176, 130}, {250, 242, 218}, i / 21.0));
    for (Rgb8 c : {Rgb8 {0, 0, 0}, Rgb8 {139, 0, 0}, Rgb8 {128, 128, 128}, Rgb8 {250, 210, 0}})
        colours.push_back(c);
    return colours;
}

double delta_e(const CieLab& x, const CieLab& y)
{
    return std::hypot(x.l - y.l, x.a - y.a, x.b - y.b);
}

double chroma(const CieLab& c)
{
    return std::hypot(c.a, c.b);
}

// Hue angle between two colours, in degrees, 0 to 180.
double hue_difference(const CieLab& x, const CieLab& y)
{
    const double d = std::fabs(std::atan2(x.b, x.a) - std::atan2(y.b, y.a)) * 180 / M_PI;
    return d > 180 ? 360 - d : d;
}

struct Scheme {
    const char* what;
    double maxluminance;
    double dayseparation; // day colours at least this far apart...
    double separation;    // ...stay at least this far apart
};

const Scheme dusk = {"dusk", 0.15, 10, 3};
const Scheme night = {"night", 0.03, 15, 2};

void check_scheme(const NamedPalette& p, const Scheme& s, const std::vector<Rgb8>& dark)
{
    const std::vector<Rgb8>& day = p.colours;
    ASSERT_EQ(dark.size(), day.size()) << p.what << ' ' << s.what;
    std::vector<CieLab> daylab, darklab;
    for (size_t i = 0; i < day.size(); ++i) {
        daylab.push_back(lab_of(day[i]));
        darklab.push_back(lab_of(dark[i]));
    }
    double brightest = 0;
    for (Rgb8 c : dark)
        brightest = std::max(brightest, luminance_of(c));
    EXPECT_LE(brightest, s.maxluminance) << p.what << ' ' << s.what;

    for (size_t i = 0; i < day.size(); ++i) {
        for (size_t j = 0; j < day.size(); ++j) {
            const std::string pair = std::string(p.what) + ' ' + s.what + ": colours " + std::to_string(i) +
                                     " and " + std::to_string(j);
            // Lightness turned over: what is darker by day is at least as
            // light in the dark, and lighter where the day colours clearly
            // differ in lightness.
            if (daylab[i].l < daylab[j].l) {
                EXPECT_GE(darklab[i].l, darklab[j].l) << pair;
            }
            if (daylab[i].l + 5 <= daylab[j].l) {
                EXPECT_GT(darklab[i].l, darklab[j].l) << pair;
            }
            if (i < j && delta_e(daylab[i], daylab[j]) >= s.dayseparation) {
                EXPECT_GE(delta_e(darklab[i], darklab[j]), s.separation) << pair;
            }
            if (day[i] == day[j]) {
                EXPECT_EQ(dark[i], dark[j]) << pair;
            }
        }
        // Hue kept wherever the colour keeps some chroma.
        if (chroma(daylab[i]) >= 15 && chroma(darklab[i]) >= 3) {
            EXPECT_LE(hue_difference(daylab[i], darklab[i]), 10)
                << p.what << ' ' << s.what << ": colour " << i << " hue";
        }
    }
}

std::vector<NamedPalette> palettes()
{
    return {{"sample", sample_palette()},
            {"class", class_palette},
            {"provence", provence_palette},
            {"shaded", shaded_palette()}};
}

TEST(NightPalette, ConvertsColoursAsPublished)
{
    // sRGB primaries and white in CIELAB (D65) and their relative luminance.
    const std::pair<Rgb8, CieLab> cases[] = {
        {{255, 255, 255}, {100, 0, 0}},           {{255, 0, 0}, {53.24, 80.09, 67.20}},
        {{0, 255, 0}, {87.73, -86.18, 83.18}},    {{0, 0, 255}, {32.30, 79.19, -107.86}},
        {{128, 128, 128}, {53.59, 0, 0}},         {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& [rgb, want] : cases) {
        const CieLab got = lab_of(rgb);
        EXPECT_NEAR(got.l, want.l, 0.01);
        EXPECT_NEAR(got.a, want.a, 0.02);
        EXPECT_NEAR(got.b, want.b, 0.02);
    }
    EXPECT_NEAR(luminance_of({255, 255, 255}), 1, 1e-6);
    EXPECT_NEAR(luminance_of({0, 0, 255}), 0.0722, 1e-4);
    EXPECT_NEAR(luminance_of({128, 128, 128}), 0.2159, 1e-4);
}

TEST(NightPalette, MeetsEveryFigureOnRealPalettes)
{
    for (const NamedPalette& p : palettes()) {
        const NightPalettes dark = derive_night_palettes(p.colours);
        check_scheme(p, dusk, dark.dusk);
        check_scheme(p, night, dark.night);
        for (size_t i = 0; i < p.colours.size(); ++i) {
            const Rgb8 d = p.colours[i];
            const Rgb8 n = dark.night[i];
            if (!(d.b > d.r && d.b > d.g)) {
                EXPECT_LE(n.b, std::max(n.r, n.g)) << p.what << ": colour " << i << " turns blue at night";
            }
        }
    }
}

TEST(NightPalette, RedStaysRedAndWaterBlue)
{
    const NightPalettes dark = derive_night_palettes(class_palette);
    for (size_t i : {2, 3, 9}) { // pure, dark and ColorBrewer red
        for (Rgb8 c : {dark.dusk[i], dark.night[i]})
            EXPECT_TRUE(c.r > 2 * c.g && c.r > 2 * c.b) << "colour " << i << ": " << int(c.r) << ',' << int(c.g)
                                                        << ',' << int(c.b);
    }
    const NightPalettes sample = derive_night_palettes(sample_palette());
    for (size_t i = 1; i <= 5; ++i) { // the sea bands
        for (Rgb8 c : {sample.dusk[i], sample.night[i]})
            EXPECT_TRUE(c.b >= c.r && c.g > c.r) << "sea band " << i << ": " << int(c.r) << ',' << int(c.g) << ','
                                                 << int(c.b);
    }
}

TEST(NightPalette, DependsOnTheColoursNotTheirOrder)
{
    for (const NamedPalette& p : palettes()) {
        std::vector<size_t> order(p.colours.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::mt19937 random(19);
        std::shuffle(order.begin(), order.end(), random);
        std::vector<Rgb8> shuffled;
        for (size_t i : order)
            shuffled.push_back(p.colours[i]);
        // Every colour twice: the copies change nothing.
        shuffled.insert(shuffled.end(), shuffled.begin(), shuffled.end());
        const NightPalettes want = derive_night_palettes(p.colours);
        const NightPalettes got = derive_night_palettes(shuffled);
        for (size_t k = 0; k < shuffled.size(); ++k) {
            const size_t i = order[k % order.size()];
            EXPECT_EQ(got.dusk[k], want.dusk[i]) << p.what << ": colour " << i;
            EXPECT_EQ(got.night[k], want.night[i]) << p.what << ": colour " << i;
        }
    }
}

// A chart of the worked example's corners in seven colours whose pixels use
// all of them; `extra`, when non-zero, is also a pixel value, past the black
// entry that ends the colour count.
TiffFixture bay(uint8_t extra = 0)
{
    TiffFixture f = palette_fixture(100, 148, 8, 7);
    f.pixels.resize(size_t(100) * 148);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i / 13) % 7);
    if (extra != 0)
        f.pixels[size_t(90) * 100 + 17] = extra;
    return f;
}

// The header lines without those that carry the date.
std::vector<std::string> undated(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.rfind("! Map generated", 0) != 0 && line.rfind("CED/", 0) != 0 && line.rfind("BSB/NA=", 0) != 0)
            kept.push_back(line);
    }
    return kept;
}

std::vector<std::string> palette_lines(const char* key, const std::vector<Rgb8>& colours)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < colours.size(); ++i) {
        lines.push_back(std::string(key) + std::to_string(i) + ',' + std::to_string(colours[i].r) + ',' +
                        std::to_string(colours[i].g) + ',' + std::to_string(colours[i].b));
    }
    return lines;
}

// --night anywhere on the command line, with typed corners or a GeoTIFF's,
// on a chart written twice for a colour past the count: the chart of the
// same command line without it, with a DSK/ and an NGT/ line per colour after
// the RGB/ lines.
TEST(NightCli, ChartsCarryDuskAndNightPalettes)
{
    // 48 N 5 W to 47 N 4 W on World Mercator, in metres.
    const GeoTiffFixture geo = projected_fixture(bay(), 3395, -556597.453966368, 6075085.090057844,
                                                 111319.490793274 / 100, 164275.470290721 / 148);
    struct Case {
        const char* what;
        std::vector<std::string> night;
        std::vector<std::string> day;
        uint8_t extra;
        size_t colours;
    };
    const Case cases[] = {
        {"first", {"--night", "in.tif", "48", "-5", "47", "-4"}, {"in.tif", "48", "-5", "47", "-4"}, 0, 7},
        {"among the corners", {"in.tif", "48", "--night", "-5", "47", "-4", "out.kap"},
         {"in.tif", "48", "-5", "47", "-4", "out.kap"}, 0, 7},
        {"last, twice", {"in.tif", "48", "-5", "47", "-4", "--night", "--night"}, {"in.tif", "48", "-5", "47", "-4"},
         0, 7},
        {"written twice", {"--night", "in.tif", "48", "-5", "47", "-4"}, {"in.tif", "48", "-5", "47", "-4"}, 9, 10},
        {"GeoTIFF", {"--night", "geo.tif"}, {"geo.tif"}, 0, 7},
        {"GeoTIFF and output", {"geo.tif", "out.kap", "--night"}, {"geo.tif", "out.kap"}, 0, 7},
    };
    for (const Case& c : cases) {
        ScratchDir with;
        ScratchDir without;
        for (const ScratchDir* dir : {&with, &without}) {
            ASSERT_TRUE(write_tiff_fixture(dir->path("in.tif"), bay(c.extra)));
            ASSERT_TRUE(write_geotiff_fixture(dir->path("geo.tif"), geo));
        }
        const RunResult r = run_morvalen(c.night, with.dir);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        const RunResult day = run_morvalen(c.day, without.dir);
        ASSERT_EQ(day.status, 0) << c.what;
        // Only the warning about colour 0, which the fixture uses.
        EXPECT_EQ(r.err, colour_zero_lines(c.day[0])) << c.what;
        EXPECT_EQ(r.err, day.err) << c.what;
        EXPECT_EQ(with.listing(), without.listing()) << c.what;
        const std::string chart = c.day.back() == "out.kap" ? "out.kap" : c.day[0].substr(0, c.day[0].size() - 4) + ".kap";
        const DecodedKap got = decode_kap(read_file(with.path(chart)));
        const DecodedKap want = decode_kap(read_file(without.path(chart)));
        ASSERT_EQ(got.error, "") << c.what;
        ASSERT_EQ(want.error, "") << c.what;
        ASSERT_EQ(want.day.size(), c.colours) << c.what;

        std::vector<Rgb8> colours;
        for (const auto& rgb : want.day)
            colours.push_back({rgb[0], rgb[1], rgb[2]});
        const NightPalettes dark = derive_night_palettes(colours);
        std::vector<std::string> lines = undated(want.lines);
        for (const char* key : {"DSK/", "NGT/"}) {
            const std::vector<std::string> more = palette_lines(key, key[0] == 'D' ? dark.dusk : dark.night);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        EXPECT_EQ(undated(got.lines), lines) << c.what;
        EXPECT_EQ(got.day, want.day) << c.what;
        EXPECT_EQ(got.dusk.size(), c.colours) << c.what;
        EXPECT_EQ(got.night.size(), c.colours) << c.what;
        EXPECT_TRUE(got.pixels == want.pixels) << c.what;
    }
}

// The project's renderer draws a chart in the palettes asked for, side by
// side, every pixel in its colour; a palette the chart lacks is an error.
TEST(KapRender, DrawsEachPaletteAsked)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
    ASSERT_EQ(run_morvalen({"--night", "in.tif", "48", "-5", "47", "-4", "night.kap"}, dir.dir).status, 0);
    ASSERT_EQ(run_morvalen({"in.tif", "48", "-5", "47", "-4", "day.kap"}, dir.dir).status, 0);
    const RunResult r = run_program(KAP_RENDER_EXE, {"night.kap", "out.ppm", "night", "day"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const DecodedKap kap = decode_kap(read_file(dir.path("night.kap")));
    ASSERT_EQ(kap.error, "");
    const std::string header = "P6\n" + std::to_string(2 * kap.width + 12) + ' ' + std::to_string(kap.height) + "\n255\n";
    const std::vector<uint8_t> picture = read_file(dir.path("out.ppm"));
    ASSERT_EQ(picture.size(), header.size() + size_t(2 * kap.width + 12) * kap.height * 3);
    EXPECT_EQ(std::string(picture.begin(), picture.begin() + static_cast<long>(header.size())), header);
    size_t wrong = 0;
    for (unsigned y = 0; y < kap.height; ++y) {
        for (unsigned x = 0; x < 2 * kap.width + 12; ++x) {
            const uint8_t* got = &picture[header.size() + (size_t(y) * (2 * kap.width + 12) + x) * 3];
            const uint8_t* row = &kap.pixels[size_t(y) * kap.width];
            std::array<uint8_t, 3> want = {96, 96, 96}; // the gap
            if (x < kap.width)
                want = kap.night[row[x]];
            else if (x >= kap.width + 12)
                want = kap.day[row[x - kap.width - 12]];
            wrong += !std::equal(want.begin(), want.end(), got);
        }
    }
    EXPECT_EQ(wrong, 0u);

    const RunResult missing = run_program(KAP_RENDER_EXE, {"day.kap", "day.ppm", "day", "dusk"}, dir.dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kap_render: day.kap has no dusk palette\n");
}

} // namespace
