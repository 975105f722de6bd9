// morvalen-palette built without GDAL: TIFFs only, on the grids they have.
#include "palette/gdal_source.h"

#include "driver/report.h"
#include "palette/palette_run.h"

// False leaves the file to the libtiff reading.
bool take_through_gdal(const PaletteOptions&, PaletteRun&) { return false; }

void check_gdal_options(const PaletteOptions& options)
{
    // Names the first option set, in the order srs, width, resampling; null when none is, and the
    // run goes on.
    const char* option = !options.srs.empty() ? "--srs" : options.width != 0 ? "--width"
                         : !options.resampling.empty() ? "--resampling" : nullptr;
    if (option != nullptr)
        fail(format_text("ERROR - %s reprojects through GDAL, and this morvalen-palette is built without it\n"
                         "\tTry 'morvalen-palette --help' for more information.\n",
                         option));
}

// Empty, so the help offers nothing this build would refuse.
std::string gdal_help_text() { return std::string(); }

std::string gdal_options_help_text() { return std::string(); }
