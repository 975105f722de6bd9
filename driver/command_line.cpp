#include "driver/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/report.h"
#include "platform/paths.h"

const char* const morvalen_version = "0.1b";

std::string usage_text()
{
    return std::string("ERROR - Usage:\nmorvalen input.tif lat0 lon0 lat1 lon1 [output.kap]\n") +
           format_text("\tVersion %s by Ulvo\n", morvalen_version) +
           "\tlat0 lon0 is a left,top point\n"
           "\tlat1 lon1 is a right,bottom point\n"
           "\tlat to be beetwen -85 and +85 degree\n"
           "\tlon to be beetwen -180 and +180 degree\n";
}

std::string help_text()
{
    return "Usage: morvalen [--night] input.tif lat0 lon0 lat1 lon1 [output.kap]\n"
           "  or:  morvalen [--night] input.tif [output.kap]\n"
           "Convert a palette TIFF map into a BSB/KAP raster nautical chart.\n"
           "\n"
           "The first form takes the corners of the image in decimal degrees: lat0 lon0\n"
           "its top-left corner, lat1 lon1 its bottom-right corner, latitudes from -85\n"
           "to 85 and longitudes from -180 to 180, south and west negative. The second\n"
           "reads them from a GeoTIFF on a Mercator grid on WGS 84 (EPSG:3395, EPSG:3857\n"
           "or a Mercator of its own). Without output.kap the chart is written beside\n"
           "the input and named after it: bay.tif gives bay.kap.\n"
           "\n"
           "  --night    also write dusk and night palettes (DSK/, NGT/) for plotters'\n"
           "             night modes\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "The input is a palette TIFF of at most 128 colours; morvalen-palette makes\n"
           "one from any image and keeps its GeoTIFF tags. Messages go to standard\n"
           "error. Exit status: 0 when the chart is complete, 1 on any failure.\n"
           "The manual page, man morvalen, has the details and every message.\n";
}

bool coordinate_within(double value, int bound)
{
    if (!std::isfinite(value))
        return false;
    const double whole = std::trunc(value);
    if (whole > 2147483647.0 || whole < -2147483648.0)
        return false;
    return std::fabs(whole) <= bound;
}

ParsedCoordinate parse_coordinate(const char* text, int bound)
{
    ParsedCoordinate result;
    char* end = nullptr;
    result.value = std::strtod(text, &end);
    result.acceptable = *end == '\0' && coordinate_within(result.value, bound);
    result.empty = *text == '\0';
    return result;
}

std::string replace_extension(const std::string& name, const std::string& ending)
{
    // Only the file's own name is searched: a '.' in a folder name must not
    // send the file to another folder. The name's first character is never
    // the extension's dot (a hidden file such as .chart has none).
    const size_t first = last_component(name);
    for (size_t i = name.size(); i-- > first + 1;) {
        if (name[i] == '.')
            return name.substr(0, i) + ending;
    }
    return name + ending;
}

std::string derive_output_name(const std::string& inputname) { return replace_extension(inputname, ".kap"); }

CommandLine read_command_line(int argc, const char* const* argv)
{
    // Alone on the command line only: with more, they are file names.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        const std::string text =
            std::strcmp(argv[1], "--help") == 0 ? help_text() : version_text("morvalen");
        std::fputs(text.c_str(), stdout);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }

    // Options are taken out first; the arguments left are read by position.
    std::vector<const char*> positional;
    bool night = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--night") == 0)
            night = true;
        else
            positional.push_back(argv[i]);
    }
    argc = static_cast<int>(positional.size());
    argv = positional.data();

    if (argc == 2 || argc == 3) {
        CommandLine line;
        line.cornersgiven = false;
        line.night = night;
        line.inputname = argv[1];
        line.outputname = argc == 3 ? std::string(argv[2]) : derive_output_name(line.inputname);
        return line;
    }
    if (argc != 6 && argc != 7)
        fail(usage_text());

    const ParsedCoordinate lat0 = parse_coordinate(argv[2], 85);
    const ParsedCoordinate lon0 = parse_coordinate(argv[3], 180);
    const ParsedCoordinate lat1 = parse_coordinate(argv[4], 85);
    const ParsedCoordinate lon1 = parse_coordinate(argv[5], 180);
    if (!lat0.acceptable || !lon0.acceptable || !lat1.acceptable || !lon1.acceptable)
        fail(usage_text());

    CommandLine line;
    line.corners = {lat0.value, lon0.value, lat1.value, lon1.value};
    const ParsedCoordinate* parsed[4] = {&lat0, &lon0, &lat1, &lon1};
    for (int i = 0; i < 4; ++i)
        line.emptycorner[i] = parsed[i]->empty;
    line.night = night;
    line.inputname = argv[1];
    line.outputname = argc == 7 ? std::string(argv[6]) : derive_output_name(line.inputname);
    return line;
}
