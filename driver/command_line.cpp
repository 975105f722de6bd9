#include "driver/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/report.h"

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

std::string derive_output_name(const std::string& inputname)
{
    // Only the file's own name is searched: a '.' in a folder name must not
    // send the chart to another folder. The name's first character is never
    // the extension's dot (a hidden file such as .chart has none).
    const size_t slash = inputname.rfind('/');
    const size_t first = slash == std::string::npos ? 0 : slash + 1;
    for (size_t i = inputname.size(); i-- > first + 1;) {
        if (inputname[i] == '.')
            return inputname.substr(0, i) + ".kap";
    }
    return inputname + ".kap";
}

CommandLine read_command_line(int argc, const char* const* argv)
{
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
