// The KAP text header, written in three pieces around the geometry.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "geometry/chart_geometry.h"
#include "input/palette_tiff.h"
#include "kap/chart_labels.h"
#include "kap/coverage_outline.h"
#include "kap/kap_file.h"
#include "kap/night_palette.h"

// Chart name for the BSB/NA line: the output name without its extension and
// without the directories before it.
std::string derive_chart_name(const std::string& outputname);

// The date of a chart, taken once and written two ways: day first in the
// comment line and after the chart name, month first in the edition date
// (CED/ED), which chart readers parse as month/day/year.
struct ChartDate {
    std::string daymonth; // dd/mm/yyyy
    std::string monthday; // mm/dd/yyyy
};

ChartDate format_chart_date(const std::tm& local);

// GDAL opens a chart only when the RA= field of its BSB/ record begins
// within 100 bytes of "BSB/", which leaves 83 bytes to the values of NA and
// NU before it.
constexpr size_t max_identity_bytes = 83;
constexpr size_t max_number_bytes = 24;
constexpr size_t max_datum_bytes = 64;

// The identity fields as the header holds them: the title (the whole BSB/NA
// value, "KAP <chart name> AT <date>" unless one is given), the number, the
// depth units and the sounding datum, each without a comma, '=' or control
// character and short enough for readers to open the chart; and a
// "WARNING - " line, with one continuation, for each field written otherwise
// than given.
struct ChartIdentity {
    ChartLabels fields;
    std::string warnings;
};

ChartIdentity chart_identity(const ChartLabels& labels, const std::string& outputname, const ChartDate& date);

// The local date now.
ChartDate today_date();

// The colour table's entries in use, 8 bits a component, as the RGB/ lines
// give them.
std::vector<Rgb8> day_colours(const PaletteImage& image);

// Lines 1 and 2.
void write_header_start(KapFile& kap, const ChartDate& date);
// Line 3: the planned sizes, written before the stretch is checked.
void write_header_sizes(KapFile& kap, const PaletteImage& image, const ChartGeometry& geometry);
// Bytes the PLY/ lines of an outline of max_outline_vertices take at most.
constexpr size_t outline_room = max_outline_vertices * 34 + 3;

// Lines 4 onward, the palette (with `night`, the dusk and night palettes
// after it) and the 0x1A 0x00 terminator. `labels` fills the identity fields
// it gives, as chart_identity writes them; the others keep their standard
// text. `outline`, when not empty, gives the PLY/ lines in place of the four
// corners; with `room` (the header of a chart whose outline is known only
// once its rows are written), comment lines after them fill the PLY/ lines'
// bytes up to `room` (outline_room), so that the header can be written
// again, as long, with the outline.
void write_header_rest(KapFile& kap, const ChartCorners& corners, const PaletteImage& image,
                       const ChartGeometry& geometry, const ChartDate& date, bool night,
                       const ChartLabels& labels = ChartLabels(),
                       const std::vector<OutlineVertex>& outline = std::vector<OutlineVertex>(), size_t room = 0);
