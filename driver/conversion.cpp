#include "driver/conversion.h"

#include "geometry/chart_geometry.h"
#include "kap/header.h"
#include "kap/raster.h"

void convert(const CommandLine& line, Conversion& run)
{
    open_palette_tiff(line.inputname, run.image);

    run.kap = create_kap_file(line.outputname, TIFFFileno(run.image.tiff));
    const std::string date = today_text();
    write_header_start(run.kap, date);

    ChartGeometry geometry = plan_output_size(line.corners, run.image);
    // The sizes go into the chart before they are judged, so that a refused
    // chart records what it would have needed.
    write_header_sizes(run.kap, run.image, geometry);
    check_stretch(run.image, geometry);

    measure_chart(line.corners, geometry);
    write_header_rest(run.kap, line.corners, run.image, geometry, date);

    write_raster(run.image, geometry, run.kap);
}
