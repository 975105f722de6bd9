// Whole runs of the program: each case a command line with its exact standard
// error, exit status and what it leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/command_line.h"
#include "kap/header.h"
#include "kap_reader.h"
#include "platform/folder.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

// A palette image with the proportions of the worked example's corners.
TiffFixture brittany(uint32_t width, uint32_t height, unsigned colours = 2)
{
    // Nothing here holds the size to any corners: 100 x 148 and 1000 x 1480 fit 48 -5 47 -4, while
    // some cases pass sizes that are wrong on purpose.
    TiffFixture f = palette_fixture(width, height, 8, colours);
    f.pixels.resize(size_t(width) * height);
    // Runs of 97 pixels of one value, counted through the whole image: in rows of 100 pixels they
    // begin 3 pixels further left from one row to the next, so neighbouring rows differ and a
    // chart with rows out of place shows. The first run has value 0, so a chart of these pixels
    // brings the warning about colour 0.
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i / 97) % colours);
    return f;
}

// The date of a chart whose second line gives the local date at the start
// or at the end of the run that wrote it (a run may cross midnight).
ChartDate chart_date(const std::string& chart, const ChartDate& before)
{
    // To be called after the run, with `before` read ahead of it: `after` is read here, so the two
    // dates enclose the moment of writing. The date is taken as the ten characters that follow
    // this text.
    const std::string intro = "! Map generated not for navigation created at ";
    const size_t at = chart.find(intro);
    const std::string date = at == std::string::npos ? "" : chart.substr(at + intro.size(), 10);
    const ChartDate after = today_date();
    if (date == before.daymonth)
        return before;
    if (date == after.daymonth)
        return after;
    // A wrong or absent date comes back as text that no header holds, so the caller's comparison
    // fails and shows the date that was read.
    return {"(" + date + " is not today)", "(not today)"};
}

// Each refusal the usage text, then a line naming the argument, what was
// read and what is expected; nothing is created.
TEST(Cli, UnusableCommandLinesPrintTheUsage)
{
    // Follows a wrong count of arguments. Options are not counted: `--night` alone still reads as
    // no arguments, and `--night` with four others as 4.
    const std::string forms = ": give input.tif and its corners lat0 lon0 lat1 lon1, or input.tif alone, either "
                              "with output.kap or without\n";
    const std::string decimal = "not a decimal number: write decimal degrees, as 38.5 or -4.25\n";
    // Arguments paired with what follows the usage text. Suggested numbers are worked out from
    // what was typed: 36 degrees 10'30" south is 36 + 10/60 + 30/3600 = 36.175, written -36.175,
    // and 26:30:36 is 26.51. In `38 75` the 75 is too large for minutes, so the plain message is
    // expected. Where several arguments are at fault, one run names them all, in argument order.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"in.tif", "48", "-5", "47"}, "\tRead 4 arguments (\"in.tif\" \"48\" \"-5\" \"47\")" + forms},
        {{"in.tif", "48", "-5", "47", "-4", "out.kap", "extra"},
         "\tRead 7 arguments (\"in.tif\" \"48\" \"-5\" \"47\" \"-4\" \"out.kap\" \"extra\")" + forms},
        {{}, "\tRead no arguments" + forms},
        {{"in.tif", "86", "-5", "47", "-4"}, "\tlat0 \"86\": beyond latitude 85: latitudes lie from -85 to 85\n"},
        {{"in.tif", "48", "181", "47", "-4"},
         "\tlon0 \"181\": beyond longitude 180: longitudes lie from -180 to 180\n"},
        {{"in.tif", "48", "-5", "nan", "-4"},
         "\tlat1 \"nan\": not a number: write decimal degrees, as 38.5 or -4.25\n"},
        {{"in.tif", "48", "-5", "47", "inf"}, "\tlon1 \"inf\": infinite: write decimal degrees from -180 to 180\n"},
        {{"in.tif", "47,5", "-5", "47", "-4"}, "\tlat0 \"47,5\": not a decimal number: write 47.5\n"},
        {{"in.tif", "48", "-5", "47 ", "-4"}, "\tlat1 \"47 \": a blank after the number: write 47\n"},
        {{"in.tif", "1e10", "-5", "47", "-4"}, "\tlat0 \"1e10\": beyond latitude 85: latitudes lie from -85 to 85\n"},
        {{"in.tif", "12abc", "-5", "47", "-4"}, "\tlat0 \"12abc\": " + decimal},
        {{"in.tif", " ", "-5", "47", "-4"}, "\tlat0 \" \": " + decimal},
        // strtod reads hexadecimal: refused, not taken as 38 and 32.
        {{"in.tif", "0x26", "-0X1p5", "47", "-4"},
         "\tlat0 \"0x26\": a hexadecimal number: write decimal degrees, as 38.5 or -4.25\n"
         "\tlon0 \"-0X1p5\": a hexadecimal number: write decimal degrees, as 38.5 or -4.25\n"},
        {{"in.tif", "38.5N", "23E", "36.25s", "5W"},
         "\tlat0 \"38.5N\": hemisphere letters are not read: write 38.5 (south and west negative)\n"
         "\tlon0 \"23E\": hemisphere letters are not read: write 23 (south and west negative)\n"
         "\tlat1 \"36.25s\": hemisphere letters are not read: write -36.25 (south and west negative)\n"
         "\tlon1 \"5W\": hemisphere letters are not read: write -5 (south and west negative)\n"},
        {{"in.tif", "38\xc2\xb0" "30'", "23 15", "S 36\xc2\xb0" "10'30\"", "26:30:36"},
         "\tlat0 \"38\xc2\xb0" "30'\": degrees and minutes are not read: write 38.5\n"
         "\tlon0 \"23 15\": degrees and minutes are not read: write 23.25\n"
         "\tlat1 \"S 36\xc2\xb0" "10'30\"\": degrees, minutes and hemisphere letters are not read: write -36.175 "
         "(south and west negative)\n"
         "\tlon1 \"26:30:36\": degrees and minutes are not read: write 26.51\n"},
        {{"in.tif", "38 75", "23N", "36", "26"},
         "\tlat0 \"38 75\": " + decimal +
             "\tlon0 \"23N\": N is a latitude's letter: the order is lat0 lon0 lat1 lon1, south and west negative\n"},
        // Latitude and longitude typed in each other's place.
        {{"in.tif", "120", "38", "121", "36"},
         "\tlat0 \"120\": beyond latitude 85: latitudes lie from -85 to 85\n"
         "\tlat1 \"121\": beyond latitude 85: latitudes lie from -85 to 85\n"
         "\tlat0 and lon0 swapped? Latitude first: 38 120\n"
         "\tlat1 and lon1 swapped? Latitude first: 36 121\n"},
        {{"--night"}, "\tRead no arguments" + forms},
        {{"--night", "in.tif", "48", "-5", "47"}, "\tRead 4 arguments (\"in.tif\" \"48\" \"-5\" \"47\")" + forms},
        {{"in.tif", "--night", "48", "-5", "47", "-4", "out.kap", "extra"},
         "\tRead 7 arguments (\"in.tif\" \"48\" \"-5\" \"47\" \"-4\" \"out.kap\" \"extra\")" + forms},
    };
    for (const auto& [args, fault] : cases) {
        // No in.tif is written here, and the exact text has no line from libtiff: the command line
        // is judged before the input is opened. A new folder for each case keeps the empty listing
        // below meaningful.
        ScratchDir dir;
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1) << fault;
        EXPECT_EQ(r.err, usage + fault);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.listing().empty()) << "no file is created";
    }
}

