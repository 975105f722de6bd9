#include "set/set_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "driver/report.h"
#include "geometry/chart_geometry.h"
#include "geometry/mercator.h"
#include "input/georef.h"
#include "input/row_reader.h"
#include "input/tiff_open.h"
#include "kap/bsb_encoder.h"
#include "kap/coverage_outline.h"
#include "kap/header.h"
#include "kap/raster.h"
#include "output/atomic_file.h"
#include "platform/folder.h"
#include "platform/paths.h"

namespace {

// Where the map's pixels lie: on its GeoTIFF's own grid, or, for typed
// corners, on the chart's Mercator between them.
struct MapGrid {
    bool fromfile = false;
    GeoCorners geo;
    ChartCorners corners;
    uint32_t widthin = 0;
    uint32_t heightin = 0;
    double dlon = 0; // degrees from lon0 to lon1, eastwards across 180 when the chart reads them so
    double ytop = 0; // mercator_y of lat0 and lat1
    double ybottom = 0;
};

// The point at map position (col, row), counted from the outer top-left
// edge; positions past the map's edges lie on the same grid.
GeoPoint map_point_unrounded(const MapGrid& grid, double col, double row)
{
    if (grid.fromfile)
        return grid_point(grid.geo, col, row);
    // The corners as typed at the map's edges.
    GeoPoint point;
    if (col == 0 || col == grid.widthin)
        point.lon = col == 0 ? grid.corners.lon0 : grid.corners.lon1;
    else
        point.lon = grid.corners.lon0 + grid.dlon * col / grid.widthin;
    if (!coordinate_within(point.lon, 180))
        point.lon -= 360 * std::floor((point.lon + 180) / 360);
    if (row == 0 || row == grid.heightin)
        point.lat = row == 0 ? grid.corners.lat0 : grid.corners.lat1;
    else
        point.lat = mercator_latitude(grid.ytop + (grid.ybottom - grid.ytop) * row / grid.heightin);
    return point;
}

// The same, a coordinate that the header prints as 0 made 0 rather than
// written -0.000000.
GeoPoint map_point(const MapGrid& grid, double col, double row)
{
    GeoPoint point = map_point_unrounded(grid, col, row);
    if (std::fabs(point.lat) < 5e-7)
        point.lat = 0;
    if (std::fabs(point.lon) < 5e-7)
        point.lon = 0;
    return point;
}

// One chart of the set.
struct SheetChart {
    uint32_t level = 0;
    SheetSpan across; // the level pixels it shows
    SheetSpan down;
    std::string path;
    PaletteImage image; // the sheet's size, the map's colours; no handle of its own
    ChartCorners corners;
    ChartGeometry geometry;
    ChartLabels labels;
    KapFile kap;
    std::unique_ptr<uint32_t[]> index;
    uint32_t nextrow = 0; // the next chart row to write
    bool open = false;
    CoverageRows coverage; // with outlines: each row's covered pixels
    uint64_t headerbytes = 0;
    std::future<int> synced; // a finished chart being synced: 0 or the sync's errno value
};

// A level's rows as they are made, one at a time.
struct LevelRows {
    SetLevel plan;
    std::vector<size_t> sheets;      // its charts, in the set's list
    std::unique_ptr<uint8_t[]> values; // levels after the first: the row being made from the level before
    std::unique_ptr<uint8_t[]> above;  // the last even row, until the row below it comes
    uint32_t row = 0; // the next row made
};

// What a pass over the map holds: the map, open until its last row is
// read, and every chart of the set, open from its first row to its last.
struct SetWriter {
    const SetCommandLine* line = nullptr;
    PaletteImage image;
    ChartDate date;
    std::vector<SheetChart> sheets;
    std::vector<LevelRows> levels;
    ColourRanking ranking;
    std::unique_ptr<uint8_t[]> runs; // one row's runs, after room for its number
    const MapGrid* grid = nullptr;
    bool outlines = false; // PLY/ from each chart's coverage
    uint8_t background = 0; // the palette entry outside the coverage
    uint32_t inputrow = 0;
    unsigned needcolours = 0; // a row used the black entry that ended the colour count
    bool colourzero = false;
    std::deque<size_t> syncing; // the finished charts being synced, in the order they finished
};

// Syncing a chart waits for the disk (some 1.3 ms a chart here, 57 charts
// for a map of 60000 x 40000): a few are synced on threads of their own
// while the next rows are made, and each put in place under its name, on
// the pass's own thread, once synced.
constexpr size_t max_syncing = 4;

// The set whose charts are being written, for its failure handler.
SetWriter* failing_set = nullptr;
FailureHandler next_failure_handler = nullptr;

// The map's name without folders and extension: bay for charts/bay.tif.
std::string map_base_name(const std::string& inputname)
{
    const std::string stem = replace_extension(inputname, "");
    return stem.substr(last_component(stem));
}

std::string chart_path(const std::string& folder, const std::string& file)
{
    return folder.back() == '/' ? folder + file : folder + "/" + file;
}

// The map's corners, as morvalen settles them: the GeoTIFF's own, or the
// corners typed, checked against the file's (the warning for that goes into
// `warning`). A map without either ends the run.
MapGrid settle_map_grid(const SetCommandLine& line, std::string& warning)
{
    MapGrid grid;
    bool opened = false;
    const GeoCorners geo = read_georef(line.inputname, opened);
    if (!line.cornersgiven) {
        if (!opened || geo.status != GeorefStatus::mercator) {
            TIFF* tif = open_input_tiff(line.inputname);
            if (tif != nullptr)
                TIFFClose(tif);
            if (!opened)
                fail(set_usage_text());
            fail(georef_problem(false, line.inputname, geo) +
                 (geo.status == GeorefStatus::none ? set_usage_text() : std::string()));
        }
        grid.fromfile = true;
        grid.geo = geo;
        grid.corners = geo.corners;
        return grid;
    }
    grid.corners = line.corners;
    if (geo.status == GeorefStatus::mercator) {
        if (!corners_agree(geo, line.corners))
            warning = corner_mismatch(line.inputname, geo);
    } else if (geo.status != GeorefStatus::none) {
        warning = georef_problem(true, line.inputname, geo);
    }
    return grid;
}

// `name` followed by `suffix`, the name cut (between whole UTF-8
// characters) so that both take at most `limit` bytes.
std::string fitted(const std::string& name, const std::string& suffix, size_t limit)
{
    size_t keep = suffix.size() < limit ? std::min(name.size(), limit - suffix.size()) : 0;
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + suffix;
}

// The sheet's own image record: its size, the map's colours.
void describe_sheet(const PaletteImage& map, SheetChart& s)
{
    s.image.name = map.name;
    s.image.widthin = s.across.length;
    s.image.heightin = s.down.length;
    s.image.bitspersample = map.bitspersample;
    s.image.red = map.red;
    s.image.green = map.green;
    s.image.blue = map.blue;
    s.image.colourcount = map.colourcount;
    s.image.depth = map.depth;
}

// Every chart of the set, its corners, size and scale worked out: a sheet
// the format cannot hold ends the run before any chart is made.
void plan_sheets(SetWriter& w, const MapGrid& grid)
{
    const std::string base = map_base_name(w.line->inputname);
    const std::vector<SetLevel> plans = plan_levels(grid.widthin, grid.heightin, w.line->sheet);
    w.levels.clear();
    w.sheets.clear();
    for (uint32_t l = 0; l < plans.size(); ++l) {
        LevelRows level;
        level.plan = plans[l];
        if (l > 0)
            level.values = allocate_buffer<uint8_t>(level.plan.width);
        if (l + 1 < plans.size())
            level.above = allocate_buffer<uint8_t>(level.plan.width);
        const bool single = level.plan.rows.size() == 1 && level.plan.columns.size() == 1;
        for (uint32_t r = 0; r < level.plan.rows.size(); ++r) {
            for (uint32_t c = 0; c < level.plan.columns.size(); ++c) {
                SheetChart s;
                s.level = l;
                s.across = level.plan.columns[c];
                s.down = level.plan.rows[r];
                const std::string file = sheet_file_name(base, l, level.plan, r, c);
                s.path = chart_path(w.line->folder, file);
                describe_sheet(w.image, s);
                const double f = level.plan.factor;
                const GeoPoint topleft = map_point(grid, s.across.first * f, s.down.first * f);
                const GeoPoint bottomright = map_point(grid, (double(s.across.first) + s.across.length) * f,
                                                       (double(s.down.first) + s.down.length) * f);
                s.corners = {topleft.lat, topleft.lon, bottomright.lat, bottomright.lon};
                s.geometry = plan_output_size(s.corners, s.image);
                check_stretch(s.image, s.geometry);
                measure_chart(s.corners, s.geometry);
                // The map's name cut, where it must be, so that what tells the
                // charts apart stays whole in the header's fields.
                const std::string number = replace_extension(file, "");
                s.labels.number = fitted(base, number.substr(base.size()), max_number_bytes);
                const std::string title = single ? format_text(" 1:%.0f", s.geometry.scale)
                                                 : format_text(" %u-%u 1:%.0f", r + 1, c + 1, s.geometry.scale);
                s.labels.title = fitted(base, title, max_identity_bytes - s.labels.number.size());
                level.sheets.push_back(w.sheets.size());
                w.sheets.push_back(std::move(s));
            }
        }
        w.levels.push_back(std::move(level));
    }
}

void open_sheet(SetWriter& w, SheetChart& s)
{
    s.kap = create_kap_file(s.path, TIFFFileno(w.image.tiff), true);
    s.open = true;
    write_header_start(s.kap, w.date);
    write_header_sizes(s.kap, s.image, s.geometry);
    write_header_rest(s.kap, s.corners, s.image, s.geometry, w.date, w.line->night, s.labels,
                      std::vector<OutlineVertex>(), w.outlines ? outline_room : 0);
    s.headerbytes = s.kap.offset;
    s.coverage = CoverageRows();
    const uint8_t depth = static_cast<uint8_t>(s.image.depth);
    kap_write(s.kap, &depth, 1);
    s.index = allocate_buffer<uint32_t>(size_t(s.geometry.heightout) + 1);
    s.nextrow = 0;
}

// Gives up a chart being written: its temporary goes, an earlier chart of
// its name stays.
void drop_sheet(SheetChart& s)
{
    if (!s.open)
        return;
    std::fclose(s.kap.file);
    s.kap.output.fd = -1; // closed with the file
    discard_output_file(s.kap.output);
    s.kap = KapFile();
    s.index.reset();
    s.open = false;
}

// The header written again with the outline of the sheet's coverage.
void write_outline(SetWriter& w, SheetChart& s, const std::vector<PixelPoint>& outline)
{
    std::vector<OutlineVertex> vertices;
    const double f = w.levels[s.level].plan.factor;
    for (const PixelPoint& p : outline) {
        const GeoPoint g = map_point(*w.grid, (s.across.first + p.x) * f, (s.down.first + p.y) * f);
        vertices.push_back({g.lat, g.lon});
    }
    const uint64_t end = s.kap.offset;
    seek_kap_file(s.kap, 0);
    write_header_start(s.kap, w.date);
    write_header_sizes(s.kap, s.image, s.geometry);
    write_header_rest(s.kap, s.corners, s.image, s.geometry, w.date, w.line->night, s.labels, vertices,
                      outline_room);
    if (s.kap.offset != s.headerbytes)
        fail(format_text("ERROR - Can't write KAP file %s: its header changed length\n", s.kap.name.c_str()));
    seek_kap_file(s.kap, end);
}

// The charts synced from the oldest on, put in place: those synced already,
// or, `wait`, all of them.
void commit_synced(SetWriter& w, bool wait)
{
    while (!w.syncing.empty()) {
        SheetChart& s = w.sheets[w.syncing.front()];
        if (!wait && s.synced.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        w.syncing.pop_front();
        close_synced_kap_file(s.kap, s.synced.get());
        s.kap = KapFile();
        s.open = false;
    }
}

// A run that fails leaves the charts it completed: those being synced are
// put in place (or given up, on an error) before the temporaries go.
void on_set_failure(const std::string& message)
{
    SetWriter* w = failing_set;
    failing_set = nullptr;
    if (w != nullptr) {
        for (const size_t i : w->syncing) {
            SheetChart& s = w->sheets[i];
            int error = s.synced.get();
            if (std::fclose(s.kap.file) != 0 && error == 0)
                error = errno;
            s.kap.output.fd = -1; // closed with the file
            if (error == 0)
                commit_output_file(s.kap.output);
            else
                discard_output_file(s.kap.output);
        }
        w->syncing.clear();
    }
    if (next_failure_handler != nullptr)
        next_failure_handler(message);
}

// A complete chart ended and handed to a thread that syncs it.
void sync_sheet(SetWriter& w, SheetChart& s)
{
    const int error = end_kap_file(s.kap);
    if (error != 0)
        close_synced_kap_file(s.kap, error);
    if (w.syncing.size() >= max_syncing) {
        SheetChart& oldest = w.sheets[w.syncing.front()];
        oldest.synced.wait();
        commit_synced(w, false);
    }
    if (failing_set == nullptr) {
        // After the output's own handler, so as to run before it.
        failing_set = &w;
        next_failure_handler = set_failure_handler(on_set_failure);
    }
    // Synced where it was written when no thread can be started.
    const OutputFile* output = &s.kap.output;
    s.synced = std::async(std::launch::async | std::launch::deferred, [output] { return sync_output_file(*output); });
    w.syncing.push_back(static_cast<size_t>(&s - w.sheets.data()));
}

void finish_sheet(SetWriter& w, SheetChart& s)
{
    // The header ends with 0x1A 0x00.
    write_padded_index(s.kap, s.headerbytes - 2, s.geometry.heightout, s.index.get());
    if (w.outlines) {
        const std::vector<PixelPoint> outline = trace_coverage(s.coverage);
        s.coverage = CoverageRows();
        // A sheet of background alone shows nothing: it is left out.
        if (outline.empty()) {
            drop_sheet(s);
            return;
        }
        if (!outline_is_whole(outline, s.across.length, s.down.length))
            write_outline(w, s, outline);
    }
    s.index.reset();
    sync_sheet(w, s);
}

// Row `localrow` of sheet s, from the level row `values`.
void take_sheet_row(SetWriter& w, SheetChart& s, uint32_t localrow, const uint8_t* values)
{
    if (localrow == 0)
        open_sheet(w, s);
    uint8_t* runs = w.runs.get() + bsb_row_number_room;
    uint8_t largest = 0;
    uint8_t smallest = 0;
    const size_t runslength = bsb_encode_runs(values + s.across.first, runs, s.image.depth, s.across.length,
                                              s.geometry.widthout, &largest, &smallest);
    w.colourzero |= smallest == 0;
    if (largest >= w.image.colourcount) {
        // Every value of 2^bitspersample bits has its own colour-table entry.
        if (w.image.blackended && largest < (1u << w.image.bitspersample)) {
            w.needcolours = std::max<unsigned>(w.needcolours, unsigned(largest) + 1);
            return;
        }
        fail_pixel(w.image, values, w.inputrow);
    }
    if (w.outlines)
        note_coverage_row(s.coverage, values + s.across.first, s.across.length, w.background);
    // Each row shown on one chart row or more, as a height stretch has it.
    const uint32_t heightin = s.down.length;
    const uint32_t heightout = s.geometry.heightout;
    while (s.nextrow < heightout &&
           std::min(source_row(s.nextrow, heightin, heightout), heightin - 1) == localrow) {
        size_t length = 0;
        const uint8_t* row = put_row_number(runs, runslength, static_cast<uint16_t>(s.nextrow), length);
        s.index[s.nextrow] = index_offset(s.kap);
        kap_write(s.kap, row, length);
        ++s.nextrow;
    }
    if (localrow + 1 == heightin)
        finish_sheet(w, s);
}

// Hands the next row of level l, its pixel values, to the level's sheets
// and on to the level after it.
void take_level_row(SetWriter& w, size_t l, const uint8_t* values)
{
    LevelRows& level = w.levels[l];
    const uint32_t row = level.row++;
    for (const size_t i : level.sheets) {
        SheetChart& s = w.sheets[i];
        if (row >= s.down.first && row - s.down.first < s.down.length)
            take_sheet_row(w, s, row - s.down.first, values);
    }
    if (l + 1 == w.levels.size() || w.needcolours != 0)
        return;
    LevelRows& next = w.levels[l + 1];
    const uint32_t width = level.plan.width;
    if (w.line->reduction == Reduction::nearest) {
        if (row % 2 == 0) {
            pick_pixels(values, width, next.values.get());
            take_level_row(w, l + 1, next.values.get());
        }
        return;
    }
    // Each pair of rows folded at once: the upper one kept until the lower
    // comes (a level's own row by taking its buffer, the map's by a copy).
    if (row % 2 == 0 && row + 1 < level.plan.height) {
        if (values == level.values.get())
            std::swap(level.values, level.above);
        else
            std::memcpy(level.above.get(), values, width);
        return;
    }
    if (row % 2 == 0)
        fold_rows(values, nullptr, width, next.values.get(), w.ranking);
    else
        fold_rows(level.above.get(), values, width, next.values.get(), w.ranking);
    take_level_row(w, l + 1, next.values.get());
}

// One pass over the map's rows, writing every chart. Returns 0 when the set
// is complete; otherwise the colours the charts need, one more than the
// largest value a row uses, when the count ended at a black entry that is a
// colour: the charts being written are then given up.
unsigned write_set_pass(SetWriter& w)
{
    RowReader reader = make_row_reader(w.image);
    size_t widest = 0;
    for (const SheetChart& s : w.sheets)
        widest = std::max<size_t>(widest, s.geometry.widthout);
    w.runs = allocate_buffer<uint8_t>(bsb_row_capacity(static_cast<uint32_t>(widest)));
    w.ranking = rank_colours(w.image, w.background);
    for (w.inputrow = 0; w.inputrow < w.image.heightin; ++w.inputrow) {
        const uint8_t* pixels = read_row(reader, w.inputrow);
        take_level_row(w, 0, pixels);
        if (!w.syncing.empty())
            commit_synced(w, false);
        if (w.needcolours != 0) {
            // The charts complete stay; the others are written again.
            commit_synced(w, true);
            for (SheetChart& s : w.sheets)
                drop_sheet(s);
            unsigned largest = w.needcolours - 1;
            for (uint32_t r = w.inputrow + 1; r < w.image.heightin; ++r) {
                const uint8_t* rest = read_row(reader, r);
                largest = std::max<unsigned>(largest, *std::max_element(rest, rest + w.image.widthin));
            }
            return largest + 1;
        }
    }
    commit_synced(w, true);
    return 0;
}

} // namespace

void make_set(const SetCommandLine& line)
{
    std::string warning;
    MapGrid grid = settle_map_grid(line, warning);
    set_failure_note(warning);

    SetWriter w;
    w.line = &line;
    w.grid = &grid;
    w.outlines = line.outline;
    w.background = static_cast<uint8_t>(line.background < 0 ? 0 : line.background);
    open_palette_tiff(line.inputname, w.image, UINT32_MAX);
    grid.widthin = w.image.widthin;
    grid.heightin = w.image.heightin;
    // The whole map's proportions, as morvalen would judge them.
    const ChartGeometry whole = plan_output_size(grid.corners, w.image);
    check_proportions(w.image, whole);
    grid.dlon = whole.eastward ? grid.corners.lon1 + 360 - grid.corners.lon0 : grid.corners.lon1 - grid.corners.lon0;
    grid.ytop = mercator_y(grid.corners.lat0);
    grid.ybottom = mercator_y(grid.corners.lat1);

    const int error = make_folder(line.folder);
    if (error != 0)
        fail(format_text("ERROR - Can't make folder %s: %s\n", line.folder.c_str(), std::strerror(error)));
    w.date = today_date();
    for (;;) {
        plan_sheets(w, grid);
        const unsigned colours = write_set_pass(w);
        if (colours == 0)
            break;
        // Once more from the first row, with every colour the rows use.
        TIFFClose(w.image.tiff);
        w.image = PaletteImage();
        open_palette_tiff(line.inputname, w.image, UINT32_MAX);
        settle_colours(w.image, colours);
        w.image.blackended = false;
        w.needcolours = 0;
        w.colourzero = false;
    }
    TIFFClose(w.image.tiff);
    w.image.tiff = nullptr;
    if (failing_set != nullptr) {
        set_failure_handler(next_failure_handler);
        failing_set = nullptr;
    }
    set_failure_note(std::string());
    if (!warning.empty())
        warn(warning);
    if (w.colourzero)
        warn(colour_zero_warning(line.inputname));
}
