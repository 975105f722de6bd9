// Whole runs of the program: each case a command line with its exact standard
// error, exit status and what it leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/command_line.h"
#include "kap/header.h"
#include "kap_reader.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

// A palette image with the proportions of the worked example's corners.
TiffFixture brittany(uint32_t width, uint32_t height, unsigned colours = 2)
{
    TiffFixture f = palette_fixture(width, height, 8, colours);
    f.pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i / 97) % colours);
    return f;
}

// The date of a chart whose second line gives the local date at the start
// or at the end of the run that wrote it (a run may cross midnight).
ChartDate chart_date(const std::string& chart, const ChartDate& before)
{
    const std::string intro = "! Map generated not for navigation created at ";
    const size_t at = chart.find(intro);
    const std::string date = at == std::string::npos ? "" : chart.substr(at + intro.size(), 10);
    const ChartDate after = today_date();
    if (date == before.daymonth)
        return before;
    if (date == after.daymonth)
        return after;
    return {"(" + date + " is not today)", "(not today)"};
}

TEST(Cli, UnusableCommandLinesPrintTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {"in.tif", "48", "-5", "47"},
        {"in.tif", "48", "-5", "47", "-4", "out.kap", "extra"},
        {},
        {"in.tif", "86", "-5", "47", "-4"},
        {"in.tif", "48", "181", "47", "-4"},
        {"in.tif", "48", "-5", "nan", "-4"},
        {"in.tif", "48", "-5", "47", "inf"},
        {"in.tif", "47,5", "-5", "47", "-4"},
        {"in.tif", "48", "-5", "47 ", "-4"},
        {"in.tif", "1e10", "-5", "47", "-4"},
        {"--night"},
        {"--night", "in.tif", "48", "-5", "47"},
        {"in.tif", "--night", "48", "-5", "47", "-4", "out.kap", "extra"},
    };
    for (const auto& args : cases) {
        ScratchDir dir;
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.listing().empty()) << "no file is created";
    }
}

// An input and the exact standard error of converting it.
struct InputCase {
    const char* what;
    TiffFixture fixture;
    std::string err;
};