// Options wherever they stand, until "--"; an unknown one, or one without
// its value, is refused by name before the usage text, and nothing is made.
TEST(Cli, OptionsAreTakenAnywhereAndUnknownOnesRefused)
{
    // An option is named up to its '=': `--nigth=1` is reported as `--nigth`. `--number=` counts
    // as lacking a value, as `--title` at the end does, and the units are matched with their case,
    // so METRES is refused.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"in.tif", "--nigth"}, "ERROR - unknown option --nigth\n"},
        {{"--nigth=1", "in.tif", "48", "-5", "47", "-4"}, "ERROR - unknown option --nigth\n"},
        {{"in.tif", "48", "-5", "47", "-4", "--colours", "8"}, "ERROR - unknown option --colours\n"},
        {{"in.tif", "--night=yes"}, "ERROR - option --night takes no value\n"},
        {{"in.tif", "--title"}, "ERROR - option --title needs a value: --title TEXT\n"},
        {{"in.tif", "--number="}, "ERROR - option --number needs a value: --number TEXT\n"},
        {{"in.tif", "--depth-units", "yards"},
         "ERROR - option --depth-units \"yards\": write metres, feet or fathoms\n"},
        {{"in.tif", "--depth-units=METRES"},
         "ERROR - option --depth-units \"METRES\": write metres, feet or fathoms\n"},
    };
    for (const auto& [args, error] : refused) {
        ScratchDir dir;
        // The input exists, so a failure to open it cannot stand in for the refusal expected.
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), brittany(100, 148)));
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1) << error;
        // The error comes before the usage text here, while for unusable arguments the usage text
        // comes first.
        EXPECT_EQ(r.err, error + usage);
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << error;
    }

    // After "--" an argument beginning with "--" is a file name; so is ./--x.
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("--x.tif"), brittany(100, 148)));
    // A null output marks the run that must fail: `--strict` before the bare `--` is still an
    // option, but `--night` after it is the input's name, and no such file exists.
    const std::pair<std::vector<std::string>, const char*> made[] = {
        {{"--", "--x.tif", "48", "-5", "47", "-4"}, "--x.kap"},
        {{"./--x.tif", "48", "-5", "47", "-4", "--night", "--", "--y.kap"}, "--y.kap"},
        {{"--strict", "--", "--night", "48", "-5", "47", "-4"}, nullptr},
    };
    for (const auto& [args, output] : made) {
        const RunResult r = run_morvalen(args, dir.dir);
        if (output == nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "TIFFOpen: --night: No such file or directory.\n"
                             "ERROR - Could not open Tiff file\"--night\"\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_TRUE(file_exists(dir.path(output))) << output;
    }
    // One listing after all three runs: the two charts and the input, with nothing left by the run
    // that failed.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"--x.kap", "--x.tif", "--y.kap"}));
}

// An input and the exact standard error of converting it.
struct InputCase {
    const char* what;
    TiffFixture fixture;
    // The whole of standard error, compared byte for byte; empty where the run must say nothing.
    std::string err;
};

