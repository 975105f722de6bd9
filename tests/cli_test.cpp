// Whole runs of the program: each case a command line with its exact standard
// error, exit status and what it leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The date a chart's second line gives, when it is the local date at the
// start or at the end of the run that wrote it (a run may cross midnight).
std::string chart_date(const std::string& chart, const std::string& before)
{
    const std::string intro = "! Map generated not for navigation created at ";
    const size_t at = chart.find(intro);
    const std::string date = at == std::string::npos ? "" : chart.substr(at + intro.size(), 10);
    return date == before || date == today_text() ? date : "(" + date + " is not today)";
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
         "ERROR - No color in image\n" + hint},
        {"RGB in separate planes", rgbplanes,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No support for TIFF files with PLANARCONFIG=2 (only single plane images supported)\n"
         "ERROR - No color in image\n" + hint},
        {"RGB", rgb,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No color in image\n" + hint},
        {"palette with two samples per pixel", twosamples,
         "ERROR - No support for TIFF files with SAMPLESPERPIXEL=2 (only one sample per pixel supported)\n"
         "ERROR - No color in image\n" + hint},
        {"256 colours in use", allcolours, "ERROR - Too many colors for BSB format (256 > 128 max.)\n" + hint},
        {"taller than a chart can be", tall,
         "ERROR - Image too large for BSB format (width=3,height=70000 > 65535 max.)\n"
         "ERROR - No color in image\n" + hint},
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
    const std::string before = today_text();
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::string chart = read_text(dir.path("bay.kap"));
    const std::string date = chart_date(chart, before);
    const std::string want =
        "! 2010 morvalens file generator by Ulvo\r\n"
        "! Map generated not for navigation created at " + date + "\r\n"
        "! Extend widthin 1000 heightin 1480 to widthout 1003 heightout 1480\r\n"
        "! Size in milles 40.54 x 60.00\r\n"
        "! Resolution 74.85x75.08 -> 750811 at 254 dpi\r\n"
        "VER/3.0\r\n"
        "OST/1\r\n"
        "CED/SE=1,RE=1,ED=" + date + "\r\n"
        "BSB/NA=KAP bay AT " + date + "\r\n"
        "    NU=UNKNOWN,RA=1003,1480,DU=254\r\n"
        "KNP/SC=750811,GD=WGS 84,PR=MERCATOR,PP=0.00\r\n"
        "    PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90\r\n"
        "    UN=METERS,SD=LOWEST LOW WATER,DX=74.85,DY=75.08\r\n"
        "REF/1,1,1,48.000000,-5.000000\r\n"
        "REF/2,1003,1,48.000000,-4.000000\r\n"
        "REF/3,1003,1480,47.000000,-4.000000\r\n"
        "REF/4,1,1480,47.000000,-5.000000\r\n"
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
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(100, 148)));
    const std::vector<uint8_t> before = read_file(dir.path("bay.tif"));
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "/dev/full"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - Can't write KAP file /dev/full: No space left on device\n");
    EXPECT_EQ(read_file(dir.path("bay.tif")), before);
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
        EXPECT_EQ(r.err, "");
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

} // namespace