TEST(Cli, InputChecksReportInOrderAndCreateNothing)
{
    TiffFixture grey16;
    grey16.bits = 16;
    grey16.photometric = 1;
    TiffFixture rgbplanes;
    rgbplanes.photometric = 2;
    rgbplanes.samples = 3;
    rgbplanes.planar = 2;
    TiffFixture rgb;
    rgb.photometric = 2;
    rgb.samples = 3;
    TiffFixture twosamples;
    twosamples.samples = 2;
    TiffFixture allcolours;
    set_palette(allcolours, 256);
    TiffFixture tall;
    tall.width = 3;
    tall.height = 70000;

    const InputCase cases[] = {
        {"16-bit greyscale", grey16,
         "ERROR - Support only TIFF files with BITSPERSAMPLE max 8\n"
         "ERROR - No support for TIFF files with PHOTOMETRIC=1 (only images containing color maps supported)\n"
         "ERROR - No color in image\n" + hint + palette_route},
        {"RGB in separate planes", rgbplanes,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No support for TIFF files with PLANARCONFIG=2 (only single plane images supported)\n"
         "ERROR - No color in image\n" + hint + palette_route},
        {"RGB", rgb,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No color in image\n" + hint + palette_route},
        {"palette with two samples per pixel", twosamples,
         "ERROR - No support for TIFF files with SAMPLESPERPIXEL=2 (only one sample per pixel supported)\n"
         "ERROR - No color in image\n" + hint + palette_route},
        {"256 colours in use", allcolours, "ERROR - Too many colors for BSB format (256 > 128 max.)\n" + hint + palette_route},
        {"taller than a chart can be", tall,
         "ERROR - Image too large for BSB format (width=3,height=70000 > 65535 max.)\n"
         "ERROR - No color in image\n" + hint + palette_route +
         "\tOr make a set of charts from it: morvalen-set 'in.tif' 'in-charts/'\n"},
    };
    for (const InputCase& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.fixture)) << c.what;
        const RunResult r = run_morvalen({"in.tif", "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << c.what;
    }
}

TEST(Cli, FilesLibtiffCannotOpen)
{
    ScratchDir dir;
    FILE* f = fopen(dir.path("notes.tif").c_str(), "w");
    fputs("these are not the pixels you are looking for\n", f);
    fclose(f);
    mkdir(dir.path("folder.tif").c_str(), 0755);
    for (const char* name : {"notes.tif", "missing.tif", "folder.tif"}) {
        const RunResult r = run_morvalen({name, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        const std::string ours = std::string("ERROR - Could not open Tiff file\"") + name + "\"\n";
        ASSERT_GT(r.err.size(), ours.size()) << "libtiff speaks first: " << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - ours.size()), ours);
        EXPECT_FALSE(file_exists(dir.path(std::string(name).substr(0, std::string(name).size() - 4) + ".kap")));
    }
}

TEST(Cli, WorkedExampleHeader)
{
    ScratchDir dir;
    TiffFixture f = brittany(1000, 1480);
    f.red[1] = 0xFFFF;
    f.green[1] = 0x00FF;
    f.blue[1] = 0x8000;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), f));
    const ChartDate before = today_date();
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, colour_zero_lines("bay.tif"));
    EXPECT_EQ(r.out, "");
    const std::string chart = read_text(dir.path("bay.kap"));
    const ChartDate date = chart_date(chart, before);
    const std::string want =
        "! 2010 morvalens file generator by Ulvo\r\n"
        "! Map generated not for navigation created at " + date.daymonth + "\r\n"
        "! Extend widthin 1000 heightin 1480 to widthout 1003 heightout 1480\r\n"
        "! Size in milles 40.54 x 60.00\r\n"
        "! Resolution 74.85x75.08 -> 750811 at 254 dpi\r\n"
        "VER/3.0\r\n"
        "OST/1\r\n"
        "CED/SE=1,RE=1,ED=" + date.monthday + "\r\n"
        "BSB/NA=KAP bay AT " + date.daymonth + "\r\n"
        "    NU=UNKNOWN,RA=1003,1480,DU=254\r\n"
        "KNP/SC=750811,GD=WGS 84,PR=MERCATOR,PP=0.00\r\n"
        "    PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90\r\n"
        "    UN=METERS,SD=LOWEST LOW WATER,DX=74.85,DY=75.08\r\n"
        "REF/1,0,0,48.000000,-5.000000\r\n"
        "REF/2,1003,0,48.000000,-4.000000\r\n"
        "REF/3,1003,1480,47.000000,-4.000000\r\n"
        "REF/4,0,1480,47.000000,-5.000000\r\n"
        "PLY/1,48.000000,-5.000000\r\n"
        "PLY/2,48.000000,-4.000000\r\n"
        "PLY/3,47.000000,-4.000000\r\n"
        "PLY/4,47.000000,-5.000000\r\n"
        "DTM/0.000000,0.000000\r\n"
        "IFM/1\r\n"
        "RGB/0,0,0,255\r\n"
        "RGB/1,255,0,128\r\n"
        "\x1a";
    ASSERT_GT(chart.size(), want.size() + 1);
    EXPECT_EQ(chart.substr(0, want.size()), want);
    EXPECT_EQ(chart[want.size()], '\0');
    EXPECT_EQ(chart[want.size() + 1], '\x01') << "depth byte";
}

