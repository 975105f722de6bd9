/*
 * Composes the warnings about corners that can be used but give a doubtful chart: turned or
 * mirrored, out of proportion, too small, a strip round the world, or typed in the wrong order.
 * The functions only return text, empty when there is nothing to say, so results can be joined and
 * tested with empty(). A warning opens with "WARNING - " and its advice lines with a tab, the
 * layout strict_refusal depends on. convert runs measure_chart on the geometry before passing it
 * to corner_warnings; swapped_corners_warning is used apart from it, in the note for a refusal.
 */
#include "driver/corner_warnings.h"

#include <cmath>
#include <utility>

#include "driver/report.h"
#include "geometry/mercator.h"
#include "input/georef.h"

namespace {

std::string orientation_warnings(const char* file, const ChartCorners& c, const ChartGeometry& geometry)
{
    const bool upsidedown = c.lat0 < c.lat1;
    // Across the 180th meridian lon0 is rightly the larger number (177 to -177), so an eastward
    // chart is not mirrored.
    const bool mirrored = c.lon0 > c.lon1 && !geometry.eastward;
    if (!upsidedown && !mirrored)
        return std::string();
    std::string text;
    // Only the pairs at fault are exchanged, and both can be: corners 10 20 40 5 come out as 40 5
    // 10 20.
    ChartCorners northup = c;
    if (upsidedown) {
        text += format_text("WARNING - The corners given turn Tiff file \"%s\" upside down: its top edge "
                            "(lat0 %.10g) lies south of its bottom edge (lat1 %.10g)\n",
                            file, c.lat0, c.lat1);
        std::swap(northup.lat0, northup.lat1);
    }
    if (mirrored) {
        text += format_text("WARNING - The corners given mirror Tiff file \"%s\" east to west: its left edge "
                            "(lon0 %.10g) lies east of its right edge (lon1 %.10g)\n",
                            file, c.lon0, c.lon1);
        std::swap(northup.lon0, northup.lon1);
    }
    return text + "\tFor a north-up image, its corners in the order to type them: " + corner_text(northup) + "\n";
}

// The commands that put an image on a latitude/longitude grid of corners
// `c` on World Mercator, as many pixels across and as many down as Mercator
// has for them: its last file carries its corners.
std::string latlon_warp_command(const std::string& name, const ChartCorners& c, const ChartGeometry& geometry,
                                unsigned width)
{
    // Across 180 degrees, the east edge past 180.
    const double east = geometry.eastward && c.lon1 < c.lon0 ? c.lon1 + 360 : c.lon1;
    // The intermediate file is written by the first command and read by the second, so both must
    // use this same quoted name.
    const std::string grid = shell_file_name(replace_extension(name, "-lonlat.tif"));
    // The extent given to -te must run from low to high, while -a_ullr takes the corners as typed,
    // so that an image lying upside down or mirrored is described as it is and the warp turns it
    // north-up.
    const double south = std::fmin(c.lat0, c.lat1);
    const double north = std::fmax(c.lat0, c.lat1);
    // Nearest-neighbour resampling keeps palette indices intact, as averaging them would give
    // unrelated colours. -te_srs is needed because the extent is in degrees while the target grid
    // is in metres. The height follows from the width: 1000 pixels across with dy half of dlon
    // gives 500 rows, and never fewer than 1.
    return format_text("gdal_translate -a_srs EPSG:4326 -a_ullr %.10g %.10g %.10g %.10g ", c.lon0, c.lat0, east,
                       c.lat1) +
           shell_file_name(name) + " " + grid +
           format_text(" && gdalwarp -overwrite -t_srs EPSG:3395 -r near -te_srs EPSG:4326 -te %.10g %.10g %.10g "
                       "%.10g -ts %u %.0f ",
                       std::fmin(c.lon0, east), south, std::fmax(c.lon0, east), north, width,
                       std::fmax(1, std::round(width * geometry.dy / geometry.dlon))) +
           grid + " " + shell_file_name(replace_extension(name, "-mercator.tif"));
}

// Compares the image's proportions with those of the corners on Mercator. For an image of 1000 x
// 800 and corners with dlon equal to dy, the height needed is 1000, so the chart is 200 pixels, or
// 25 %, taller than the image.
std::string stretch_warning(const char* file, const ChartCorners& c, const PaletteImage& image,
                            const ChartGeometry& geometry, bool reprojectgiven)
{
    // As doubles, so that the divisions are not cut to whole numbers and the differences cannot
    // wrap below zero.
    const double widthin = image.widthin;
    const double heightin = image.heightin;
    // What the corners need, the other dimension kept: as plan_output_size
    // chooses, the width grows when the image is taller than the corners.
    const double width = heightin * geometry.dlon / geometry.dy;
    const double height = widthin * geometry.dy / geometry.dlon;
    // Whichever dimension falls short is the one that grows, so excess is not negative for
    // positive sizes.
    const bool wider = height < heightin;
    const double excess = wider ? width - widthin : height - heightin;
    const double percent = 100 * excess / (wider ? widthin : heightin);
    // Both limits must be passed, so a few pixels on a tiny image or a slight percentage on a
    // large one say nothing. Written as a negation so that a NaN also ends here.
    if (!(percent > stretch_said_percent && excess > stretch_said_pixels))
        return std::string();
    std::string text = format_text("WARNING - The corners given make the chart of Tiff file \"%s\" %.1f %% %s "
                                   "than the image: they fit an image of %u x %u pixels, not %u x %u\n",
                                   file, percent, wider ? "wider" : "taller", geometry.widthout,
                                   geometry.heightout, image.widthin, image.heightin);

    // An image whose rows are evenly spaced in latitude needs reprojecting:
    // other corners would only move the error about.
    const double degreesacross = geometry.dlon * 180 / pi;
    // The rows the image would have if a degree of latitude took as many pixels as a degree of
    // longitude: 1000 pixels over 10 degrees, with 5 degrees down, make 500.
    const double gridheight = widthin * std::fabs(c.lat0 - c.lat1) / degreesacross;
    // The tolerance is at least one pixel, so that rounding in a small image does not hide the
    // match.
    if (std::fabs(gridheight - heightin) <= std::fmax(1, heightin * latlon_grid_percent / 100)) {
        text += "\tIts proportions are those of a latitude/longitude grid of these corners, not of Mercator: "
                "reproject it first";
        // With reprojectgiven the georeferencing warning, which convert prints ahead of this one,
        // already holds the command.
        if (!reprojectgiven)
            return text + ": " + latlon_warp_command(file, c, geometry, image.widthin) + "\n";
        return text + ", as said above\n";
    }

    // The image as it is fits the corners with lon1, or lat1, moved.
    std::string fits;
    // Keeps the scale found down the image and applies it across: a dy of 0.1 for an image twice
    // as wide as tall gives 0.2 radians, about 11.46 degrees. The direction from lon0 is kept, so
    // a mirrored image stays mirrored.
    ChartCorners east = c;
    const double across = geometry.dy * widthin / heightin * 180 / pi;
    east.lon1 = c.lon0 + (geometry.eastward || c.lon1 > c.lon0 ? across : -across);
    // An east edge past the 180th meridian comes back into range: 177 + 6 = 183 becomes -177.
    if (east.lon1 > 180)
        east.lon1 -= 360;
    // A mirrored image can still run below -180, and such a corner is not offered.
    if (east.lon1 >= -180 && east.lon1 <= 180)
        fits = corner_text(east) + " (lon1 moved)";
    ChartCorners south = c;
    const double down = geometry.dlon * heightin / widthin;
    // The step is made on the Mercator ordinate, where the rows are evenly spaced, and only then
    // turned into a latitude; adding degrees would miss the fit.
    south.lat1 = mercator_latitude(mercator_y(c.lat0) + (c.lat0 > c.lat1 ? -down : down));
    if (coordinate_within(south.lat1, 85))
        fits += (fits.empty() ? "" : " or ") + corner_text(south) + " (lat1 moved)";
    // Either suggestion may have dropped out above; with neither left, the warning stands without
    // advice.
    if (!fits.empty())
        text += "\tThe image as it is fits the corners " + fits + "\n";
    return text;
}

std::string size_warning(const CommandLine& line, const ChartGeometry& geometry)
{
    // Along the middle parallel: the chart's own width (dx_nm) is the
    // great-circle distance between its sides, nothing for a chart a whole
    // turn wide.
    const double mid = (line.corners.lat0 + line.corners.lat1) * 0.5 * pi / 180;
    // Half of nm_per_radian_doubled is the nautical miles in one radian, and the cosine narrows
    // them with latitude: at 60 degrees the width is half that at the equator.
    const double across = geometry.dlon * std::cos(mid) * nm_per_radian_doubled * 0.5 * metres_per_nm;
    const double down = geometry.dy_nm * metres_per_nm;
    // Falling short in any one of width, height or scale is enough for the warning.
    if (across >= smallest_side_m && down >= smallest_side_m && geometry.scale >= smallest_scale)
        return std::string();
    const char* file = line.inputname.c_str();
    std::string text = format_text("WARNING - The chart of Tiff file \"%s\" is %.1f m by %.1f m, at a scale of "
                                   "1:%.0f: charts are at least %.0f m a side and 1:%.0f\n",
                                   file, across, down, geometry.scale, smallest_side_m, smallest_scale);
    // Said only for corners taken from the file, since someone who typed them already knows where
    // to change them.
    if (!line.cornersgiven) {
        text += format_text("\tIts georeferencing puts its corners at %s: give the corners it should have: "
                            "morvalen %s lat0 lon0 lat1 lon1\n",
                            corner_text(line.corners).c_str(), shell_file_name(line.inputname).c_str());
    }
    return text;
}

// A chart more than half a turn wide and at least strip_ratio times as wide
// as tall: what a map across the 180th meridian warped the long way round
// becomes.
std::string strip_warning(const CommandLine& line, const ChartGeometry& geometry)
{
    // dlon is in radians, so pi is half a turn. The height is made a double first, so that the
    // product cannot overflow as an integer.
    if (!(geometry.dlon > pi) || geometry.widthout < strip_ratio * double(geometry.heightout))
        return std::string();
    const ChartCorners& c = line.corners;
    return format_text("WARNING - The chart of Tiff file \"%s\" is %.1f degrees wide and %.1f degrees tall: a strip "
                       "round the world, as a map across the 180th meridian warped the long way round becomes\n",
                       line.inputname.c_str(), geometry.dlon * 180 / pi, std::fabs(c.lat0 - c.lat1)) +
           "\tA chart across 180 degrees runs east from lon0 to lon1, lon0 east of lon1 in numbers (177 -177); "
           "gdalwarp keeps such a map in one piece with -te_srs EPSG:4326 -te WEST SOUTH EAST NORTH, WEST east of "
           "EAST\n";
}

} // namespace