TEST(Cli, InputChecksReportInOrderAndCreateNothing)
{
    // In the TIFF standard photometric 1 is greyscale, 2 is RGB, and planar 2 means separate
    // planes. The first two fixtures break more than one rule at once, so that the order of the
    // messages is tested and not only their presence.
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
    // The height breaks a limit, 70000 rows against the format's 65535. This is the one case whose
    // hints go on to morvalen-set, which cuts a map into sheets.
    TiffFixture tall;
    tall.width = 3;
    tall.height = 70000;

    // The checks go on after a fault, so 16 bits and greyscale are both reported in one run. The
    // line "No color in image" closes the errors in each case but that of too many colours, where
    // the count itself, 256 against 128, is the error.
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
        // The corners can be read, so the run gets as far as the image; no message speaks of
        // proportions, as the image checks end the run first.
        const RunResult r = run_morvalen({"in.tif", "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << c.what;
    }
}

TEST(Cli, FilesLibtiffCannotOpen)
{
    ScratchDir dir;
    // Three ways to fail at opening: a readable file that is no TIFF, a name with nothing behind
    // it, and a folder named like an image.
    FILE* f = fopen(dir.path("notes.tif").c_str(), "w");
    fputs("these are not the pixels you are looking for\n", f);
    fclose(f);
    make_folder(dir.path("folder.tif"));
    for (const char* name : {"notes.tif", "missing.tif", "folder.tif"}) {
        const RunResult r = run_morvalen({name, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        const std::string ours = std::string("ERROR - Could not open Tiff file\"") + name + "\"\n";
        // libtiff's own words are left unpinned; only the last line is compared. The sizes come
        // first because the subtraction below is unsigned and would wrap if the output were
        // shorter than that line.
        ASSERT_GT(r.err.size(), ours.size()) << "libtiff speaks first: " << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - ours.size()), ours);
        // Cuts the four characters of .tif: no notes.kap, missing.kap or folder.kap may appear.
        EXPECT_FALSE(file_exists(dir.path(std::string(name).substr(0, std::string(name).size() - 4) + ".kap")));
    }
}

TEST(Cli, WorkedExampleHeader)
{
    ScratchDir dir;
    TiffFixture f = brittany(1000, 1480);
    // TIFF colour maps hold 16 bits a channel and the chart 8, taken as the high byte: 0xFFFF
    // gives 255, 0x00FF gives 0 and 0x8000 gives 128, as the RGB/1 line below has them.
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
    // The numbers hang together: one degree of latitude is 60 nautical miles, 111120 m over 1480
    // rows, or 75.08 m a pixel; at 254 dpi a pixel is 0.1 mm, hence 1:750811. The width is 60
    // miles times the cosine of 47.5 degrees, 40.54. Only the width is stretched, from 1000 to
    // 1003, and the REF lines use the stretched size.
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
    // Two bytes past the header's text are read below, so they must exist.
    ASSERT_GT(chart.size(), want.size() + 1);
    EXPECT_EQ(chart.substr(0, want.size()), want);
    // 0x1A and a zero byte end the header; the depth after them is 1 bit, enough for two colours.
    EXPECT_EQ(chart[want.size()], '\0');
    EXPECT_EQ(chart[want.size() + 1], '\x01') << "depth byte";
}

// What the chart says of itself: the options' texts in their fields, every
// other header line as without them; any text a field cannot hold as it is
// written so that it stays one field and readers open the chart, and said.
TEST(Cli, ChartLabelsAndNamesGoIntoTheHeaderSafely)
{
    // Ends without a newline, as some cases go on with a semicolon and further reasons.
    const std::string replaced = "\tA comma or '=' would start a field of its own there, a control character end "
                                 "its line or the header";
    // The limits come out of the 83 bytes: a title of 59 and a number of 24 make 83. So does a
    // title derived from the file name: `KAP `, 58 bytes, ` AT ` and a ten-character date are 76,
    // and UNKNOWN adds 7.
    const std::string gdal = " bytes, as GDAL (and so QGIS) opens a chart only when its title and number take at "
                             "most 83 bytes";
    // Thirty dashes are 90 bytes. The limit of 58 falls inside the twentieth, so the name has to
    // stop at 57, after the nineteenth.
    const std::string dashes = [] {
        std::string d;
        for (int i = 0; i < 30; ++i)
            d += "\xe2\x80\x93"; // an en dash, three bytes
        return d;
    }();
    // Brings two faults at once, a comma to replace and a length past the 58 bytes, and the
    // warning has to give both reasons.
    const std::string cyclades = "Cyclades \xe2\x80\x93 Naxos, Paros and Antiparos (detailed approaches)";
    struct Case {
        std::vector<std::string> options;
        std::string output; // empty: derived from the input
        std::vector<std::string> lines; // NA, NU and UN lines; "@" stands for the date
        std::string err; // before the warning about colour 0
    };
    // How texts are altered: a comma becomes a blank, but beside a blank it leaves just one
    // (`Naxos, Paros` to `Naxos Paros`); '=' becomes '-'; a control character at the end goes.
    // Lengths are counted in bytes, so an en dash takes three.
    const Case cases[] = {
        {{},
         "bay.kap",
         {"BSB/NA=KAP bay AT @", "    NU=UNKNOWN,RA=100,148,DU=254", "    UN=METERS,SD=LOWEST LOW WATER,"},
         ""},
        {{"--title", "Baie de Douarnenez", "--number=FR 7121", "--depth-units", "fathoms",
          "--sounding-datum=MEAN LOWER LOW WATER"},
         "bay.kap",
         {"BSB/NA=Baie de Douarnenez", "    NU=FR 7121,RA=100,148,DU=254", "    UN=FATHOMS,SD=MEAN LOWER LOW WATER,"},
         ""},
        {{"--depth-units=feet", "--title", "Kykl\xc3\xa1" "des"}, "bay.kap",
         {"BSB/NA=Kykl\xc3\xa1" "des", "    NU=UNKNOWN,RA=100,148,DU=254", "    UN=FEET,SD=LOWEST LOW WATER,"}, ""},
        {{"--depth-units=metres", "--title=Naxos, Paros", "--number", "GR,412", "--sounding-datum", "MLLW\r"},
         "bay.kap",
         {"BSB/NA=Naxos Paros", "    NU=GR 412,RA=100,148,DU=254", "    UN=METERS,SD=MLLW,"},
         "WARNING - --title \"Naxos, Paros\" cannot stand in the chart's header as it is: written \"Naxos Paros\"\n" +
             replaced + "\n" +
             "WARNING - --number \"GR,412\" cannot stand in the chart's header as it is: written \"GR 412\"\n" +
             replaced + "\n" +
             "WARNING - --sounding-datum \"MLLW\\r\" cannot stand in the chart's header as it is: written \"MLLW\"\n" +
             replaced + "\n"},
        // A comma would give GDAL a raster of 50 x 50, a ^Z end the header.
        {{}, "a,RA=50,50\x1a.kap", {"BSB/NA=KAP a RA-50 50 AT @", "    NU=UNKNOWN,RA=100,148,DU=254"},
         "WARNING - The chart name \"a,RA=50,50\\x1a\" (from KAP file a,RA=50,50\\x1a.kap) cannot stand in the "
         "chart's header as it is: written \"a RA-50 50\"\n" +
             replaced + "; --title gives the chart a title of its own\n"},
        {{}, "", {"BSB/NA=KAP Cyclades \xe2\x80\x93 Naxos Paros and Antiparos (detailed approache AT @"},
         "WARNING - The chart name \"" + cyclades + "\" (from KAP file " + cyclades + ".kap) cannot stand in the "
         "chart's header as it is: written \"Cyclades \xe2\x80\x93 Naxos Paros and Antiparos (detailed approache\"\n" +
             replaced + "; the name is kept to 58" + gdal + "; --title gives the chart a title of its own\n"},
        // Cut between whole characters: 19 dashes, 57 bytes.
        {{}, dashes + ".kap", {"BSB/NA=KAP " + dashes.substr(0, 57) + " AT @"},
         "WARNING - The chart name \"" + dashes + "\" (from KAP file " + dashes + ".kap) cannot stand in the chart's "
         "header as it is: written \"" + dashes.substr(0, 57) + "\"\n\tThe name is kept to 58" + gdal +
             "; --title gives the chart a title of its own\n"},
        {{"--title", std::string(100, 'T'), "--number", std::string(30, 'N')}, "bay.kap",
         {"BSB/NA=" + std::string(59, 'T'), "    NU=" + std::string(24, 'N') + ",RA=100,148,DU=254"},
         "WARNING - --title \"" + std::string(100, 'T') + "\" cannot stand in the chart's header as it is: written \"" +
             std::string(59, 'T') + "\"\n\tThe title is kept to 59" + gdal + "\n" +
             "WARNING - --number \"" + std::string(30, 'N') + "\" cannot stand in the chart's header as it is: "
             "written \"" + std::string(24, 'N') + "\"\n\tNumbers are kept to 24 bytes\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // With no output given, the chart's name comes from the input's, so the long name has to
        // be the input file's own.
        const std::string input = c.output.empty() ? cyclades + ".tif" : "in.tif";
        const std::string output = c.output.empty() ? cyclades + ".kap" : c.output;
        const TiffFixture f = brittany(100, 148);
        ASSERT_TRUE(write_tiff_fixture(dir.path(input), f));
        std::vector<std::string> args = c.options;
        for (const std::string& a : {input, std::string("48"), std::string("-5"), std::string("47"), std::string("-4")})
            args.push_back(a);
        if (!c.output.empty())
            args.push_back(c.output);
        // Read ahead of the run, as chart_date needs it.
        const ChartDate before = today_date();
        const RunResult r = run_morvalen(args, dir.dir);
        ASSERT_EQ(r.status, 0) << output << ": " << r.err;
        // The warnings about labels come in the order title, number, datum, and before the one
        // about colour 0.
        EXPECT_EQ(r.err, c.err + colour_zero_lines(input)) << output;
        const std::vector<uint8_t> bytes = read_file(dir.path(output));
        // Decoding shows that no text broke the header: `a,RA=50,50` written as it is would give a
        // reader a second size, and a ^Z would end the header before its time.
        const DecodedKap kap = decode_kap(bytes);
        ASSERT_EQ(kap.error, "") << output;
        EXPECT_EQ(kap.pixels, expected_chart(f.pixels, 100, 148, kap.width, kap.height)) << output;
        const ChartDate date = chart_date(std::string(bytes.begin(), bytes.end()), before);
        ASSERT_GT(kap.lines.size(), 12u) << output;
        const size_t at[] = {8, 9, 12}; // BSB/NA, NU, and UN up to its DX= field
        for (size_t i = 0; i < c.lines.size(); ++i) {
            std::string want = c.lines[i];
            // The date is known only once the chart is read, so `@` keeps its place in the table
            // until here.
            if (want.find('@') != std::string::npos)
                want.replace(want.find('@'), 1, date.daymonth);
            // NA and NU are compared whole; UN only as far as the expected text goes, since the DX
            // and DY fields behind it depend on the image.
            EXPECT_EQ(kap.lines[at[i]].substr(0, i < 2 ? std::string::npos : want.size()), want) << output;
        }
        // Nothing but the identity fields differs from the chart without options.
        const RunResult plain = run_morvalen({input, "48", "-5", "47", "-4", "plain.kap"}, dir.dir);
        ASSERT_EQ(plain.status, 0);
        const DecodedKap reference = decode_kap(read_file(dir.path("plain.kap")));
        ASSERT_EQ(reference.lines.size(), kap.lines.size()) << output;
        for (size_t i = 0; i < kap.lines.size(); ++i) {
            if (i != 1 && i != 7 && i != 8 && i != 9 && i != 12) { // the dates, the identity
                EXPECT_EQ(kap.lines[i], reference.lines[i]) << output << " line " << i;
            }
        }
    }
}

TEST(Cli, StretchBeyondToleranceLeavesNoChart)
{
    ScratchDir dir;
    // The corners want 1476 rows for 1000 columns and the image has 1400: a stretch of 5.4
    // percent, past the tolerance, where the 1480 rows of the worked example need one of 0.3
    // percent.
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(1000, 1400)));
    const std::string refusal = "ERROR - size of image is not correct\n"
                                "\tExtend widthin 1000 heightin 1400 to widthout 1000 heightout 1476\n";
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"bay.tif"});

    // A chart made before stays as it was when a run on it is refused.
    ASSERT_TRUE(write_tiff_fixture(dir.path("good.tif"), brittany(1000, 1480)));
    // The same output name is used twice, first by an image that fits and then by the one refused,
    // so the bytes compared below are those of a finished chart.
    ASSERT_EQ(run_morvalen({"good.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir).status, 0);
    const std::vector<uint8_t> chart = read_file(dir.path("out.kap"));
    const RunResult again = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, refusal);
    EXPECT_EQ(read_file(dir.path("out.kap")), chart);
    // Also shows that the refused run left no temporary file beside the chart.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.tif", "good.tif", "out.kap"}));
}

TEST(Cli, ZeroExtentFailsTheToleranceTest)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(30, 20)));
    // Equal latitudes, equal longitudes, then both. Corners without extent give no size to work
    // out, so the message repeats the image's own 30 x 20, and the run is refused although the two
    // sizes in it are equal.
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
    // The folder's name has a dot of its own, which a search for the extension must not take for
    // the file's.
    ASSERT_EQ(make_folder(dir.path("maps.old")), 0);
    for (const char* name : {"chart.tif", "chart", ".tif", "maps.v2.tif", "maps.old/bay", "maps.old/.hidden"})
        ASSERT_TRUE(write_tiff_fixture(dir.path(name), f));
    // Only the last extension is replaced (maps.v2.tif to maps.v2.kap), and a name whose only dot
    // comes first has none: .tif becomes .tif.kap. An output that is given is taken as typed, with
    // no extension added (plain).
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
    // maps.kap is what cutting maps.old/bay at its last dot would give.
    EXPECT_FALSE(file_exists(dir.path("maps.kap"))) << "nothing written beside the folder";
}