TEST(Cli, StretchBeyondToleranceLeavesNoChart)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(1000, 1400)));
    const std::string refusal = "ERROR - size of image is not correct\n"
                                "\tExtend widthin 1000 heightin 1400 to widthout 1000 heightout 1476\n";
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"bay.tif"});

    // A chart made before stays as it was when a run on it is refused.
    ASSERT_TRUE(write_tiff_fixture(dir.path("good.tif"), brittany(1000, 1480)));
    ASSERT_EQ(run_morvalen({"good.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir).status, 0);
    const std::vector<uint8_t> chart = read_file(dir.path("out.kap"));
    const RunResult again = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, refusal);
    EXPECT_EQ(read_file(dir.path("out.kap")), chart);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.tif", "good.tif", "out.kap"}));
}

TEST(Cli, ZeroExtentFailsTheToleranceTest)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(30, 20)));
    for (const auto& corners : std::vector<std::vector<std::string>>{
             {"47", "-5", "47", "-4"}, {"48", "-4", "47", "-4"}, {"47", "-4", "47", "-4"}}) {
        std::vector<std::string> args = {"bay.tif"};
        args.insert(args.end(), corners.begin(), corners.end());
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR - size of image is not correct\n"
                         "\tExtend widthin 30 heightin 20 to widthout 30 heightout 20\n");
    }
}

TEST(Cli, OutputNames)
{
    ScratchDir dir;
    const TiffFixture f = brittany(100, 148);
    ASSERT_EQ(mkdir(dir.path("maps.old").c_str(), 0777), 0);
    for (const char* name : {"chart.tif", "chart", ".tif", "maps.v2.tif", "maps.old/bay", "maps.old/.hidden"})
        ASSERT_TRUE(write_tiff_fixture(dir.path(name), f));
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"chart.tif", "48", "-5", "47", "-4"}, "chart.kap"},
        {{"chart", "48", "-5", "47", "-4"}, "chart.kap"},
        {{".tif", "48", "-5", "47", "-4"}, ".tif.kap"},
        {{"maps.v2.tif", "48", "-5", "47", "-4"}, "maps.v2.kap"},
        {{"chart.tif", "48", "-5", "47", "-4", "plain"}, "plain"},
        // The chart stays in the input's folder, whatever dots the folder has.
        {{"maps.old/bay", "48", "-5", "47", "-4"}, "maps.old/bay.kap"},
        {{"maps.old/.hidden", "48", "-5", "47", "-4"}, "maps.old/.hidden.kap"},
    };
    for (const auto& [args, output] : cases) {
        const std::vector<uint8_t> before = read_file(dir.path(args[0]));
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_TRUE(file_exists(dir.path(output))) << output;
        EXPECT_EQ(read_file(dir.path(args[0])), before) << "input untouched";
    }
    EXPECT_FALSE(file_exists(dir.path("maps.kap"))) << "nothing written beside the folder";
}

TEST(Cli, NeverWritesOverTheInput)
{
    ScratchDir dir;
    mkdir(dir.path("sub").c_str(), 0755);
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.kap"), brittany(100, 148)));
    ASSERT_EQ(link(dir.path("bay.kap").c_str(), dir.path("hard.kap").c_str()), 0);
    ASSERT_EQ(symlink("bay.kap", dir.path("soft.kap").c_str()), 0);
    const std::vector<uint8_t> before = read_file(dir.path("bay.kap"));
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"bay.kap", "48", "-5", "47", "-4"}, "bay.kap"},
        {{"bay.kap", "48", "-5", "47", "-4", "bay.kap"}, "bay.kap"},
        {{"bay.kap", "48", "-5", "47", "-4", "./sub/../bay.kap"}, "./sub/../bay.kap"},
        {{"bay.kap", "48", "-5", "47", "-4", "hard.kap"}, "hard.kap"},
        {{"bay.kap", "48", "-5", "47", "-4", "soft.kap"}, "soft.kap"},
        {{"soft.kap", "48", "-5", "47", "-4", dir.path("bay.kap")}, nullptr},
    };
    for (const auto& [args, shown] : cases) {
        const std::string name = shown != nullptr ? shown : dir.path("bay.kap");
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "ERROR - KAP file " + name + " is the input file\n");
        EXPECT_EQ(read_file(dir.path("bay.kap")), before) << name;
    }
}

