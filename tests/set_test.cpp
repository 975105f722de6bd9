// morvalen-set: the plan of a set, coverage outlines, and whole runs with
// their exact messages and the charts they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <unistd.h>

#include "kap/coverage_outline.h"
#include "kap_reader.h"
#include "set/reduction.h"
#include "set/set_plan.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

const std::string set_usage = "ERROR - Usage:\n"
                              "morvalen-set [--night] [--sheet N] [--nearest] [--background N | --no-outline] "
                              "map.tif [lat0 lon0 lat1 lon1] folder/\n";

RunResult run_set(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(MORVALEN_SET_EXE, args, cwd);
}

TEST(SetPlan, SpansCoverTheLengthInSheetsThatShareTheirOverlap)
{
    // length, sheet, spans wanted
    const struct {
        uint32_t length, sheet;
        size_t count;
    } cases[] = {{1, 256, 1}, {256, 256, 1}, {257, 256, 2}, {496, 256, 2}, {497, 256, 3},
                 {70000, 8192, 9}, {65535, 62000, 2}, {1000000, 256, 4167}};
    for (const auto& c : cases) {
        const std::vector<SheetSpan> spans = cut_spans(c.length, c.sheet, sheet_overlap);
        EXPECT_EQ(spans.size(), c.count) << c.length;
        uint32_t reached = 0;
        uint32_t shortest = UINT32_MAX, longest = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_LE(spans[i].first, reached) << c.length << " span " << i << " leaves a gap";
            if (i > 0) {
                EXPECT_EQ(spans[i].first + sheet_overlap, spans[i - 1].first + spans[i - 1].length)
                    << c.length << " span " << i;
            }
            reached = spans[i].first + spans[i].length;
            shortest = std::min(shortest, spans[i].length);
            longest = std::max(longest, spans[i].length);
        }
        EXPECT_EQ(reached, c.length);
        EXPECT_LE(longest, c.sheet);
        EXPECT_LE(longest - shortest, 1u) << c.length;
    }
}

TEST(SetPlan, LevelsHalveDownToOneChart)
{
    const std::vector<SetLevel> levels = plan_levels(60000, 40000, 8192);
    ASSERT_EQ(levels.size(), 4u);
    const uint32_t widths[] = {60000, 30000, 15000, 7500};
    for (size_t l = 0; l < levels.size(); ++l) {
        EXPECT_EQ(levels[l].factor, 1u << l);
        EXPECT_EQ(levels[l].width, widths[l]);
    }
    EXPECT_EQ(levels[0].columns.size() * levels[0].rows.size(), 8u * 5u);
    EXPECT_EQ(levels[3].columns.size() * levels[3].rows.size(), 1u);
    // Odd sizes round up: the last blocks reach past the map.
    EXPECT_EQ(plan_levels(1001, 3, 256).back().width, 251u);
    EXPECT_EQ(plan_levels(100, 100, 256).size(), 1u);
    EXPECT_EQ(sheet_file_name("bay", 0, levels[0], 4, 7), "bay-0-5-8.kap");
    EXPECT_EQ(sheet_file_name("bay", 2, plan_levels(40000, 300, 256)[0], 0, 9), "bay-2-1-010.kap");
}

// Rows of a raster `width` pixels wide covered from first[r] to end[r].
CoverageRows coverage_of(uint32_t width, const std::vector<std::pair<uint32_t, uint32_t>>& spans)
{
    CoverageRows rows;
    for (const auto& [first, end] : spans) {
        std::vector<uint8_t> row(width, 0);
        for (uint32_t x = first; x < end; ++x)
            row[x] = 3;
        note_coverage_row(rows, row.data(), width, 0);
    }
    return rows;
}

