// morvalen-palette: any TIFF image to a palette TIFF that morvalen charts.
#include <cstdlib>

#include "output/atomic_file.h"
#include "palette/palette_run.h"
#include "platform/descriptors.h"

int main(int argc, char** argv)
{
    use_binary_standard_streams();
    // A failed run ends through exit(): it leaves no partial output behind.
    std::atexit(remove_pending_output);
    const PaletteOptions options = read_palette_command_line(argc, argv);
    PaletteRun run;
    make_palette_tiff(options, run);
    return 0;
}
