// morvalen: palette TIFF to BSB/KAP raster chart.
#include "driver/command_line.h"
#include "driver/conversion.h"
#include "platform/descriptors.h"

int main(int argc, char** argv)
{
    use_binary_standard_streams();
    CommandLine line = read_command_line(argc, argv);
    settle_corners(line);
    Conversion run;
    convert(line, run);
    return 0;
}