// Distance from p to the closed polygon's edges.
double outline_distance(const PixelPoint& p, const std::vector<PixelPoint>& outline)
{
    double best = INFINITY;
    for (size_t i = 0; i < outline.size(); ++i) {
        const PixelPoint& a = outline[i];
        const PixelPoint& b = outline[(i + 1) % outline.size()];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return best;
}

// Each half pixel is the most important of its block, by the ranking's own
// order, whatever the palette's size, the rows' runs or their widths: in
// the runs taken many pixels at a time, at the ends of rows and blocks, and
// where a value is past the first sixteen.
TEST(Reduction, EachBlockTakesItsMostImportantValue)
{
    std::mt19937 random(29);
    for (const uint16_t bits : {1, 2, 4, 8}) {
        const unsigned entries = 1u << bits;
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (unsigned v = 0; v < entries; ++v) {
            red[v] = static_cast<uint16_t>(random());
            green[v] = static_cast<uint16_t>(random());
            blue[v] = static_cast<uint16_t>(random());
        }
        PaletteImage image;
        image.bitspersample = bits;
        image.red = red.data();
        image.green = green.data();
        image.blue = blue.data();
        const ColourRanking ranking = rank_colours(image, bits == 8 ? 200 : 1);
        for (const uint32_t width : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4097u}) {
            // Runs of every length, some rows of few values (below 16) only.
            const auto row = [&](unsigned spread) {
                std::vector<uint8_t> values(width + 64);
                for (uint32_t x = 0; x < width;) {
                    const uint8_t v = static_cast<uint8_t>(random() % std::min(entries, spread));
                    for (uint32_t end = std::min<uint32_t>(width, x + 1 + random() % 80); x < end; ++x)
                        values[x] = v;
                }
                return values;
            };
            for (const unsigned spread : {3u, 16u, 256u}) {
                const std::vector<uint8_t> top = row(spread), bottom = row(spread == 256 ? 16 : spread);
                // Row by row, and both rows at once.
                std::vector<uint8_t> half((width + 1) / 2), pair(half.size());
                fold_values(top.data(), width, half.data(), true, ranking);
                fold_values(bottom.data(), width, half.data(), false, ranking);
                fold_rows(top.data(), bottom.data(), width, pair.data(), ranking);
                ASSERT_EQ(pair, half) << bits << " bits, width " << width;
                for (uint32_t i = 0; i < half.size(); ++i) {
                    uint8_t best = top[2 * i];
                    for (const uint8_t v : {top[2 * i], top[std::min(2 * i + 1, width - 1)], bottom[2 * i],
                                            bottom[std::min(2 * i + 1, width - 1)]})
                        best = ranking.rank[v] > ranking.rank[best] ? v : best;
                    ASSERT_EQ(half[i], best) << bits << " bits, width " << width << ", pixel " << i;
                }
            }
        }
    }
}

TEST(CoverageOutline, TracedWithinTheToleranceInFewVertices)
{
    EXPECT_TRUE(trace_coverage(coverage_of(8, {{0, 0}, {0, 0}})).empty());
    const std::vector<PixelPoint> whole = trace_coverage(coverage_of(8, {{0, 8}, {0, 8}, {0, 8}}));
    EXPECT_TRUE(outline_is_whole(whole, 8, 3));
    // A wedge cut off each side by a slope of 1 in 3, as a turned map has it.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (uint32_t r = 0; r < 300; ++r)
        spans.push_back({r / 3, 400 - r / 5});
    const std::vector<PixelPoint> wedge = trace_coverage(coverage_of(400, spans));
    EXPECT_LE(wedge.size(), 6u);
    EXPECT_EQ(wedge[0].x, 0);
    EXPECT_EQ(wedge[0].y, 0);
    for (uint32_t r = 0; r < 300; ++r) {
        for (const double x : {double(spans[r].first), double(spans[r].second)}) {
            for (const double y : {double(r), double(r + 1)})
                EXPECT_LE(outline_distance({x, y}, wedge), outline_tolerance + 1e-9) << x << "," << y;
        }
    }
    // A row without coverage between covered ones is bridged; empty rows
    // above and below are left out.
    const std::vector<PixelPoint> bridged = trace_coverage(coverage_of(10, {{0, 0}, {2, 6}, {0, 0}, {2, 6}, {0, 0}}));
    ASSERT_EQ(bridged.size(), 4u);
    EXPECT_EQ(bridged[0].y, 1);
    EXPECT_EQ(bridged[2].y, 4);
    // A ragged edge keeps to the vertex limit, the tolerance widened.
    spans.clear();
    for (uint32_t r = 0; r < 2000; ++r)
        spans.push_back({(r * 7919u) % 13u * 3, 100});
    EXPECT_LE(trace_coverage(coverage_of(100, spans)).size(), max_outline_vertices);
}

