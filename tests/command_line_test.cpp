/*
 * Feeds literal arguments to the functions that turn command-line text into a conversion's
 * settings, and compares what they return. Coordinates, output names, chart names and identity
 * fields run through tables, with the input streamed into the failure message so that a failing
 * row can be found. The last three tests pass whole argument lists to read_command_line, where the
 * coordinate rules and the output name meet.
 */
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "kap/header.h"

namespace {

struct CoordinateCase {
    const char* text;
    // Whole degrees: a fraction past the bound still passes, so with 85 the text "85.9" is
    // accepted and "86" refused.
    int bound;
    bool acceptable;
    // Compared only in acceptable rows; the 0 in refused ones is filler.
    double value;
};

TEST(ParseCoordinate, AcceptsWhatTheCommandLineAllows)
{
    // A leading space passes but a trailing one does not, and "" is acceptable as 0 while " " is
    // refused. The hexadecimal, infinity and nan rows are forms that strtod would read, so a
    // successful parse alone is not enough. 3000000000 does not fit a 32-bit int, so the range has
    // to be checked before any narrowing.
    const CoordinateCase cases[] = {
        {"85", 85, true, 85},         {"-85", 85, true, -85},         {"85.9", 85, true, 85.9},
        {"-85.9", 85, true, -85.9},   {"86", 85, false, 0},           {"-86", 85, false, 0},
        {"180", 180, true, 180},      {"-180", 180, true, -180},      {"-180.999", 180, true, -180.999},
        {"180.5", 180, true, 180.5},  {"181", 180, false, 0},         {"-181", 180, false, 0},
        {"1e10", 180, false, 0},      {"-1e10", 180, false, 0},       {"inf", 180, false, 0},
        {"-inf", 180, false, 0},      {"nan", 180, false, 0},         {" 47.5", 85, true, 47.5},
        {"47.5 ", 85, false, 0},      {"47.5N", 85, false, 0},        {"47,5", 85, false, 0},
        {"12abc", 85, false, 0},      {"", 85, true, 0},              {" ", 85, false, 0},
        {"4.7e1", 85, true, 47},      {"+3", 85, true, 3},            {"3000000000", 180, false, 0},
        {"0x26", 85, false, 0},       {"0x1p5", 180, false, 0},       {"-0X1A", 180, false, 0},
        {"infinity", 180, false, 0},
    };
    for (const CoordinateCase& c : cases) {
        const ParsedCoordinate parsed = parse_coordinate(c.text, c.bound);
        EXPECT_EQ(parsed.acceptable, c.acceptable) << '"' << c.text << '"';
        // Holds for refused texts too: " " must come back neither acceptable nor empty.
        EXPECT_EQ(parsed.empty, *c.text == '\0') << '"' << c.text << '"';
        if (c.acceptable) {
            EXPECT_DOUBLE_EQ(parsed.value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(OutputName, DerivedFromTheInputName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bay.tif", "bay.kap"},
        {"chart.tif", "chart.kap"},
        {"c:\\charts\\bay.old.tiff", "c:\\charts\\bay.old.kap"},
        {"bay.", "bay.kap"},
        {"a.b", "a.kap"},
#ifdef _WIN32
        {"maps.old\\bay", "maps.old\\bay.kap"}, // a folder there
#else
        {"maps.old\\bay", "maps.kap"}, // one name here
#endif
        {"bay.kap", "bay.kap"}, // the same file: refused when the output is created
        // No '.' after the first character: ".kap" is appended, never the input's own name.
        {"chart", "chart.kap"},
        {".tif", ".tif.kap"},
        {"", ".kap"},
        // A '.' counts only in the file's own name: the chart stays beside its input.
        {"maps.old/bay", "maps.old/bay.kap"},
        {"maps.old/bay.tif", "maps.old/bay.kap"},
        {"a.b/.hidden", "a.b/.hidden.kap"},
        {"a.b/.hidden.tif", "a.b/.hidden.kap"},
        {"v1.2/sub.dir/chart", "v1.2/sub.dir/chart.kap"},
        {"/srv/v1.2/bay.", "/srv/v1.2/bay.kap"},
        {"./bay", "./bay.kap"},
        {"../charts/bay.tif", "../charts/bay.kap"},
        {"dir/", "dir/.kap"},
        {"dir/a.b", "dir/a.kap"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(derive_output_name(input), output) << input;
}

TEST(ChartName, DerivedFromTheOutputName)
{
    // Here the last '.' counts even in a folder's name, unlike in derive_output_name: in
    // "/tmp/x.y/bay" it follows "x", and the name is what stands between it and the separator
    // before, "x". With no '.' at all, "/tmp/bay" comes back whole. The backslash separates on
    // every platform.
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\charts\\bay.kap", "bay"}, {"bay.kap", "bay"},   {"bay", "bay"},
        {"/tmp/x.y/bay", "x"},           {"dir/sub/bay.kap", "bay"}, {"/tmp/bay", "/tmp/bay"},
        {".kap", ".kap"},                {"a/.b.kap", ".b"},
    };
    for (const auto& [output, chart] : cases)
        EXPECT_EQ(derive_chart_name(output), chart) << output;
}

// The header writes the fields through chart_identity again: what it made
// of them once passes as it is, without a word.
TEST(ChartIdentity, FieldsMadeSafeStaySo)
{
    const ChartDate date = {"05/04/2026", "04/05/2026"};
    const std::pair<ChartLabels, std::string> cases[] = {
        {{}, "bay.kap"},
        {{"Naxos, Paros\r\n", "GR=412", "FEET", "LAT,\x1a"}, "bay.kap"},
        {{std::string(200, 'T'), std::string(40, 'N'), "", std::string(100, 'S')}, "bay.kap"},
        {{}, std::string(70, 'n') + ",=\x1a.kap"},
        {{",,,", "", "", ""}, "a,b.kap"},
    };
    for (const auto& [labels, output] : cases) {
        // Warnings of this first pass are not checked, as cutting or replacing text may cause
        // them; only the second must be silent.
        const ChartIdentity once = chart_identity(labels, output, date);
        const ChartIdentity twice = chart_identity(once.fields, output, date);
        EXPECT_EQ(twice.warnings, "") << output;
        EXPECT_EQ(twice.fields.title, once.fields.title) << output;
        EXPECT_EQ(twice.fields.number, once.fields.number) << output;
        EXPECT_EQ(twice.fields.depthunits, once.fields.depthunits) << output;
        EXPECT_EQ(twice.fields.soundingdatum, once.fields.soundingdatum) << output;
        // Title and number share one limit, so a long title and a long number are tested together.
        EXPECT_LE(once.fields.title.size() + once.fields.number.size(), max_identity_bytes) << output;
        for (const std::string* text : {&once.fields.title, &once.fields.number, &once.fields.soundingdatum}) {
            // Where char is signed, a byte such as 0xE9 is negative and would fail the comparison
            // with 0x20 without the cast.
            for (const char c : *text)
                EXPECT_TRUE(c != ',' && c != '=' && (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) << output;
        }
    }
}

TEST(ChartDate, DayFirstInTheCommentMonthFirstInTheEditionDate)
{
    // tm_year counts from 1900 and tm_mon from 0, so 3 is April. Day 5 and month 4 differ, so
    // swapped fields would show.
    std::tm april {};
    april.tm_year = 2026 - 1900;
    april.tm_mon = 3;
    april.tm_mday = 5;
    const ChartDate date = format_chart_date(april);
    EXPECT_EQ(date.daymonth, "05/04/2026");
    EXPECT_EQ(date.monthday, "04/05/2026");
}

TEST(CommandLine, SixthArgumentIsUsedVerbatim)
{
    // Unlike main's argv, this array has no null pointer at its end, so the count passed must
    // match it: program, input, four corners and output make 7.
    const char* argv[] = {"morvalen", "in.tif", "48", "-5", "47", "-4", "chart-without-extension"};
    const CommandLine line = read_command_line(7, argv);
    EXPECT_EQ(line.inputname, "in.tif");
    EXPECT_EQ(line.outputname, "chart-without-extension");
    EXPECT_EQ(line.corners.lat0, 48);
    EXPECT_EQ(line.corners.lon0, -5);
    EXPECT_EQ(line.corners.lat1, 47);
    EXPECT_EQ(line.corners.lon1, -4);
}

TEST(CommandLine, CornersInAnyOrderPassUnchanged)
{
    // Without a sixth argument the output name comes from the input's. The first corner lies
    // north-east of the second, and neither pair is sorted.
    const char* argv[] = {"morvalen", "in.tif", "-47", "4", "-48", "-5"};
    const CommandLine line = read_command_line(6, argv);
    EXPECT_EQ(line.outputname, "in.kap");
    EXPECT_EQ(line.corners.lat0, -47);
    EXPECT_EQ(line.corners.lon0, 4);
    EXPECT_EQ(line.corners.lat1, -48);
    EXPECT_EQ(line.corners.lon1, -5);
}

TEST(CommandLine, EmptyCornersAreKnownByName)
{
    // The flags follow argument order, lat0, lon0, lat1, lon1, so the two empty longitudes set 1
    // and 3. An empty corner reads as 0, like a typed "0"; only its flag tells them apart.
    const char* argv[] = {"morvalen", "in.tif", "48", "", "47", ""};
    const CommandLine line = read_command_line(6, argv);
    EXPECT_FALSE(line.emptycorner[0]);
    EXPECT_TRUE(line.emptycorner[1]);
    EXPECT_FALSE(line.emptycorner[2]);
    EXPECT_TRUE(line.emptycorner[3]);
    EXPECT_EQ(line.corners.lon0, 0);
}

} // namespace