TEST(Cli, NeverWritesOverTheInput)
{
    ScratchDir dir;
    make_folder(dir.path("sub"));
    // A TIFF by its content though named .kap, so the output derived from its name is the input
    // itself.
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.kap"), brittany(100, 148)));
    // The links reach the same file under other names. Comparing names as text would not find
    // them, nor the path that goes through sub and back, so these cases need the files themselves
    // compared.
    ASSERT_TRUE(make_hard_link(dir.path("bay.kap"), dir.path("hard.kap")));
    ASSERT_TRUE(make_symbolic_link("bay.kap", dir.path("soft.kap")));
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
        // The last case's output is an absolute path known only at run time. A null pointer stands
        // for it in the table, since a pointer into the temporary string would dangle.
        const std::string name = shown != nullptr ? shown : dir.path("bay.kap");
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "ERROR - KAP file " + name + " is the input file\n");
        // Reading through this one name is enough, as both links lead to the same bytes.
        EXPECT_EQ(read_file(dir.path("bay.kap")), before) << name;
    }
}

TEST(Cli, OutputThatCannotBeCreated)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(100, 148)));
    const std::vector<uint8_t> before = read_file(dir.path("bay.tif"));
    // 5000 bytes are more than Linux takes in a path, 4096, so the system itself refuses the name.
    const std::string toolong(5000, 'x');
    // Three reasons the system gives for not creating a file: its folder is missing, its name is
    // too long, and the name is that of the working directory.
    const std::pair<std::string, const char*> cases[] = {
        {"missing/bay.kap", "No such file or directory"}, {toolong, "File name too long"}, {".", "Is a directory"}};
    for (const auto& [output, reason] : cases) {
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", output}, dir.dir);
        EXPECT_EQ(r.status, 1);
        // The system's reason on the line after.
        EXPECT_EQ(r.err, "ERROR - Can't open KAP file " + output + "\n\t" + reason + "\n");
        EXPECT_EQ(read_file(dir.path("bay.tif")), before);
    }
}

