// The command line: corner coordinates, input and output names, usage text.
#pragma once

#include <string>

#include "kap/chart_labels.h"

// Corners of the image in decimal degrees, exactly as given; never reordered.
struct ChartCorners {
    double lat0 = 0; // top-left corner of the first row
    double lon0 = 0;
    double lat1 = 0; // bottom-right corner of the last row
    double lon1 = 0;
};

struct CommandLine {
    ChartCorners corners;
    // False for `morvalen input.tif [output.kap]`: the corners are still to
    // be read from the input's georeferencing.
    bool cornersgiven = true;
    // Set once the input is read: its georeferencing gives corners of its
    // own, which are the chart's or which the corners typed were checked against.
    bool filecorners = false;
    // With corners typed: the warning the georeferencing gives about them (a
    // grid that is not usable, corners that are not the file's), printed after
    // the chart is made or after the message of a refusal.
    std::string georefwarning;
    // The same warning as it follows the message of a refusal.
    std::string georefnote;
    // That warning gives the command that reprojects the file.
    bool reprojectgiven = false;
    // The corner arguments (lat0, lon0, lat1, lon1) that were empty, taken as 0.
    bool emptycorner[4] = {false, false, false, false};
    std::string inputname;
    std::string outputname;
    // --night: dusk and night palettes after the day one.
    bool night = false;
    // --coverage: PLY/ as the outline of the pixels that are not palette
    // entry 0, the background of a reprojected map's empty wedges.
    bool coverage = false;
    // --strict: the warnings about the corners and the georeferencing end
    // the run as errors, before the chart is in place.
    bool strict = false;
    // --title, --number, --depth-units, --sounding-datum, as given.
    ChartLabels labels;
};

struct ParsedCoordinate {
    double value = 0;
    bool acceptable = false;
    bool empty = false; // an empty argument, acceptable as 0
};

extern const char* const morvalen_version;

// The usage text, byte for byte as printed.
std::string usage_text();

// What `morvalen --help` prints on standard output.
std::string help_text();

// Whether a coordinate lies within the command line's limits: finite, and
// truncated toward zero at most `bound` (85 for latitudes, 180 for longitudes).
bool coordinate_within(double value, int bound);

// Converts the whole of `text` to a double; acceptable when nothing is left
// over and the value truncated toward zero lies within [-bound, bound].
ParsedCoordinate parse_coordinate(const char* text, int bound);

// `name` with the extension of its last path component replaced by `ending`
// (as derive_output_name does with ".kap"): bay.tif, "-palette.tif" gives
// bay-palette.tif.
std::string replace_extension(const std::string& name, const std::string& ending);

// bay.tif -> bay.kap: the last '.' of the last path component, not its first
// character, starts the part replaced by ".kap"; a name without one gets
// ".kap" appended. Only '/' separates components ('\\' is part of a name).
std::string derive_output_name(const std::string& inputname);

// Reads argv: the input and its four corners with an optional output, or the
// input alone with an optional output. An argument beginning with "--" is an
// option wherever it stands (its value the next argument, or after '='),
// until an argument "--", after which every argument is a file name or a
// corner. An unknown option, or an option without its value, is refused with
// its name and the usage text; a count of arguments that fits neither form,
// or a corner that is not acceptable, with the usage text and then a line
// naming what was read and what is expected. --help or --version prints the
// help or the version on standard output and ends the run.
CommandLine read_command_line(int argc, const char* const* argv);