TEST(Cli, OutputThatCannotBeCreated)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(100, 148)));
    const std::vector<uint8_t> before = read_file(dir.path("bay.tif"));
    const std::string toolong(5000, 'x');
    for (const std::string& output : {std::string("missing/bay.kap"), toolong, std::string(".")}) {
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", output}, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR - Can't open KAP file " + output + "\n");
        EXPECT_EQ(read_file(dir.path("bay.tif")), before);
    }
}

TEST(Cli, LongOutputNamesAreFine)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(100, 148)));
    std::string output;
    for (int i = 0; i < 6; ++i) {
        output += std::string(200, char('a' + i)) + "/";
        mkdir(dir.path(output).c_str(), 0755);
    }
    output += "bay.kap";
    ASSERT_GT(output.size(), 1100u);
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", output}, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_text(dir.path(output)).find("BSB/NA=KAP bay AT "), std::string::npos);
}

TEST(Cli, FullDiskIsAFailure)
{
    for (uint32_t tile : {0u, 32u}) { // strips; tiles, whose rows are encoded tile by tile
        ScratchDir dir;
        TiffFixture f = brittany(100, 148);
        f.tilewidth = f.tilelength = tile;
        ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), f));
        const std::vector<uint8_t> before = read_file(dir.path("bay.tif"));
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "/dev/full"}, dir.dir);
        EXPECT_EQ(r.status, 1) << tile;
        EXPECT_EQ(r.err, "ERROR - Can't write KAP file /dev/full: No space left on device\n") << tile;
        EXPECT_EQ(read_file(dir.path("bay.tif")), before);
    }
}

struct WarningCase {
    const char* what;
    TiffFixture fixture;
    std::vector<std::string> corners;
    std::string err;
};