TEST(Cli, LongOutputNamesAreFine)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), brittany(100, 148)));
    std::string output;
    for (int i = 0; i < 6; ++i) {
        // A folder's name of 200 characters stays under the usual limit of 255 for one name. Each
        // folder is made before the next goes inside it; six of them and bay.kap make 1213
        // characters, still a path the system takes.
        output += std::string(200, char('a' + i)) + "/";
        make_folder(dir.path(output));
    }
    output += "bay.kap";
    ASSERT_GT(output.size(), 1100u);
    const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", output}, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The title comes from the last part of the path, so the length of the folders does not reach
    // it.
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
        // /dev/full can be opened like a file but refuses the bytes written to it. Opening
        // therefore succeeds and the failure shows only in the writing, with the message for that
        // rather than the one for a file that cannot be created.
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4", "/dev/full"}, dir.dir);
        EXPECT_EQ(r.status, 1) << tile;
        EXPECT_EQ(r.err, "ERROR - Can't write KAP file /dev/full: No space left on device\n") << tile;
        EXPECT_EQ(read_file(dir.path("bay.tif")), before);
    }
}

// An image, the four corners typed for it and the warnings expected. Unlike the refusals above,
// these cases have to end with a chart, whatever is said about them.
struct WarningCase {
    const char* what;
    TiffFixture fixture;
    std::vector<std::string> corners;
    // Only the warnings about the corners and the chart's size; the loop adds the one about colour
    // 0.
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
    // Comes once, after both warnings when both pairs are swapped, and gives the same corners with
    // north before south and west before east.
    const std::string northup = "\tFor a north-up image, its corners in the order to type them: 48 -5 47 -4\n";
    // The first element goes, as the loop puts the input's name in front itself. Of the four
    // corners left, index 1 is lon0 and index 2 is lat1.
    std::vector<std::string> empty = args_for("in.tif", 1.0);
    empty.erase(empty.begin());
    empty[1] = "";
    empty[2] = "";
    // One degree of longitude needs 1003 columns for 1480 rows. With lon1 at -4.03 the width is
    // 0.97 degrees, and 1000 columns need 1521 rows, 2.8 percent more than there are. At -3.995 it
    // is 1.005 degrees and 1008 columns, 0.8 percent: past the 0.5 that goes unsaid. The 11 m
    // chart has 100 pixels of 0.111 m; at 0.1 mm a pixel that is 1:1111.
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
        // The stretch of the corners as given (0.3 %, 3 pixels) is said no more than rounding.
        {"corners that fit within 0.5 %", bay, {"48", "-5", "47", "-4"}, ""},
        {"a slip of 0.005 degrees in lon1", bay, {"48", "-5", "47", "-3.995"},
         "WARNING - The corners given make the chart of Tiff file \"in.tif\" 0.8 % wider than the image: they fit "
         "an image of 1008 x 1480 pixels, not 1000 x 1480\n"
         "\tThe image as it is fits the corners 48 -5 47 -4.002897514 (lon1 moved) or 48 -5 46.99200299 -3.995 "
         "(lat1 moved)\n"},
        {"a typo in lat1", bay, {"48", "-5", "47.03", "-4"},
         "WARNING - The corners given make the chart of Tiff file \"in.tif\" 3.4 % wider than the image: they fit "
         "an image of 1034 x 1481 pixels, not 1000 x 1480\n"
         "\tThe image as it is fits the corners 48 -5 47.03 -4.032534887 (lon1 moved) or 48 -5 46.99706612 -4 "
         "(lat1 moved)\n"},
        {"a chart of 11 m", square, {"0.0001", "0", "0", "0.0001"},
         "WARNING - The chart of Tiff file \"in.tif\" is 11.1 m by 11.1 m, at a scale of 1:1111: charts are at "
         "least 100 m a side and 1:500\n"},
        {"a scale of 1:444", palette_fixture(2517, 2500, 1, 2), {"0.001", "0", "0", "0.001"},
         "WARNING - The chart of Tiff file \"in.tif\" is 111.1 m by 111.1 m, at a scale of 1:444: charts are at "
         "least 100 m a side and 1:500\n"},
        // Rows evenly spaced in latitude: the corners are right, the grid is not Mercator.
        {"a latitude/longitude grid", brittany(1000, 1000), {"16", "-61", "15", "-60"},
         "WARNING - The corners given make the chart of Tiff file \"in.tif\" 3.1 % taller than the image: they fit "
         "an image of 1000 x 1031 pixels, not 1000 x 1000\n"
         "\tIts proportions are those of a latitude/longitude grid of these corners, not of Mercator: reproject it "
         "first: gdal_translate -a_srs EPSG:4326 -a_ullr -61 16 -60 15 'in.tif' 'in-lonlat.tif' && gdalwarp "
         "-overwrite -t_srs EPSG:3395 -r near -te_srs EPSG:4326 -te -61 15 -60 16 -ts 1000 1031 'in-lonlat.tif' "
         "'in-mercator.tif'\n"},
        {"a strip round the world", brittany(1010, 56), {"10", "-180", "-10", "180"},
         "WARNING - The chart of Tiff file \"in.tif\" is 360.0 degrees wide and 20.0 degrees tall: a strip round the "
         "world, as a map across the 180th meridian warped the long way round becomes\n"
         "\tA chart across 180 degrees runs east from lon0 to lon1, lon0 east of lon1 in numbers (177 -177); gdalwarp "
         "keeps such a map in one piece with -te_srs EPSG:4326 -te WEST SOUTH EAST NORTH, WEST east of EAST\n"},
        {"a world chart", brittany(1000, 312), {"60", "-180", "-35", "180"}, ""},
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
        // A fixture without pixels of its own is expected to be an image of value 0 throughout, so
        // the comparison is made with as many zeros.
        const std::vector<uint8_t> pixels =
            c.fixture.pixels.empty() ? std::vector<uint8_t>(size_t(c.fixture.width) * c.fixture.height)
                                     : c.fixture.pixels;
        EXPECT_EQ(r.status, 0) << c.what;
        // The warning about colour 0, which these fixtures use, comes last.
        EXPECT_EQ(r.err, c.err + colour_zero_lines("in.tif", pixels)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // A warning changes nothing in the chart: its pixels are the input's, stretched to the
        // size the corners ask for.
        const DecodedKap kap = decode_kap(read_file(dir.path("in.kap")));
        ASSERT_EQ(kap.error, "") << c.what;
        EXPECT_EQ(kap.pixels, expected_chart(pixels, c.fixture.width, c.fixture.height, kap.width, kap.height))
            << c.what;
    }
}

