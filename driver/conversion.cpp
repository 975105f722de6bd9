#include "driver/conversion.h"

#include "driver/corner_warnings.h"
#include "driver/report.h"
#include "geometry/chart_geometry.h"
#include "input/georef.h"
#include "input/tiff_open.h"
#include "kap/header.h"
#include "kap/raster.h"

void convert(const CommandLine& line, Conversion& run)
{
    // What the georeferencing had to say comes after any refusal's own lines.
    set_failure_note(line.georefwarning);
    open_palette_tiff(line.inputname, run.image);

    run.kap = create_kap_file(line.outputname, TIFFFileno(run.image.tiff));
    ChartGeometry geometry = plan_output_size(line.corners, run.image);
    if (!output_rewindable(run.kap.output)) {
        // A pipe, a FIFO or a file written in place cannot be written again,
        // nor have bytes taken back: whatever may refuse the chart comes
        // first, the colours its rows use among it, from a reading of them
        // all.
        set_failure_note(line.georefwarning + empty_corner_warnings(line));
        check_stretch(run.image, geometry);
        set_failure_note(line.georefwarning);
        if (run.image.blackended) {
            const unsigned colourcount = read_colours_shown(run.image, geometry);
            if (colourcount > run.image.colourcount) {
                settle_colours(run.image, colourcount);
                run.image.blackended = false;
            }
        }
    }
    const ChartDate date = today_date();
    write_header_start(run.kap, date);
    // At most two passes: when a row shows that the black entry ending the
    // colour count is a colour, the chart is written again from its first
    // byte with every colour its rows use; no row can then pass the count.
    for (;;) {
        // The sizes go into the chart before they are judged, so that a
        // refused chart records what it would have needed.
        write_header_sizes(run.kap, run.image, geometry);
        // An empty corner argument is the likely cause of a refused stretch.
        set_failure_note(line.georefwarning + empty_corner_warnings(line));
        check_stretch(run.image, geometry);
        set_failure_note(line.georefwarning);

        measure_chart(line.corners, geometry);
        write_header_rest(run.kap, line.corners, run.image, geometry, date, line.night);

        const RasterResult written = write_raster(run.image, geometry, run.kap);
        if (written.colourcount == 0) {
            set_failure_note(std::string());
            const std::string warnings = line.georefwarning + corner_warnings(line, run.image, geometry);
            if (!warnings.empty())
                warn(warnings);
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
        if (!opened)
            fail(usage_text());
        fail(georef_problem(false, line.inputname, geo) +
             (geo.status == GeorefStatus::none ? usage_text() : std::string()));
    }
    if (geo.status == GeorefStatus::mercator) {
        if (!corners_agree(geo, line.corners))
            line.georefwarning = corner_mismatch(line.inputname, geo);
    } else if (geo.status != GeorefStatus::none) {
        line.georefwarning = georef_problem(true, line.inputname, geo);
    }
}
