#include "geometry/chart_geometry.h"

#include <cmath>

#include "driver/report.h"
#include "geometry/mercator.h"

namespace {

// Rounds half away from zero; values beyond 32 bits saturate so that even an
// absurd plan has a well-defined size to report.
uint32_t round_size(double value)
{
    const double rounded = std::round(value);
    if (!(rounded >= 0))
        return 0;
    if (rounded >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(rounded);
}

} // namespace

bool stretch_fits(const PaletteImage& image, double dlon, double dy)
{
    if (dlon == 0 || dy == 0)
        return false;
    // How far the image's proportions are from the extent's, in percent.
    const double k = (image.widthin / dlon) / (image.heightin / dy);
    const double u = (1 - k) * 100;
    return u >= -stretch_tolerance_percent && u <= stretch_tolerance_percent;
}

ChartGeometry plan_output_size(const ChartCorners& corners, const PaletteImage& image)
{
    ChartGeometry geometry;
    geometry.dlon = std::fabs(radians(corners.lon1) - radians(corners.lon0));
    geometry.dy = std::fabs(mercator_y(corners.lat0) - mercator_y(corners.lat1));
    if (corners.lon0 > corners.lon1 && !stretch_fits(image, geometry.dlon, geometry.dy)) {
        // From lon0 east across 180 to lon1: Fiji's 177 to -177 is 6 degrees.
        const double east = radians(corners.lon1 + 360 - corners.lon0);
        if (stretch_fits(image, east, geometry.dy)) {
            geometry.dlon = east;
            geometry.eastward = true;
        }
    }
    const double widthin = image.widthin;
    const double heightin = image.heightin;
    if (geometry.dlon == 0 || geometry.dy == 0) {
        geometry.widthout = image.widthin;
        geometry.heightout = image.heightin;
        return geometry;
    }
    if (widthin * geometry.dy / geometry.dlon - heightin < 0)
        geometry.widthout = round_size(heightin * geometry.dlon / geometry.dy);
    else
        geometry.widthout = image.widthin;
    geometry.heightout = round_size(geometry.widthout * geometry.dy / geometry.dlon);
    return geometry;
}

void check_proportions(const PaletteImage& image, const ChartGeometry& geometry)
{
    if (!stretch_fits(image, geometry.dlon, geometry.dy)) {
        fail(format_text("ERROR - size of image is not correct\n"
                         "\tExtend widthin %u heightin %u to widthout %u heightout %u\n",
                         image.widthin, image.heightin, geometry.widthout, geometry.heightout));
    }
}

void check_stretch(const PaletteImage& image, const ChartGeometry& geometry)
{
    check_proportions(image, geometry);
    if (geometry.widthout > max_chart_size || geometry.heightout > max_chart_size) {
        fail(format_text("ERROR - Chart too large for BSB format (widthout=%u,heightout=%u > %u max.)\n",
                         geometry.widthout, geometry.heightout, max_chart_size));
    }
}

void measure_chart(const ChartCorners& corners, ChartGeometry& geometry)
{
    const double mid = (corners.lat0 + corners.lat1) * 0.5;
    // Eastwards across 180, lon1 is taken a turn further east; the haversine
    // gives the same distance either way for extents up to 180 degrees.
    const double lon1 = geometry.eastward ? corners.lon1 + 360 : corners.lon1;
    geometry.dx_nm = distance_nm(mid, corners.lon0, mid, lon1);
    geometry.dy_nm = distance_nm(corners.lat0, corners.lon0, corners.lat1, corners.lon0);
    geometry.dx_m = geometry.dx_nm * metres_per_nm / geometry.widthout;
    geometry.dy_m = geometry.dy_nm * metres_per_nm / geometry.heightout;
    geometry.scale = std::round(geometry.dy_m * scale_per_metre);
}