// With --strict each of those warnings ends the run as an error: nothing is
// written, a chart made before stays as it was. Warnings about other things
// than the corners stay warnings.
TEST(Cli, StrictEndsTheRunOnEachWarningAboutTheCorners)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), brittany(1000, 1480)));
    // An earlier chart under the same output name, which the refused runs have to leave alone.
    ASSERT_EQ(run_morvalen({"in.tif", "48", "-5", "47", "-4", "out.kap"}, dir.dir).status, 0);
    const std::vector<uint8_t> before = read_file(dir.path("out.kap"));
    const std::string strict = "\tNo chart is written: --strict makes these warnings errors\n";
    // `--strict` stands first, last and in the middle. The messages are those of a plain run with
    // ERROR in place of WARNING and the line about --strict at the end. In the third case the
    // empty lon0 is read as 0 and lon1 is 1, one degree as in the worked example, so the empty
    // argument is the only thing to tell of.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--strict", "in.tif", "47", "-5", "48", "-4", "out.kap"},
         "ERROR - The corners given turn Tiff file \"in.tif\" upside down: its top edge (lat0 47) lies south of its "
         "bottom edge (lat1 48)\n"
         "\tFor a north-up image, its corners in the order to type them: 48 -5 47 -4\n" + strict},
        {{"in.tif", "48", "-5", "47", "-4.03", "out.kap", "--strict"},
         "ERROR - The corners given make the chart of Tiff file \"in.tif\" 2.8 % taller than the image: they fit an "
         "image of 1000 x 1521 pixels, not 1000 x 1480\n"
         "\tThe image as it is fits the corners 48 -5 47 -4.002897514 (lon1 moved) or 48 -5 47.02743476 -4.03 "
         "(lat1 moved)\n" + strict},
        {{"in.tif", "48", "", "47", "1", "--strict", "out.kap"},
         "ERROR - The corner lon0 given for Tiff file \"in.tif\" is an empty argument, taken as 0\n" + strict},
    };
    for (const auto& [args, err] : refused) {
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(read_file(dir.path("out.kap")), before) << err;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap"})) << "no temporary left";
    }
    // Corners that are right pass under --strict, and the warning about colour 0 is still printed
    // as a warning.
    const RunResult right = run_morvalen({"--strict", "in.tif", "48", "-5", "47", "-4", "right.kap"}, dir.dir);
    EXPECT_EQ(right.status, 0);
    EXPECT_EQ(right.err, colour_zero_lines("in.tif"));
    // The comma in the title brings a warning, but not one about the corners, so the run still
    // ends with status 0.
    const RunResult titled =
        run_morvalen({"--strict", "--title=Brest, Iroise", "in.tif", "48", "-5", "47", "-4"}, dir.dir);
    EXPECT_EQ(titled.status, 0);
    // Twenty characters reach the title's first letter: enough to tell which warning it is and
    // that it is not an error.
    EXPECT_EQ(titled.err.substr(0, 20), "WARNING - --title \"B");
}