// Corners that make a chart nobody meant are said, after the chart is made
// as ever; corners that are right say nothing.
TEST(Cli, CornersThatLookWrongAreSaidAndTheChartIsMadeAllTheSame)
{
    const TiffFixture bay = brittany(1000, 1480);
    const TiffFixture square = brittany(100, 100);
    const std::string upsidedown = "WARNING - The corners given turn Tiff file \"in.tif\" upside down: its top edge "
                                   "(lat0 47) lies south of its bottom edge (lat1 48)\n";
    const std::string mirrored = "WARNING - The corners given mirror Tiff file \"in.tif\" east to west: its left "
                                 "edge (lon0 -4) lies east of its right edge (lon1 -5)\n";
    const std::string northup = "\tFor a north-up image, its corners in the order to type them: 48 -5 47 -4\n";
    std::vector<std::string> empty = args_for("in.tif", 1.0);
    empty.erase(empty.begin());
    empty[1] = "";
    empty[2] = "";
    const WarningCase cases[] = {
        {"the worked example", bay, {"48", "-5", "47", "-4"}, ""},
        {"south and west", brittany(150, 135), {"-33", "-72", "-34.5", "-70"}, ""},
        {"across the 180th meridian", brittany(150, 78), {"-16", "177", "-19", "-177"}, ""},
        {"a chart of 1 km", square, {"0.009", "0", "0", "0.009"}, ""},
        {"latitudes swapped", bay, {"47", "-5", "48", "-4"}, upsidedown + northup},
        {"longitudes swapped", bay, {"48", "-4", "47", "-5"}, mirrored + northup},
        {"both swapped", bay, {"47", "-4", "48", "-5"}, upsidedown + mirrored + northup},
        {"a typo in lon1", bay, {"48", "-5", "47", "-4.03"},
         "WARNING - The corners given make the chart of Tiff file \"in.tif\" 2.8 % taller than the image: they fit "
         "an image of 1000 x 1521 pixels, not 1000 x 1480\n"
         "\tThe image as it is fits the corners 48 -5 47 -4.002897514 (lon1 moved) or 48 -5 47.02743476 -4.03 "
         "(lat1 moved)\n"},
        {"a typo in lat1", bay, {"48", "-5", "47.03", "-4"},
         "WARNING - The corners given make the chart of Tiff file \"in.tif\" 3.4 % wider than the image: they fit "
         "an image of 1034 x 1481 pixels, not 1000 x 1480\n"
         "\tThe image as it is fits the corners 48 -5 47.03 -4.032534887 (lon1 moved) or 48 -5 46.99706612 -4 "
         "(lat1 moved)\n"},
        {"a chart of 11 m", square, {"0.0001", "0", "0", "0.0001"},
         "WARNING - The chart of Tiff file \"in.tif\" is 11.1 m by 11.1 m, at a scale of 1:1111: charts are at "
         "least 100 m a side and 1:500\n"},
        {"a scale of 1:444", palette_fixture(2500, 2500, 1, 2), {"0.001", "0", "0", "0.001"},
         "WARNING - The chart of Tiff file \"in.tif\" is 111.1 m by 111.1 m, at a scale of 1:444: charts are at "
         "least 100 m a side and 1:500\n"},
        {"lon0 and lat1 empty", square, empty,
         "WARNING - The corner lon0 given for Tiff file \"in.tif\" is an empty argument, taken as 0\n"
         "WARNING - The corner lat1 given for Tiff file \"in.tif\" is an empty argument, taken as 0\n"},
    };
    for (const WarningCase& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.fixture)) << c.what;
        std::vector<std::string> args = {"in.tif"};
        args.insert(args.end(), c.corners.begin(), c.corners.end());
        const RunResult r = run_morvalen(args, dir.dir);
        const std::vector<uint8_t> pixels =
            c.fixture.pixels.empty() ? std::vector<uint8_t>(size_t(c.fixture.width) * c.fixture.height)
                                     : c.fixture.pixels;
        EXPECT_EQ(r.status, 0) << c.what;
        // The warning about colour 0, which these fixtures use, comes last.
        EXPECT_EQ(r.err, c.err + colour_zero_lines("in.tif", pixels)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        const DecodedKap kap = decode_kap(read_file(dir.path("in.kap")));
        ASSERT_EQ(kap.error, "") << c.what;
        EXPECT_EQ(kap.pixels, expected_chart(pixels, c.fixture.width, c.fixture.height, kap.width, kap.height))
            << c.what;
    }
}

// Fiji's chart from 177 E to 177 W: sized and measured on the 6 degrees
// between them, the longitudes written as typed. Corners that fit neither
// way, or typed west to east the long way round, are refused as ever.
TEST(Cli, ChartsAcrossThe180thMeridian)
{
    ScratchDir dir;
    const TiffFixture fiji = brittany(150, 78);
    ASSERT_TRUE(write_tiff_fixture(dir.path("fiji.tif"), fiji));
    RunResult r = run_morvalen({"fiji.tif", "-16", "177", "-19", "-177"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, colour_zero_lines("fiji.tif", fiji.pixels));
    const DecodedKap kap = decode_kap(read_file(dir.path("fiji.kap")));
    ASSERT_EQ(kap.error, "");
    ASSERT_GE(kap.lines.size(), 21u);
    const std::vector<std::string> want = {
        "! Extend widthin 150 heightin 78 to widthout 150 heightout 78",
        "! Size in milles 343.32 x 180.00",
        "! Resolution 4238.91x4273.85 -> 42738462 at 254 dpi",
    };
    EXPECT_EQ(std::vector<std::string>(kap.lines.begin() + 2, kap.lines.begin() + 5), want);
    const std::vector<std::string> corners = {
        "REF/1,0,0,-16.000000,177.000000",   "REF/2,150,0,-16.000000,-177.000000",
        "REF/3,150,78,-19.000000,-177.000000", "REF/4,0,78,-19.000000,177.000000",
        "PLY/1,-16.000000,177.000000",       "PLY/2,-16.000000,-177.000000",
        "PLY/3,-19.000000,-177.000000",      "PLY/4,-19.000000,177.000000",
    };
    EXPECT_EQ(std::vector<std::string>(kap.lines.begin() + 13, kap.lines.begin() + 21), corners);
    EXPECT_EQ(kap.pixels, expected_chart(fiji.pixels, 150, 78, kap.width, kap.height));

    const std::pair<std::vector<std::string>, unsigned> refused[] = {
        {{"fiji.tif", "-16", "170", "-19", "-177", "out.kap"}, 8656},
        {{"fiji.tif", "-16", "-177", "-19", "177", "out.kap"}, 8831},
    };
    for (const auto& [args, widthout] : refused) {
        r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR - size of image is not correct\n\tExtend widthin 150 heightin 78 to widthout " +
                             std::to_string(widthout) + " heightout 78\n");
    }
}

