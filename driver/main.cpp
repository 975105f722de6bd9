// morvalen: palette TIFF to BSB/KAP raster chart.
#include "driver/command_line.h"
#include "geometry/chart_geometry.h"
#include "input/palette_tiff.h"
#include "kap/header.h"
#include "kap/kap_file.h"
#include "kap/raster.h"

int main(int argc, char** argv)
{
    const CommandLine line = read_command_line(argc, argv);
    PaletteImage image = open_palette_tiff(line.inputname);

    KapFile kap = create_kap_file(line.outputname, TIFFFileno(image.tiff));
    const std::string date = today_text();
    write_header_start(kap, date);

    ChartGeometry geometry = plan_output_size(line.corners, image);
    write_header_sizes(kap, image, geometry);
    check_stretch(image, geometry);

    measure_chart(line.corners, geometry);
    write_header_rest(kap, line.corners, image, geometry, date);

    write_raster(image, geometry, kap);
    return 0;
}