// Fiji's chart from 177 E to 177 W: sized and measured on the 6 degrees
// between them, the longitudes written as typed. Corners that fit neither
// way, or typed west to east the long way round, are refused as ever.
TEST(Cli, ChartsAcrossThe180thMeridian)
{
    ScratchDir dir;
    // From 177 eastwards to -177 is -177 + 360 - 177 = 6 degrees; 6 degrees by 3 at this latitude
    // suit 150 x 78 pixels.
    const TiffFixture fiji = brittany(150, 78);
    ASSERT_TRUE(write_tiff_fixture(dir.path("fiji.tif"), fiji));
    RunResult r = run_morvalen({"fiji.tif", "-16", "177", "-19", "-177"}, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, colour_zero_lines("fiji.tif", fiji.pixels));
    const DecodedKap kap = decode_kap(read_file(dir.path("fiji.kap")));
    ASSERT_EQ(kap.error, "");
    ASSERT_GE(kap.lines.size(), 21u);
    // Three degrees of latitude are 180 miles, 333360 m over 78 rows: 4273.85 m a pixel, and at
    // 0.1 mm a pixel 1:42738462.
    const std::vector<std::string> want = {
        "! Extend widthin 150 heightin 78 to widthout 150 heightout 78",
        "! Size in milles 343.32 x 180.00",
        "! Resolution 4238.91x4273.85 -> 42738462 at 254 dpi",
    };
    EXPECT_EQ(std::vector<std::string>(kap.lines.begin() + 2, kap.lines.begin() + 5), want);
    // The longitudes stay 177 and -177: no 183 appears, though the width was worked out across
    // 180.
    const std::vector<std::string> corners = {
        "REF/1,0,0,-16.000000,177.000000",   "REF/2,150,0,-16.000000,-177.000000",
        "REF/3,150,78,-19.000000,-177.000000", "REF/4,0,78,-19.000000,177.000000",
        "PLY/1,-16.000000,177.000000",       "PLY/2,-16.000000,-177.000000",
        "PLY/3,-19.000000,-177.000000",      "PLY/4,-19.000000,177.000000",
    };
    EXPECT_EQ(std::vector<std::string>(kap.lines.begin() + 13, kap.lines.begin() + 21), corners);
    EXPECT_EQ(kap.pixels, expected_chart(fiji.pixels, 150, 78, kap.width, kap.height));

    // 150 columns suit 6 degrees, about 25 a degree. From 170 eastwards to -177 is 13 degrees, too
    // wide for them, and the width printed is the one for the 347 degrees the other way, 8656.
    // From -177 to 177 it is 354 degrees, 8831.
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
    // Read as 0, the empty lon0 makes the chart 4 degrees wide instead of 1: 4012 columns for an
    // image of 1000, far past the tolerance.
    const RunResult r = run_morvalen({"in.tif", "48", "", "47", "-4"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - size of image is not correct\n"
                     "\tExtend widthin 1000 heightin 1480 to widthout 4012 heightout 1480\n"
                     "WARNING - The corner lon0 given for Tiff file \"in.tif\" is an empty argument, taken as 0\n");
    // So are latitudes and longitudes typed in each other's place.
    const RunResult swapped = run_morvalen({"in.tif", "-5", "48", "-4", "47"}, dir.dir);
    EXPECT_EQ(swapped.status, 1);
    // These numbers all lie within the ranges of latitude and longitude, so reading them finds
    // nothing wrong, unlike a lat0 of 120. Near the equator a degree is almost as wide as it is
    // high, so 1480 rows ask for 1485 columns. Swapped back, the corners fit the image, and the
    // warning offers them in that order.
    EXPECT_EQ(swapped.err, "ERROR - size of image is not correct\n"
                           "\tExtend widthin 1000 heightin 1480 to widthout 1485 heightout 1480\n"
                           "WARNING - The corners given fit Tiff file \"in.tif\" with each latitude and longitude "
                           "swapped: 48 -5 47 -4\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"});
}

TEST(Cli, PixelsPastTheFirstBlackEntryMakeItAColour)
{
    // Three colours, then black entries: a pixel using one of them makes the
    // chart take every entry up to it, black ones included.
    struct Case {
        // Written into one pixel; the others use 0 to 2.
        uint8_t value;
        const char* depth;
        std::vector<std::string> palette;
    };
    // Value 3 makes four colours, which 2 bits hold; value 4 makes five and needs 3 bits. It also
    // brings entry 3 into the chart, though no pixel uses it, because the chart's palette runs
    // from 0 without gaps.
    const Case cases[] = {
        {3, "IFM/2", {"RGB/3,0,0,0"}},
        {4, "IFM/3", {"RGB/3,0,0,0", "RGB/4,0,0,0"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        TiffFixture f = brittany(100, 148, 3);
        // Row 7, column 42, so the value turns up only after rows that do not use it.
        f.pixels[size_t(7) * 100 + 42] = c.value;
        ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), f));
        const RunResult r = run_morvalen({"bay.tif", "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // The extra colour is taken without a word: only the warning about colour 0 is printed.
        EXPECT_EQ(r.err, colour_zero_lines("bay.tif"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.kap", "bay.tif"}));
        const DecodedKap kap = decode_kap(read_file(dir.path("bay.kap")));
        ASSERT_EQ(kap.error, "");
        std::vector<std::string> want = {c.depth, "RGB/0,0,0,255", "RGB/1,37,91,254", "RGB/2,74,182,253"};
        want.insert(want.end(), c.palette.begin(), c.palette.end());
        // The depth and palette lines end the header, so they are compared from the back; the size
        // is made signed for the iterator's subtraction.
        EXPECT_EQ(std::vector<std::string>(kap.lines.end() - static_cast<long>(want.size()), kap.lines.end()), want);
        EXPECT_EQ(kap.pixels, expected_chart(f.pixels, 100, 148, kap.width, kap.height));
    }
}

TEST(Cli, HelpAndVersionOnStandardOutput)
{
    ScratchDir dir;
    const RunResult help = run_morvalen({"--help"}, dir.dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind from position 0 can match only at the start, so the help has to begin with these two
    // lines.
    EXPECT_EQ(help.out.rfind("Usage: morvalen [OPTION]... input.tif lat0 lon0 lat1 lon1 [output.kap]\n"
                             "  or:  morvalen [OPTION]... input.tif [output.kap]\n",
                             0),
              0u)
        << help.out;
    // An option's name has to open a line after two blanks; a mention within a sentence would not
    // count. The last entry, the pointer to the manual page, may stand anywhere.
    for (const char* option : {"\n  --title ", "\n  --number ", "\n  --depth-units ", "\n  --sounding-datum ",
                               "\n  --night ", "\n  --strict ", "\n  --help ", "\n  --version ", "man morvalen"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const RunResult version = run_morvalen({"--version"}, dir.dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "morvalen " MORVALEN_VERSION "\n");
    EXPECT_NE(version.out.find("GPL version 3 or later"), std::string::npos);

    // Standard output that cannot be written is a failure.
    const RunResult full = run_program("/bin/sh", {"-c", "\"$0\" --help >/dev/full", MORVALEN_EXE}, dir.dir);
    // The shell gets the program's path as $0, which spares quoting it, and sends the output to
    // /dev/full. Its status is the program's own, so 1 means that the program noticed the help
    // text was lost.
    EXPECT_EQ(full.status, 1);

    // Options wherever they stand, as GNU tools take them: nothing is converted.
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), brittany(100, 148)));
    // In the last case --help wins over the unknown option after it. The second case has all that
    // a chart needs, so the listing at the end would show an in.kap if the run went on to convert.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"in.tif", "--help"}, {"in.tif", "48", "-5", "47", "-4", "--version"}, {"--help", "--nigth"}}) {
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.err, "") << args.back();
        // The last argument tells which text to expect: only the case that ends in --version
        // prints the version.
        EXPECT_EQ(r.out, args.back() == "--version" ? version.out : help.out);
    }
    // After "--" they are file names, as any other.
    const RunResult typed = run_morvalen({"--", "--version", "48", "-5", "47", "-4"}, dir.dir);
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.err, "TIFFOpen: --version: No such file or directory.\n"
                         "ERROR - Could not open Tiff file\"--version\"\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"});
}