std::string empty_corner_warnings(const CommandLine& line)
{
    // In the order of emptycorner, which is that of the arguments.
    static const char* const names[4] = {"lat0", "lon0", "lat1", "lon1"};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (line.emptycorner[i])
            text += format_text("WARNING - The corner %s given for Tiff file \"%s\" is an empty argument, "
                                "taken as 0\n",
                                names[i], line.inputname.c_str());
    }
    return text;
}

std::string swapped_corners_warning(const CommandLine& line, const PaletteImage& image)
{
    const ChartCorners& c = line.corners;
    // The fields run lat0, lon0, lat1, lon1, so each typed longitude lands in a latitude's place
    // and the reverse.
    const ChartCorners swapped = {c.lon0, c.lat0, c.lon1, c.lat1};
    // Corners that came from the file, or could be checked against it, are not suspected, and
    // longitudes beyond the latitude limit could not have been meant as latitudes.
    if (!line.cornersgiven || line.filecorners || !coordinate_within(swapped.lat0, 85) ||
        !coordinate_within(swapped.lat1, 85))
        return std::string();
    // Planned afresh, because the geometry convert holds belongs to the corners as typed.
    const ChartGeometry geometry = plan_output_size(swapped, image);
    // Pixels per radian across over pixels per radian down, 1 for a perfect fit: 1000 pixels over
    // 0.2 and 500 over 0.1 are both 5000. A NaN fails the test below and gives no warning.
    const double k = (image.widthin / geometry.dlon) / (image.heightin / geometry.dy);
    if (!(std::fabs(1 - k) * 100 <= stretch_warning_percent))
        return std::string();
    return format_text("WARNING - The corners given fit Tiff file \"%s\" with each latitude and longitude swapped: "
                       "%s\n",
                       line.inputname.c_str(), corner_text(swapped).c_str());
}