TEST(SetCli, UnusableCommandLinesPrintTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"map.tif"},
        {"map.tif", "38", "23", "36", "charts/"},
        {"map.tif", "38", "23", "36", "26", "charts/", "more"},
        {"--sheet", "100", "map.tif", "charts/"},
        {"--sheet", "70000", "map.tif", "charts/"},
        {"--sheet", "8k", "map.tif", "charts/"},
        {"map.tif", "charts/", "--sheet"},
        {"--background", "256", "map.tif", "charts/"},
        {"--background", "3", "--no-outline", "map.tif", "charts/"},
        {"map.tif", "86", "23", "36", "26", "charts/"},
        {"map.tif", "", "23", "36", "26", "charts/"},
        {"", "charts/"},
    };
    for (const auto& args : cases) {
        ScratchDir dir;
        const RunResult r = run_set(args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, set_usage);
        EXPECT_TRUE(dir.listing().empty());
    }
    ScratchDir dir;
    const RunResult help = run_set({"--help"}, dir.dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: morvalen-set [OPTION]... map.tif lat0 lon0 lat1 lon1 folder/\n", 0), 0u);
    const RunResult version = run_set({"--version"}, dir.dir);
    EXPECT_EQ(version.out.rfind(std::string("morvalen-set ") + MORVALEN_VERSION + "\n", 0), 0u);
    // A file without georeferencing and without corners: the usage.
    ASSERT_TRUE(write_tiff_fixture(dir.path("plain.tif"), palette_fixture(8, 8, 8, 3)));
    const RunResult plain = run_set({"plain.tif", "charts/"}, dir.dir);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "ERROR - Tiff file \"plain.tif\" has no georeferencing: give its corners\n" + set_usage);
    EXPECT_FALSE(file_exists(dir.path("charts")));
}

// A map wider than a chart holds, its pixels varying along the row.
TiffFixture wide_map(uint32_t width, uint32_t height, unsigned colours)
{
    TiffFixture f = palette_fixture(width, height, 8, colours);
    f.pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i % width / 53 + i / width) % (colours - 1));
    f.rowsperstrip = 1;
    return f;
}

// The pixels of columns first to first + width - 1 of the fixture.
std::vector<uint8_t> columns_of(const TiffFixture& f, uint32_t first, uint32_t width)
{
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < f.height; ++r)
        out.insert(out.end(), f.pixels.begin() + r * f.width + first, f.pixels.begin() + r * f.width + first + width);
    return out;
}