// The line after the colour hint names morvalen-palette with the input and an
// output named after it, as words the shell takes whole; run as printed, it
// makes an image that converts.
TEST(Cli, ColourHintIsFollowedByTheRouteThatKeepsTheTags)
{
    // An RGB image has no palette and is refused. Its sides suit the corners, so that the palette
    // image made from it can become a chart.
    TiffFixture rgb;
    rgb.width = 100;
    rgb.height = 148;
    rgb.photometric = 2;
    rgb.samples = 3;
    rgb.colormap = false;
    // Red steps through 0, 100 and 200 in runs of 97 pixels while green and blue stay the same:
    // three colours in all, far below the 128 a chart holds.
    for (size_t i = 0; i < size_t(rgb.width) * rgb.height; ++i)
        rgb.pixels.insert(rgb.pixels.end(), {static_cast<uint8_t>(i / 97 % 3 * 100), 50, 200});
    // The two words as the shell has to read them. Within single quotes only a quote needs care:
    // it is closed, escaped and opened again as '\''. A name that begins with '-' gets ./ in
    // front, so that it is not taken for an option. In maps.v2/rgb the dot belongs to the folder,
    // so the suffix goes at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"it's a map.tif", "'it'\\''s a map.tif' 'it'\\''s a map-palette.tif'"},
        {"-rgb.tif", "'./-rgb.tif' './-rgb-palette.tif'"},
        {"maps.v2/rgb", "'maps.v2/rgb' 'maps.v2/rgb-palette.tif'"},
        {"$HOME `x`.tif", "'$HOME `x`.tif' '$HOME `x`-palette.tif'"},
    };
    // The folder that holds morvalen-palette: its path up to the last slash.
    const std::string programs = std::string(MORVALEN_PALETTE_EXE).substr(0, std::string(MORVALEN_PALETTE_EXE).rfind('/'));
    for (const auto& [name, words] : cases) {
        ScratchDir dir;
        make_folder(dir.path("maps.v2"));
        ASSERT_TRUE(write_tiff_fixture(dir.path(name), rgb)) << name;
        const RunResult r = run_morvalen({name, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(r.status, 1) << name;
        const std::string route = std::string("\tOr keep its georeferencing: morvalen-palette ") + words + "\n";
        EXPECT_EQ(r.err, "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps "
                         "supported)\nERROR - No color in image\n" + hint + route)
            << name;
        // What follows the colon is the command itself, so the text that runs is the text that was
        // printed.
        const std::string command = route.substr(route.find(": ") + 2);
        // The folder arrives as $0 and goes to the front of PATH, so the bare name in the hint
        // finds the program under test. The quoting is judged by a real shell, not only by the
        // comparison above.
        const RunResult p = run_program("/bin/sh", {"-c", "PATH=\"$0:$PATH\"; " + command, programs}, dir.dir);
        ASSERT_EQ(p.status, 0) << command << ": " << p.err;
        // Worked out here apart from the hint's words, so the run below also shows that the image
        // landed under the name expected.
        const std::string made = replace_extension(name, "-palette.tif");
        const RunResult chart = run_morvalen({made, "48", "-5", "47", "-4"}, dir.dir);
        EXPECT_EQ(chart.status, 0) << made << ": " << chart.err;
        // Silence here also means that the image made leaves colour 0 unused, or the warning about
        // it would be printed.
        EXPECT_EQ(chart.err, "") << made;
    }
}

// A chart whose pixels use colour 0, which GDAL and QGIS show in colour 1's
// colour, gets a warning after everything else; the chart is the same.
TEST(Cli, ColourZeroInUseIsWarnedOf)
{
    TiffFixture free = brittany(100, 148, 4);
    // Moves the values off 0: of 0 to 3, both 0 and 3 become 1, 1 becomes 2 and 2 becomes 3.
    for (uint8_t& v : free.pixels)
        v = static_cast<uint8_t>(1 + v % 3);
    // A single use in the very last pixel, which is found only if the whole image is looked at.
    TiffFixture last = free;
    last.pixels.back() = 0;
    // One bit a pixel has just the values 0 and 1. All pixels are 1 but one in the first row, so a
    // single 0 among packed bits has to be noticed.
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
        // The 0 stays a 0 in the chart's pixels: the program warns of it and does not renumber the
        // colours.
        EXPECT_EQ(kap.pixels, expected_chart(c.fixture.pixels, 100, 148, kap.width, kap.height)) << c.what;
    }
}

} // namespace
