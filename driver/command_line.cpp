/*
 * Turns the argument vector into a CommandLine. Arguments are first sorted into options, which a
 * table applies to the result as they are met, and positional ones, whose count then decides
 * whether corners were typed or are left to be found elsewhere. Typed corners are parsed and
 * tested together, so one message can list all their faults. --help and --version end the program
 * during the sorting, before later arguments are looked at.
 */
#include "driver/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/coordinate_faults.h"
#include "driver/report.h"
#include "platform/paths.h"

const char* const morvalen_version = "0.1b";

// Returned rather than printed, so that callers can place it after an option's fault or before the
// list of faulty corners.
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
    return "Usage: morvalen [OPTION]... input.tif lat0 lon0 lat1 lon1 [output.kap]\n"
           "  or:  morvalen [OPTION]... input.tif [output.kap]\n"
           "Convert a palette TIFF map into a BSB/KAP raster nautical chart.\n"
           "\n"
           "The first form takes the corners of the image in decimal degrees: lat0 lon0\n"
           "its top-left corner, lat1 lon1 its bottom-right corner, latitudes from -85\n"
           "to 85 and longitudes from -180 to 180, south and west negative. The second\n"
           "reads them from a GeoTIFF on a Mercator grid on WGS 84 (EPSG:3395, EPSG:3857\n"
           "or a Mercator of its own). Without output.kap the chart is written beside\n"
           "the input and named after it: bay.tif gives bay.kap.\n"
           "\n"
           "  --title TEXT           the chart's title (BSB/NA), in place of\n"
           "                         KAP <name> AT <date>\n"
           "  --number TEXT          the chart's number (NU), in place of UNKNOWN\n"
           "  --depth-units UNITS    metres, feet or fathoms (UN), in place of metres\n"
           "  --sounding-datum TEXT  the datum of its soundings (SD), in place of\n"
           "                         LOWEST LOW WATER\n"
           "  --night                also write dusk and night palettes (DSK/, NGT/) for\n"
           "                         plotters' night modes\n"
           "  --strict               end the run with an error, and write no chart, on any\n"
           "                         warning about the corners or the georeferencing\n"
           "  --coverage             the chart's border (PLY/) the outline of its pixels\n"
           "                         that are not palette entry 0 (empty wedges)\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "\n"
           "Options may stand anywhere, with their values after a blank or '='; after\n"
           "--, every argument is a file name or a corner (a file named --x is also\n"
           "given as ./--x).\n"
           "\n"
           "The input is a palette TIFF of at most 128 colours; morvalen-palette makes\n"
           "one from any image and keeps its GeoTIFF tags. Messages go to standard\n"
           "error. Exit status: 0 when the chart is complete, 1 on any failure.\n"
           "The manual page, man morvalen, has the details and every message.\n";
}

bool coordinate_within(double value, int bound)
{
    // strtod also reads the words inf and nan, so such values do arrive here.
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
    // strtod reads hexadecimal too (0x26 as 38, 0x1p5 as 32): not degrees.
    const bool hexadecimal = std::strchr(text, 'x') != nullptr || std::strchr(text, 'X') != nullptr;
    // The whole text must be consumed: "60N" stops at the N and is refused. An empty text does
    // pass, as 0, because end then points at its terminator.
    result.acceptable = *end == '\0' && !hexadecimal && coordinate_within(result.value, bound);
    // Lets the caller tell an empty argument from a typed 0, since both give an acceptable 0.
    result.empty = *text == '\0';
    return result;
}

std::string replace_extension(const std::string& name, const std::string& ending)
{
    // Only the file's own name is searched: a '.' in a folder name must not
    // send the file to another folder. The name's first character is never
    // the extension's dot (a hidden file such as .chart has none).
    const size_t first = last_component(name);
    // The test sees i before it is decremented, so the body runs from the last character down to
    // first + 1, and an empty name never enters it. Searching from the end replaces the last
    // extension alone: bay.v2.tif with .kap gives bay.v2.kap.
    for (size_t i = name.size(); i-- > first + 1;) {
        if (name[i] == '.')
            return name.substr(0, i) + ending;
    }
    return name + ending;
}

std::string derive_output_name(const std::string& inputname) { return replace_extension(inputname, ".kap"); }