TEST(SetCli, AMapWiderThanAChartBecomesSheetsAndOverviews)
{
    ScratchDir dir;
    // 70000 x 4 pixels spanning 0.002 degrees of latitude at the equator:
    // 34.77 degrees of longitude.
    const TiffFixture map = wide_map(70000, 4, 5);
    ASSERT_TRUE(write_tiff_fixture(dir.path("strip.tif"), map));
    const std::vector<std::string> corners = {"0.001", "0", "-0.001", "34.766"};
    std::vector<std::string> args = {"strip.tif"};
    args.insert(args.end(), corners.begin(), corners.end());
    args.push_back("charts");
    const RunResult r = run_set(args, dir.dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> want = {"strip-0-1-1.kap", "strip-0-1-2.kap", "strip-0-1-3.kap",
                                           "strip-0-1-4.kap", "strip-0-1-5.kap", "strip-0-1-6.kap",
                                           "strip-0-1-7.kap", "strip-0-1-8.kap", "strip-0-1-9.kap",
                                           "strip-1-1-1.kap", "strip-1-1-2.kap", "strip-1-1-3.kap",
                                           "strip-1-1-4.kap", "strip-1-1-5.kap", "strip-2-1-1.kap",
                                           "strip-2-1-2.kap", "strip-2-1-3.kap", "strip-3-1-1.kap",
                                           "strip-3-1-2.kap", "strip-4-1-1.kap"};
    EXPECT_EQ(folder_listing(dir.path("charts")), want);
    // Each sheet shows its columns of the map; the map itself is refused by
    // morvalen, with the set's command.
    const std::vector<SheetSpan> spans = cut_spans(70000, default_sheet, sheet_overlap);
    for (size_t c = 0; c < spans.size(); ++c) {
        const DecodedKap kap = decode_kap(read_file(dir.path("charts/" + want[c])));
        ASSERT_EQ(kap.error, "") << want[c];
        EXPECT_EQ(kap.day.size(), 5u);
        EXPECT_EQ(kap.pixels, expected_chart(columns_of(map, spans[c].first, spans[c].length), spans[c].length, 4,
                                             kap.width, kap.height))
            << want[c];
    }
    const RunResult refused = run_morvalen(args, dir.dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("\tOr make a set of charts from it: morvalen-set 'strip.tif' 'strip-charts/'\n"),
              std::string::npos);
}

TEST(SetCli, ABlackEntryThatIsAColourGivesEveryChartItsLine)
{
    ScratchDir dir;
    TiffFixture map = wide_map(600, 300, 4);
    set_palette(map, 4); // entries from 4 on black: the count ends at 4
    map.red[5] = 40000;  // entry 5 is a colour after the black one
    for (uint32_t x = 200; x < 600; ++x)
        map.pixels[size_t(250) * 600 + x] = 5;
    ASSERT_TRUE(write_tiff_fixture(dir.path("map.tif"), map));
    const RunResult r = run_set({"--sheet", "256", "map.tif", "2", "0", "0", "3.974", "out/"}, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> charts = folder_listing(dir.path("out"));
    EXPECT_EQ(charts.size(), 3u * 2 + 2 + 1);
    for (const std::string& name : charts) {
        const DecodedKap kap = decode_kap(read_file(dir.path("out/" + name)));
        EXPECT_EQ(kap.error, "") << name;
        EXPECT_EQ(kap.day.size(), 6u) << name;
    }
}

TEST(SetCli, FailuresLeaveNoPartialChart)
{
    ScratchDir dir;
    // Rows that cannot be read half way down, with charts of every level
    // being written.
    TiffFixture map = wide_map(900, 600, 5);
    map.compression = 5; // LZW
    ASSERT_TRUE(write_tiff_fixture(dir.path("map.tif"), map));
    std::vector<uint8_t> damaged = read_file(dir.path("map.tif"));
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = 0xFF;
    write_bytes(dir.path("cut.tif"), damaged);
    const RunResult cut = run_set({"--sheet", "256", "cut.tif", "3", "0", "0", "4.4974", "out/"}, dir.dir);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("ERROR - Could not read row "), std::string::npos) << cut.err;
    // The charts complete before the failure stay, whole; no temporary is left.
    const std::vector<std::string> left = folder_listing(dir.path("out"));
    EXPECT_LT(left.size(), 9u + 6 + 2 + 1);
    for (const std::string& name : left) {
        EXPECT_NE(name[0], '.') << name;
        EXPECT_EQ(decode_kap(read_file(dir.path("out/" + name))).error, "") << name;
    }
    // A folder that is a file.
    write_bytes(dir.path("file"), {1});
    const RunResult notfolder = run_set({"map.tif", "3", "0", "0", "4.4974", "file"}, dir.dir);
    EXPECT_EQ(notfolder.status, 1);
    EXPECT_EQ(notfolder.err, "ERROR - Can't make folder file: Not a directory\n");
    // Corners the map's proportions do not fit.
    const RunResult squeezed = run_set({"map.tif", "3", "0", "0", "9", "squeezed/"}, dir.dir);
    EXPECT_EQ(squeezed.status, 1);
    EXPECT_EQ(squeezed.err, "ERROR - size of image is not correct\n"
                            "\tExtend widthin 900 heightin 600 to widthout 1811 heightout 600\n");
    EXPECT_TRUE(folder_listing(dir.path("squeezed")).empty());
}

// A map of 600 x 300 pixels whose right half is entry 0, the background.
TiffFixture half_covered_map()
{
    TiffFixture map = wide_map(600, 300, 4);
    for (size_t i = 0; i < map.pixels.size(); ++i) {
        if (i % 600 >= 300)
            map.pixels[i] = 0;
    }
    return map;
}

// The chart's PLY/ lines.
std::vector<std::string> ply_lines(const DecodedKap& kap)
{
    std::vector<std::string> ply;
    for (const std::string& line : kap.lines) {
        if (line.rfind("PLY/", 0) == 0)
            ply.push_back(line);
    }
    return ply;
}

// The outline of half_covered_map() at corners 2 0 0 3.974: its left half.
const std::vector<std::string> left_half = {"PLY/1,2.000000,0.000000", "PLY/2,2.000000,1.987000",
                                            "PLY/3,0.000000,1.987000", "PLY/4,0.000000,0.000000"};

TEST(SetCli, SheetsOfBackgroundAloneAreLeftOutAndTheOthersOutlined)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("half.tif"), half_covered_map()));
    const std::vector<std::string> corners = {"2", "0", "0", "3.974"};
    std::vector<std::string> args = {"--night", "--sheet", "256", "half.tif"};
    args.insert(args.end(), corners.begin(), corners.end());
    args.push_back("out");
    const RunResult r = run_set(args, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, colour_zero_lines("half.tif"));
    // Level 0: three columns of sheets, the third all background.
    EXPECT_EQ(folder_listing(dir.path("out")),
              (std::vector<std::string>{"half-0-1-1.kap", "half-0-1-2.kap", "half-0-2-1.kap", "half-0-2-2.kap",
                                        "half-1-1-1.kap", "half-1-1-2.kap", "half-2-1-1.kap"}));
    for (const std::string& name : folder_listing(dir.path("out"))) {
        const DecodedKap kap = decode_kap(read_file(dir.path("out/" + name)));
        ASSERT_EQ(kap.error, "") << name;
        EXPECT_EQ(kap.night.size(), 4u) << name;
        // The sheets wholly covered keep their corners; the others an
        // outline of four vertices, the covered part's.
        EXPECT_EQ(ply_lines(kap).size(), 4u) << name;
    }
    // The covered part of the whole map: its left half, 2 degrees wide.
    EXPECT_EQ(ply_lines(decode_kap(read_file(dir.path("out/half-2-1-1.kap")))), left_half);
    // Without outlines, every sheet is made and keeps its corners.
    args.insert(args.begin(), "--no-outline");
    args.back() = "corners";
    EXPECT_EQ(run_set(args, dir.dir).status, 0);
    EXPECT_EQ(folder_listing(dir.path("corners")).size(), 3u * 2 + 2 + 1);
}

