/*
 * Deletes scratch folders, lists and reads files, and builds the message text that tests compare
 * with what the program prints. args_for works out corners for a wanted raster shape, and
 * run_morvalen hands such a command line to run_program, which returns the exit status and both
 * output streams. without_stretch_warning can then strip a leading warning from the error text
 * before it is compared. The build define MORVALEN_PALETTE_REPROJECTS picks the wording of the
 * hints, so the text a test expects depends on it.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "geometry/mercator.h"

#ifndef MORVALEN_EXE
#error "MORVALEN_EXE must name the executable under test"
#endif

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps remove_all from throwing out of a destructor. An empty dir
    // means the constructor made no folder, so there is nothing to remove.
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

std::vector<std::string> ScratchDir::listing() const
{
    return folder_listing(dir);
}

std::vector<std::string> folder_listing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened sets error and gives the end iterator, so the loop is skipped
    // and the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the whole list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

const std::string usage =
    "ERROR - Usage:\nmorvalen input.tif lat0 lon0 lat1 lon1 [output.kap]\n"
    "\tVersion 0.1b by Ulvo\n"
    "\tlat0 lon0 is a left,top point\n"
    "\tlat1 lon1 is a right,bottom point\n"
    "\tlat to be beetwen -85 and +85 degree\n"
    "\tlon to be beetwen -180 and +180 degree\n";

const std::string hint =
    "\tTry max 128 colors.\n\tE.g. ImageMagick or graphicsmagick\n\tgm convert filein -colors 128 fileout\n\n";

namespace {

// The first words of the stretch warning, for input "in.tif".
const std::string stretch_warning = "WARNING - The corners given make the chart of Tiff file \"in.tif\" ";

// The morvalen-palette command that the messages give for input `name`.
std::string palette_command(const std::string& name)
{
    // "in.tif" gives 'in-palette.tif'. Without a dot rfind returns npos, and substr then keeps the
    // whole name.
    return "morvalen-palette '" + name + "' '" + name.substr(0, name.rfind('.')) + "-palette.tif'\n";
}

} // namespace

bool stretch_warned(const std::string& err) { return err.compare(0, stretch_warning.size(), stretch_warning) == 0; }

std::string without_stretch_warning(const std::string& err)
{
    if (!stretch_warned(err))
        return err;
    // The warning is its first line plus the tab-indented lines right after it: "WARNING -
    // ...\n\tmore\nERROR\n" leaves "ERROR\n".
    size_t end = err.find('\n');
    while (end != std::string::npos && end + 1 < err.size() && err[end + 1] == '\t')
        end = err.find('\n', end + 1);
    return end == std::string::npos ? std::string() : err.substr(end + 1);
}

std::string colour_zero_lines(const std::string& name)
{
    return "WARNING - Tiff file \"" + name + "\" has pixels of palette entry 0: GDAL and QGIS show them in entry "
           "1's colour\n\tmorvalen-palette leaves entry 0 free: " + palette_command(name);
}

std::string colour_zero_lines(const std::string& name, const std::vector<uint8_t>& pixels)
{
    return std::find(pixels.begin(), pixels.end(), 0) != pixels.end() ? colour_zero_lines(name) : std::string();
}

std::string then_chart(const std::string& made)
{
#ifdef MORVALEN_PALETTE_REPROJECTS
    return " && morvalen " + made;
#else
    (void)made;
    return std::string();
#endif
}

std::string warp_hint(const std::string& lead, const std::string& gdalwarp)
{
#ifdef MORVALEN_PALETTE_REPROJECTS
    (void)gdalwarp;
    return "\t" + lead + "morvalen-palette 'in.tif' 'in-mercator.tif' && morvalen 'in-mercator.tif'\n";
#else
    return "\t" + lead + gdalwarp + "\n";
#endif
}

const std::string palette_route = "\tOr keep its georeferencing: " + palette_command("in.tif");

std::vector<std::string> args_for(const std::string& input, double ratio)
{
    // The latitudes are fixed at 1 and 0, so the height is fixed and only the longitude span sets
    // the shape: doubling ratio halves the span.
    const double lonspan = mercator_y(1) / ratio * 180 / pi;
    char lon1[64];
    // 17 significant digits bring a double back unchanged when the program parses it.
    std::snprintf(lon1, sizeof lon1, "%.17g", lonspan);
    return {input, "1", "0", "0", lon1};
}

RunResult run_morvalen(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(MORVALEN_EXE, args, cwd);
}