namespace {

[[noreturn]] void print_and_exit(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    // Output to stdout may sit in a buffer until the flush, so a full disk or closed pipe can show
    // only here; the exit status then becomes 1.
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

// The match is exact, case included: "Feet" is refused. Both spellings of metres are written as
// METERS.
void set_depth_units(CommandLine& line, const std::string& value)
{
    struct Unit {
        const char* typed;
        const char* written;
    };
    static const Unit units[] = {{"metres", "METERS"}, {"meters", "METERS"}, {"feet", "FEET"}, {"fathoms", "FATHOMS"}};
    for (const Unit& unit : units) {
        if (value == unit.typed) {
            line.labels.depthunits = unit.written;
            return;
        }
    }
    fail(format_text("ERROR - option --depth-units \"%s\": write metres, feet or fathoms\n", value.c_str()) +
         usage_text());
}

// An option: its name, what its value is (null for an option that takes
// none) and what it does to the command line.
struct OptionSpec {
    const char* name;
    // Also the placeholder shown in the message when the value is missing.
    const char* value;
    void (*apply)(CommandLine& line, const std::string& value);
};

// Names are matched whole, so abbreviations are not accepted. A new option needs a row here and
// its own lines in help_text, which is not built from this table. The lambdas must capture
// nothing, or they would not convert to the plain function pointer.
const OptionSpec option_specs[] = {
    {"--night", nullptr, [](CommandLine& line, const std::string&) { line.night = true; }},
    {"--strict", nullptr, [](CommandLine& line, const std::string&) { line.strict = true; }},
    {"--coverage", nullptr, [](CommandLine& line, const std::string&) { line.coverage = true; }},
    {"--title", "TEXT", [](CommandLine& line, const std::string& v) { line.labels.title = v; }},
    {"--number", "TEXT", [](CommandLine& line, const std::string& v) { line.labels.number = v; }},
    {"--depth-units", "metres|feet|fathoms", set_depth_units},
    {"--sounding-datum", "TEXT", [](CommandLine& line, const std::string& v) { line.labels.soundingdatum = v; }},
    {"--help", nullptr, [](CommandLine&, const std::string&) { print_and_exit(help_text()); }},
    {"--version", nullptr, [](CommandLine&, const std::string&) { print_and_exit(version_text("morvalen")); }},
};

// Takes the option argv[i] ("--name" or "--name=value"), and its value from
// argv[i + 1] when it needs one and has no '='; returns the index of the
// last argument used.
int take_option(CommandLine& line, int argc, const char* const* argv, int i)
{
    const std::string argument = argv[i];
    // The first '=' splits the argument, so a value may hold others: --title=A=B gives the title
    // A=B. Without one, equals is npos and the name is the whole argument.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    for (const OptionSpec& spec : option_specs) {
        if (name != spec.name)
            continue;
        if (spec.value == nullptr) {
            if (equals != std::string::npos)
                fail(format_text("ERROR - option %s takes no value\n", spec.name) + usage_text());
            spec.apply(line, std::string());
            return i;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: --title --night sets the title to
            // "--night". Advancing i makes the caller's loop step over the value.
            value = argv[++i];
        }
        // Three cases meet here: nothing after '=', an empty next argument, and an option that
        // ends the command line.
        if (value.empty())
            fail(format_text("ERROR - option %s needs a value: %s %s\n", spec.name, spec.name, spec.value) +
                 usage_text());
        spec.apply(line, value);
        return i;
    }
    // No return follows, so this function relies on fail not coming back.
    fail("ERROR - unknown option " + name + "\n" + usage_text());
}

// The line after the usage text for a count of arguments that fits neither form.
std::string argument_count_fault(const std::vector<std::string>& positional)
{
    std::string read;
    // Quotes show where each argument began and ended, which reveals a file name the shell split
    // at a blank.
    for (const std::string& argument : positional)
        read += (read.empty() ? "\"" : " \"") + argument + "\"";
    const std::string count = positional.empty()          ? std::string("no arguments")
                              : positional.size() == 1 ? std::string("1 argument")
                                                       : std::to_string(positional.size()) + " arguments";
    return "\tRead " + count + (read.empty() ? "" : " (" + read + ")") +
           ": give input.tif and its corners lat0 lon0 lat1 lon1, or input.tif alone, either with output.kap or "
           "without\n";
}

} // namespace

CommandLine read_command_line(int argc, const char* const* argv)
{
    CommandLine line;
    std::vector<std::string> positional;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        // Just the first "--" is dropped; a later one is positional. Options need two dashes, so a
        // negative corner such as -33.5 is positional too.
        if (options && std::strcmp(argv[i], "--") == 0)
            options = false;
        else if (options && std::strncmp(argv[i], "--", 2) == 0)
            i = take_option(line, argc, argv, i);
        else
            positional.push_back(argv[i]);
    }

    const size_t count = positional.size();
    // The corners are left untouched in this form; cornersgiven tells the caller not to use them.
    if (count == 1 || count == 2) {
        line.cornersgiven = false;
        line.inputname = positional[0];
        line.outputname = count == 2 ? positional[1] : derive_output_name(line.inputname);
        return line;
    }
    if (count != 5 && count != 6)
        fail(usage_text() + argument_count_fault(positional));

    static const char* const names[4] = {"lat0", "lon0", "lat1", "lon1"};
    double values[4] = {0, 0, 0, 0};
    std::string faults;
    for (int i = 0; i < 4; ++i) {
        const std::string& text = positional[static_cast<size_t>(i) + 1];
        // Even indexes are latitudes and odd ones longitudes; the + 1 above skips the input name.
        const int bound = i % 2 == 0 ? 85 : 180;
        const ParsedCoordinate parsed = parse_coordinate(text.c_str(), bound);
        values[i] = parsed.value;
        line.emptycorner[i] = parsed.empty;
        if (!parsed.acceptable)
            faults += format_text("\t%s \"%s\": %s\n", names[i], text.c_str(), coordinate_fault(text, bound).c_str());
    }
    // Visits the pairs lat0 lon0 and lat1 lon1. A suspected swap ends the run even when both
    // numbers are within bounds, and the message prints the two texts in exchanged order, ready to
    // retype.
    for (int i = 0; i < 4; i += 2) {
        const std::string& lat = positional[static_cast<size_t>(i) + 1];
        const std::string& lon = positional[static_cast<size_t>(i) + 2];
        if (looks_swapped(lat, lon))
            faults += format_text("\t%s and %s swapped? Latitude first: %s %s\n", names[i], names[i + 1],
                                  lon.c_str(), lat.c_str());
    }
    if (!faults.empty())
        fail(usage_text() + faults);

    // Reached only when no fault was recorded, in the order the corners were typed.
    line.corners = {values[0], values[1], values[2], values[3]};
    line.inputname = positional[0];
    line.outputname = count == 6 ? positional[5] : derive_output_name(line.inputname);
    return line;
}
