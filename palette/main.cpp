// morvalen-palette: any TIFF image to a palette TIFF that morvalen charts.
#include <cstdio>
#include <cstdlib>

#include "driver/report.h"
#include "palette/palette_run.h"

namespace {

// A failed run leaves no partial output behind.
[[noreturn]] void fail_and_clean_up(const std::string& message)
{
    remove_temporary_output();
    std::fputs(message.c_str(), stderr);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    set_failure_handler(fail_and_clean_up);
    const PaletteOptions options = read_palette_command_line(argc, argv);
    PaletteRun run;
    make_palette_tiff(options, run);
    return 0;
}