std::string corner_warnings(const CommandLine& line, const PaletteImage& image, const ChartGeometry& geometry)
{
    const char* file = line.inputname.c_str();
    std::string text = empty_corner_warnings(line);
    // Orientation and proportions are judged only for typed corners with nothing in the file to
    // compare; where the file has its own, settle_corners has used them or checked the typed ones
    // against them.
    if (line.cornersgiven && !line.filecorners) {
        text += orientation_warnings(file, line.corners, geometry);
        text += stretch_warning(file, line.corners, image, geometry, line.reprojectgiven);
    }
    return text + size_warning(line, geometry) + strip_warning(line, geometry);
}

// Changes only the lines that open with the warning prefix; tabbed advice passes through, so
// "WARNING - a" followed by a tabbed line becomes "ERROR - a" with that line unchanged.
std::string strict_refusal(const std::string& warnings)
{
    const std::string lead = "WARNING - ";
    std::string text;
    size_t start = 0;
    while (start < warnings.size()) {
        size_t end = warnings.find('\n', start);
        // end goes past the newline, so each line keeps its own and the loop always advances; a
        // last line without one runs to the end of the text.
        end = end == std::string::npos ? warnings.size() : end + 1;
        const std::string line = warnings.substr(start, end - start);
        text += line.compare(0, lead.size(), lead) == 0 ? "ERROR - " + line.substr(lead.size()) : line;
        start = end;
    }
    return text + "\tNo chart is written: --strict makes these warnings errors\n";
}