// An empty corner argument is said after the refusal it most often causes.
TEST(Cli, AnEmptyCornerIsSaidAfterTheRefusedStretch)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), brittany(1000, 1480)));
    const RunResult r = run_morvalen({"in.tif", "48", "", "47", "-4"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - size of image is not correct\n"
                     "\tExtend widthin 1000 heightin 1480 to widthout 4012 heightout 1480\n"
                     "WARNING - The corner lon0 given for Tiff file \"in.tif\" is an empty argument, taken as 0\n");
}

TEST(Cli, PixelsPastTheFirstBlackEntryMakeItAColour)
{
    // Three colours, then black entries: a pixel using one of them makes the
    // chart take every entry up to it, black ones included.
    struct Case {
        uint8_t value;
        const char* depth;
        std::vector<std::string> palette;
    };
    const Case cases[] = {
        {3, "IFM/2", {"RGB/3,0,0,0"}},
        {4, "IFM/3", {"RGB/3,0,0,0", "RGB/4,0,0,0"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        TiffFixture f = brittany(100, 148, 3);
        f.pixels[size_t(7) * 100 + 42] = c.value;
        ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), f));
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, colour_zero_lines("bay.tif"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.kap", "bay.tif"}));
        const DecodedKap kap = decode_kap(read_file(dir.path("bay.kap")));
        ASSERT_EQ(kap.error, "");
        std::vector<std::string> want = {c.depth, "RGB/0,0,0,255", "RGB/1,37,91,254", "RGB/2,74,182,253"};
        want.insert(want.end(), c.palette.begin(), c.palette.end());
        EXPECT_EQ(std::vector<std::string>(kap.lines.end() - static_cast<long>(want.size()), kap.lines.end()), want);
        EXPECT_EQ(kap.pixels, expected_chart(f.pixels, 100, 148, kap.width, kap.height));
    }
}

TEST(Cli, HelpAndVersionAloneOnStandardOutput)
{
    ScratchDir dir;
    const RunResult help = run_morvalen({"--help"}, dir.dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: morvalen [--night] input.tif lat0 lon0 lat1 lon1 [output.kap]\n"
                             "  or:  morvalen [--night] input.tif [output.kap]\n",
                             0),
              0u)
        << help.out;
    for (const char* option : {"\n  --night ", "\n  --help ", "\n  --version ", "man morvalen"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const RunResult version = run_morvalen({"--version"}, dir.dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "morvalen " MORVALEN_VERSION "\n");
    EXPECT_NE(version.out.find("GPL version 3 or later"), std::string::npos);

    // Standard output that cannot be written is a failure.
    const RunResult full = run_program("/bin/sh", {"-c", "\"$0\" --help >/dev/full", MORVALEN_EXE}, dir.dir);
    EXPECT_EQ(full.status, 1);

    // With other arguments they are file names, as any other.
    const RunResult named = run_morvalen({"--help", "out.kap"}, dir.dir);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "TIFFOpen: --help: No such file or directory.\n" + usage);
    EXPECT_EQ(named.out, "");
    const RunResult typed = run_morvalen({"--version", "48", "-5", "47", "-4"}, dir.dir);
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.err, "TIFFOpen: --version: No such file or directory.\n"
                         "ERROR - Could not open Tiff file\"--version\"\n");
    EXPECT_TRUE(dir.listing().empty());
}

