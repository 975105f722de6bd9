// morvalen: palette TIFF to BSB/KAP raster chart.
#include "driver/command_line.h"
#include "driver/conversion.h"

int main(int argc, char** argv)
{
    CommandLine line = read_command_line(argc, argv);
    settle_corners(line);
    Conversion run;
    convert(line, run);
    return 0;
}