TEST(CoverageOutline, MorvalenOutlinesTheCoveredPartOnRequest)
{
    ScratchDir dir;
    const TiffFixture map = half_covered_map();
    ASSERT_TRUE(write_tiff_fixture(dir.path("half.tif"), map));
    const RunResult r = run_morvalen({"--coverage", "half.tif", "2", "0", "0", "3.974", "half.kap"}, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, colour_zero_lines("half.tif"));
    const DecodedKap kap = decode_kap(read_file(dir.path("half.kap")));
    ASSERT_EQ(kap.error, "");
    EXPECT_EQ(kap.pixels, expected_chart(map.pixels, 600, 300, kap.width, kap.height));
    EXPECT_EQ(ply_lines(kap), left_half);
}

TEST(SetCli, ALongMapNameIsCutSoThatTitlesAndNumbersStayApart)
{
    ScratchDir dir;
    const std::string name = "charts-of-the-archipelago-sea-south-west-2026-ÅÄÖ";
    ASSERT_TRUE(write_tiff_fixture(dir.path(name + ".tif"), wide_map(600, 300, 4)));
    const RunResult r = run_set({"--sheet", "256", name + ".tif", "2", "0", "0", "3.974", "out"}, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::set<std::string> titles, numbers;
    const std::vector<std::string> charts = folder_listing(dir.path("out"));
    for (const std::string& chart : charts) {
        const DecodedKap kap = decode_kap(read_file(dir.path("out/" + chart)));
        for (const std::string& line : kap.lines) {
            if (line.rfind("BSB/NA=", 0) == 0)
                titles.insert(line.substr(7));
            if (line.rfind("    NU=", 0) == 0)
                numbers.insert(line.substr(7, line.find(",RA=") - 7));
        }
    }
    EXPECT_EQ(titles.size(), charts.size());
    EXPECT_EQ(numbers.size(), charts.size());
    // 24 bytes of number; 83 of title and number, Å kept whole.
    EXPECT_EQ(*numbers.begin(), "charts-of-the-arch-0-1-1");
    EXPECT_EQ(titles.count("charts-of-the-archipelago-sea-south-west-2026-Å 1:29632000"), 1u);
}

} // namespace