// The line after the colour hint names morvalen-palette with the input and an
// output named after it, as words the shell takes whole; run as printed, it
// makes an image that converts.
TEST(Cli, ColourHintIsFollowedByTheRouteThatKeepsTheTags)
{
    TiffFixture rgb;
    rgb.width = 100;
    rgb.height = 148;
    rgb.photometric = 2;
    rgb.samples = 3;
    rgb.colormap = false;
    for (size_t i = 0; i < size_t(rgb.width) * rgb.height; ++i)
        rgb.pixels.insert(rgb.pixels.end(), {static_cast<uint8_t>(i / 97 % 3 * 100), 50, 200});
    const std::pair<const char*, const char*> cases[] = {
        {"it's a map.tif", "'it'\\''s a map.tif' 'it'\\''s a map-palette.tif'"},
        {"-rgb.tif", "'./-rgb.tif' './-rgb-palette.tif'"},
        {"maps.v2/rgb", "'maps.v2/rgb' 'maps.v2/rgb-palette.tif'"},
        {"$HOME `x`.tif", "'$HOME `x`.tif' '$HOME `x`-palette.tif'"},
    };
    const std::string programs = std::string(MORVALEN_PALETTE_EXE).substr(0, std::string(MORVALEN_PALETTE_EXE).rfind('/'));
    for (const auto& [name, words] : cases) {
        ScratchDir dir;
        mkdir(dir.path("maps.v2").c_str(), 0755);
        ASSERT_TRUE(write_tiff_fixture(dir.path(name), rgb)) << name;
        const RunResult r = run_morvalen({name, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        const std::string route = std::string("\tOr keep its georeferencing: morvalen-palette ") + words + "\n";
        EXPECT_EQ(r.err, "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps "
                         "supported)\nERROR - No color in image\n" + hint + route)
            << name;
        const std::string command = route.substr(route.find(": ") + 2);
        const RunResult p = run_program("/bin/sh", {"-c", "PATH=\"$0:$PATH\"; " + command, programs}, dir.dir);
        ASSERT_EQ(p.status, 0) << command << ": " << p.err;
        const std::string made = replace_extension(name, "-palette.tif");
        const RunResult chart = run_morvalen({made, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(chart.status, 0) << made << ": " << chart.err;
        EXPECT_EQ(chart.err, "") << made;
    }
}

// A chart whose pixels use colour 0, which GDAL and QGIS show in colour 1's
// colour, gets a warning after everything else; the chart is the same.
TEST(Cli, ColourZeroInUseIsWarnedOf)
{
    TiffFixture free = brittany(100, 148, 4);
    for (uint8_t& v : free.pixels)
        v = static_cast<uint8_t>(1 + v % 3);
    TiffFixture last = free;
    last.pixels.back() = 0;
    TiffFixture bilevel = palette_fixture(100, 148, 1, 2);
    bilevel.pixels.assign(100 * 148, 1);
    bilevel.pixels[5] = 0;
    const InputCase cases[] = {
        {"colour 0 free", free, ""},
        {"colour 0 in the last pixel", last, colour_zero_lines("bay.tif")},
        {"one-bit image", bilevel, colour_zero_lines("bay.tif")},
    };
    for (const InputCase& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), c.fixture)) << c.what;
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        const DecodedKap kap = decode_kap(read_file(dir.path("bay.kap")));
        ASSERT_EQ(kap.error, "") << c.what;
        EXPECT_EQ(kap.pixels, expected_chart(c.fixture.pixels, 100, 148, kap.width, kap.height)) << c.what;
    }
}

} // namespace
