#include "driver/conversion.h"

#include <cmath>
#include <cstdio>

#include "driver/corner_warnings.h"
#include "driver/report.h"
#include "geometry/chart_geometry.h"
#include "input/georef.h"
#include "input/tiff_open.h"
#include "kap/header.h"
#include "geometry/mercator.h"
#include "input/row_reader.h"
#include "kap/coverage_outline.h"
#include "kap/raster.h"

namespace {

// Whether `name` can be opened and read as a file: false for one that is
// not there, cannot be read, or is a folder.
bool readable_file(const std::string& name)
{
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return false;
    const bool readable = std::fgetc(f) != EOF || !std::ferror(f);
    std::fclose(f);
    return readable;
}

// The outline of the image's pixels that are not entry 0, as the chart's
// PLY/ vertices: none when every pixel is covered, or none is. The image is
// read through once for it, before the chart's rows.
std::vector<OutlineVertex> coverage_outline(PaletteImage& image, const ChartCorners& corners,
                                            const ChartGeometry& geometry)
{
    CoverageRows rows;
    RowReader reader = make_row_reader(image);
    for (uint32_t r = 0; r < image.heightin; ++r)
        note_coverage_row(rows, read_row(reader, r), image.widthin, 0);
    const std::vector<PixelPoint> outline = trace_coverage(rows);
    if (outline.empty() || outline_is_whole(outline, image.widthin, image.heightin))
        return {};
    // On the chart's own grid: longitude and Mercator ordinate even between
    // its corners.
    const double dlon = geometry.eastward ? corners.lon1 + 360 - corners.lon0 : corners.lon1 - corners.lon0;
    const double ytop = mercator_y(corners.lat0);
    const double ybottom = mercator_y(corners.lat1);
    std::vector<OutlineVertex> vertices;
    for (const PixelPoint& p : outline) {
        OutlineVertex v;
        v.lon = p.x == image.widthin ? corners.lon1 : corners.lon0 + dlon * p.x / image.widthin;
        if (!coordinate_within(v.lon, 180))
            v.lon -= 360 * std::floor((v.lon + 180) / 360);
        v.lat = p.y == 0 ? corners.lat0
                : p.y == image.heightin ? corners.lat1
                                        : mercator_latitude(ytop + (ybottom - ytop) * p.y / image.heightin);
        vertices.push_back(v);
    }
    return vertices;
}

// The stretch judged; an empty corner argument, or latitudes and longitudes
// swapped, are the likely causes of a refused one, said after its message.
void check_stretch_said(const CommandLine& line, const PaletteImage& image, const ChartGeometry& geometry)
{
    set_failure_note(line.georefnote + empty_corner_warnings(line) + swapped_corners_warning(line, image));
    check_stretch(image, geometry);
    set_failure_note(line.georefnote);
}

// With --strict: `warnings` end the run as errors, with no note after them.
[[noreturn]] void fail_strictly(const std::string& warnings)
{
    set_failure_note(std::string());
    fail(strict_refusal(warnings));
}

} // namespace

void convert(const CommandLine& line, Conversion& run)
{
    // What the georeferencing had to say comes after any refusal's own lines.
    set_failure_note(line.georefnote);
    open_palette_tiff(line.inputname, run.image);
    if (line.strict && !line.georefwarning.empty())
        fail_strictly(line.georefnote);

    run.kap = create_kap_file(line.outputname, TIFFFileno(run.image.tiff));
    ChartGeometry geometry = plan_output_size(line.corners, run.image);
    std::string warnings;
    bool warned = false;
    if (!output_rewindable(run.kap.output)) {
        // A pipe, a FIFO or a file written in place cannot be written again,
        // nor have bytes taken back: whatever may refuse the chart comes
        // first, the colours its rows use among it, from a reading of them
        // all.
        check_stretch_said(line, run.image, geometry);
        if (line.strict) {
            ChartGeometry measured = geometry;
            measure_chart(line.corners, measured);
            warnings = corner_warnings(line, run.image, measured);
            warned = true;
            if (!warnings.empty())
                fail_strictly(warnings);
        }
        if (run.image.blackended) {
            const unsigned colourcount = read_colours_shown(run.image, geometry);
            if (colourcount > run.image.colourcount) {
                settle_colours(run.image, colourcount);
                run.image.blackended = false;
            }
        }
    }
    const ChartDate date = today_date();
    const std::string labelwarnings = chart_identity(line.labels, line.outputname, date).warnings;
    write_header_start(run.kap, date);
    std::vector<OutlineVertex> outline;
    bool outlined = false;

    // At most two passes: when a row shows that the black entry ending the
    // colour count is a colour, the chart is written again from its first
    // byte with every colour its rows use; no row can then pass the count.
    for (;;) {
        // The sizes go into the chart before they are judged, so that a
        // refused chart records what it would have needed.
        write_header_sizes(run.kap, run.image, geometry);
        check_stretch_said(line, run.image, geometry);

        measure_chart(line.corners, geometry);
        if (!warned) {
            // Settled before the rows, so that --strict ends the run before
            // any of them is written.
            warnings = corner_warnings(line, run.image, geometry);
            warned = true;
            if (line.strict && !warnings.empty())
                fail_strictly(warnings);
        }
        if (line.coverage && !outlined) {
            outline = coverage_outline(run.image, line.corners, geometry);
            outlined = true;
        }
        write_header_rest(run.kap, line.corners, run.image, geometry, date, line.night, line.labels, outline);

        const RasterResult written = write_raster(run.image, geometry, run.kap);
        if (written.colourcount == 0) {
            set_failure_note(std::string());
            if (!(line.georefwarning + warnings + labelwarnings).empty())
                warn(line.georefwarning + warnings + labelwarnings);
            if (written.colourzero)
                warn(colour_zero_warning(run.image.name));
            return;
        }
        settle_colours(run.image, written.colourcount);
        run.image.blackended = false;
        rewind_kap_file(run.kap);
        write_header_start(run.kap, date);
    }
}

void settle_corners(CommandLine& line)
{
    bool opened = false;
    const GeoCorners geo = read_georef(line.inputname, opened);
    line.filecorners = opened && geo.status == GeorefStatus::mercator;
    if (!line.cornersgiven) {
        if (opened && geo.status == GeorefStatus::mercator) {
            line.corners = geo.corners;
            return;
        }
        // Once more with libtiff's own handlers, so that what it has to say
        // about the file comes first, as before every failure.
        TIFF* tif = open_input_tiff(line.inputname);
        if (tif != nullptr)
            TIFFClose(tif);
        // A file that is not there, or cannot be read, is said as with
        // corners typed; one that reads but is no TIFF gets the usage text.
        if (!opened && !readable_file(line.inputname))
            fail(format_text("ERROR - Could not open Tiff file\"%s\"\n", line.inputname.c_str()));
        if (!opened)
            fail(usage_text());
        fail(georef_problem(false, line.inputname, geo) +
             (geo.status == GeorefStatus::none ? usage_text() : std::string()));
    }
    if (geo.status == GeorefStatus::mercator) {
        if (!corners_agree(geo, line.corners))
            line.georefwarning = line.georefnote = corner_mismatch(line.inputname, geo);
    } else if (geo.status != GeorefStatus::none) {
        line.georefwarning = georef_problem(true, line.inputname, geo);
        line.georefnote = georef_problem(true, line.inputname, geo, false);
        line.reprojectgiven = geo.status == GeorefStatus::reproject;
    }
}
