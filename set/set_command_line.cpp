/*
 * Turns the arguments of morvalen-set into one SetCommandLine, and holds the usage and help texts.
 * Options are taken out in a single pass while the remaining arguments collect in order; their
 * number then decides whether corners were typed. Bad input goes to fail() with the usage text,
 * and the code after each such call relies on it not returning.
 */
#include "set/set_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/report.h"

std::string set_usage_text()
{
    return "ERROR - Usage:\n"
           "morvalen-set [--night] [--sheet N] [--nearest] [--background N | --no-outline] map.tif "
           "[lat0 lon0 lat1 lon1] folder/\n";
}

std::string set_help_text()
{
    // The three %u fields take the sheet limits and the default in the order of the arguments at
    // the end.
    return format_text(
        "Usage: morvalen-set [OPTION]... map.tif lat0 lon0 lat1 lon1 folder/\n"
        "  or:  morvalen-set [OPTION]... map.tif folder/\n"
        "Make a set of BSB/KAP charts from one palette TIFF map of any size: the map\n"
        "at its own detail cut into sheets, and overviews each half as detailed as the\n"
        "one before, down to one chart of the whole map, for plotters that quilt them.\n"
        "The corners are read as morvalen reads them, typed or from a GeoTIFF.\n"
        "\n"
        "  --sheet N       sheets of at most N pixels a side (%u to %u; %u)\n"
        "  --nearest       reduce the overviews by nearest neighbour rather than\n"
        "                  keeping each block's darkest colour\n"
        "  --background N  palette entry N is outside the map: each chart's PLY/\n"
        "                  outline leaves it out (entry 0 where the map has it)\n"
        "  --no-outline    each chart's PLY/ is its four corners\n"
        "  --night         also write dusk and night palettes (DSK/, NGT/)\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "Messages go to standard error. Exit status: 0 when every chart is\n"
        "complete, 1 on any failure. The manual page, man morvalen-set, has the\n"
        "details.\n",
        smallest_sheet, largest_sheet, default_sheet);
}

namespace {

// A whole number from `from` to `to`, or the usage text.
long parse_whole(const char* text, long from, long to)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text must be a number to its last character: "512x" stops at the x and is refused. A number
    // too large for long comes back as the largest long, so for a range such as 0 to 255 the upper
    // bound catches it.
    if (*text == '\0' || *end != '\0' || value < from || value > to)
        fail(set_usage_text());
    return value;
}

} // namespace

SetCommandLine read_set_command_line(int argc, const char* const* argv)
{
    // Recognised only as the sole argument; beside others, these words fall through to the
    // positional ones.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        const std::string text =
            std::strcmp(argv[1], "--help") == 0 ? set_help_text() : version_text("morvalen-set");
        std::fputs(text.c_str(), stdout);
        // Flushing before the exit lets a failed write, such as to a full disk, show in the exit
        // status.
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }

    SetCommandLine line;
    bool backgroundgiven = false;
    // Whatever is not a known option lands here, so a negative coordinate such as -33.5 needs no
    // special treatment.
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool valued = std::strcmp(a, "--sheet") == 0 || std::strcmp(a, "--background") == 0;
        // Checked before the value is read, because ++i below would otherwise step past the last
        // argument.
        if (valued && i + 1 == argc)
            fail(set_usage_text());
        if (std::strcmp(a, "--night") == 0)
            line.night = true;
        else if (std::strcmp(a, "--nearest") == 0)
            line.reduction = Reduction::nearest;
        else if (std::strcmp(a, "--no-outline") == 0)
            line.outline = false;
        else if (std::strcmp(a, "--sheet") == 0)
            line.sheet = static_cast<uint32_t>(parse_whole(argv[++i], smallest_sheet, largest_sheet));
        else if (std::strcmp(a, "--background") == 0) {
            line.background = static_cast<int>(parse_whole(argv[++i], 0, 255));
            // Records that the option was typed, whatever its value, for the conflict with
            // --no-outline. That test waits until the loop is over, so the order of the two
            // options does not matter.
            backgroundgiven = true;
        } else
            positional.push_back(a);
    }
    // Two positional arguments are map and folder; six have the four corner coordinates between
    // them.
    if ((positional.size() != 2 && positional.size() != 6) || (backgroundgiven && !line.outline))
        fail(set_usage_text());
    line.inputname = positional.front();
    line.folder = positional.back();
    if (line.inputname.empty() || line.folder.empty())
        fail(set_usage_text());
    if (positional.size() == 6) {
        const ParsedCoordinate lat0 = parse_coordinate(positional[1], 85);
        const ParsedCoordinate lon0 = parse_coordinate(positional[2], 180);
        const ParsedCoordinate lat1 = parse_coordinate(positional[3], 85);
        const ParsedCoordinate lon1 = parse_coordinate(positional[4], 180);
        // An empty coordinate is refused separately from an unacceptable one, so all four must
        // hold a value once six arguments are given.
        if (!lat0.acceptable || !lon0.acceptable || !lat1.acceptable || !lon1.acceptable || lat0.empty ||
            lon0.empty || lat1.empty || lon1.empty)
            fail(set_usage_text());
        line.corners = {lat0.value, lon0.value, lat1.value, lon1.value};
        line.cornersgiven = true;
    }
    return line;
}
