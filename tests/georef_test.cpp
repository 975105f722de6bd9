// The georeferencing of GeoTIFF input: the Mercator inverse, what each kind
// of grid reads as, and whole runs with their exact messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <geotiffio.h>
#include <xtiffio.h>

#include "geometry/mercator.h"
#include "geotiff_fixture.h"
#include "input/georef.h"
#include "input/tiff_open.h"
#include "platform/folder.h"
#include "support.h"

namespace {

// Degrees times this are radians, which the isometric latitude functions take and their inverses
// return.
constexpr double degree = pi / 180;

// Metres of 48 N 5 W (top-left) and 47 N 4 W (bottom-right) on each grid,
// as PROJ 9 works them out.
struct GridCorners {
    // x0, y0 is the outer corner of the top-left pixel and x1, y1 that of the bottom-right one.
    // North is up, so y0 is greater than y1, and on_grid relies on that for a positive pixel
    // height.
    double x0, y0, x1, y1;
};
const GridCorners world_mercator = {-556597.453966368, 6075085.090057844, -445277.963173094, 5910809.619767123};
// The eastings are World Mercator's, but the northings come from a sphere and lie 31769.7 m higher
// at 48 N. Reading either grid with the other's formula would leave the longitudes right and the
// latitudes wrong.
const GridCorners web_mercator = {-556597.453966368, 6106854.834885074, -445277.963173094, 5942074.072431109};
// +proj=merc +lon_0=10 +k=0.9996 +x_0=500000 +y_0=1000000 +datum=WGS84
const GridCorners variant_a = {-1169124.444954344, 7072655.056021822, -1057849.481957388, 6908445.295919216};
// +proj=merc +lon_0=-3 +lat_ts=45 +datum=WGS84
const GridCorners variant_b = {-157693.670187956, 4302941.280671215, -78846.835093978, 4186586.086951797};

// A hundred columns over one degree make a pixel 0.01 degrees wide, the figure the tests of typed
// corners rest on.
constexpr uint32_t width = 100;
// 148 / 100 is close to the shape of this degree in Mercator, 1.476 on the ellipsoid and 1.480 on
// the sphere, so the charts pass the stretch check on either grid.
constexpr uint32_t height = 148;

// Its pixels leave colour 0 free, as published charts do.
TiffFixture image()
{
    TiffFixture f = palette_fixture(width, height, 4, 5);
    f.pixels.resize(size_t(width) * height);
    // Values 1 to 4, in short runs. A pixel of colour 0 would add lines to the error output that
    // run_cases compares whole, as its lat_lon_zero case shows.
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i / 7 + i / 301) % 4);
    return f;
}

GeoTiffFixture on_grid(int pcs, const GridCorners& g, const TiffFixture& pixels = image())
{
    // The pixel size is the extent over the pixel count. On World Mercator that is 111319.49 / 100
    // = 1113.19 m wide and 164275.47 / 148 = 1109.97 m high. An image of another size is spread
    // over the same corners.
    return projected_fixture(pixels, pcs, g.x0, g.y0, (g.x1 - g.x0) / pixels.width, (g.y0 - g.y1) / pixels.height);
}

// A Mercator of its own on WGS 84, with the given parameters.
GeoTiffFixture custom_mercator(const GridCorners& g, const std::vector<std::pair<int, double>>& parameters,
                               const TiffFixture& pixels = image())
{
    // The order of the keys matters: cases below replace the geographic system by its index, 3,
    // and the linear unit as the last key. A key put before or after them would make those cases
    // change the wrong one.
    GeoTiffFixture f = on_grid(KvUserDefined, g, pixels);
    f.shortkeys.push_back({GeographicTypeGeoKey, 4326});
    f.shortkeys.push_back({ProjectionGeoKey, KvUserDefined});
    f.shortkeys.push_back({ProjCoordTransGeoKey, CT_Mercator});
    f.shortkeys.push_back({ProjLinearUnitsGeoKey, 9001});
    f.doublekeys = parameters;
    return f;
}

GeoTiffFixture latitude_longitude()
{
    GeoTiffFixture f;
    f.image = image();
    // In degrees: 100 columns of 0.01 and 148 rows of 1 / 148 cover one degree each way from the
    // tiepoint at 48 N 5 W.
    f.pixelscale = {0.01, 1.0 / height, 0};
    f.tiepoints = {0, 0, 0, -5, 48, 0};
    // as_gdal_writes and the NAD27 case address these keys by position, the model type as 0 and
    // the geographic system as 2.
    f.shortkeys = {{GTModelTypeGeoKey, ModelTypeGeographic}, {GTRasterTypeGeoKey, RasterPixelIsArea},
                   {GeographicTypeGeoKey, 4326}};
    return f;
}

// Fiji's 16 S 177 E (top-left) to 19 S 177 W (bottom-right), across the
// 180th meridian: on World Mercator, its metres running past 180, or on a
// Mercator whose central meridian is 180.
GridCorners fiji(double central_meridian)
{
    const double a = wgs84_semi_major;
    // The right edge is given as 183 and not -177, so that x goes on growing across the 180th
    // meridian. Measured from a central meridian of 180, the edges lie 3 degrees either side of
    // zero.
    return {a * (177 - central_meridian) * degree, a * wgs84_isometric_latitude(-16 * degree),
            a * (183 - central_meridian) * degree, a * wgs84_isometric_latitude(-19 * degree)};
}

// An image with the proportions of Fiji's corners.
TiffFixture fiji_image()
{
    // Six degrees by three around 17 S are about 1.92 times as wide as high in Mercator, and 150 /
    // 78 is 1.923.
    TiffFixture f = palette_fixture(150, 78, 4, 5);
    f.pixels.resize(size_t(150) * 78);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i / 11 + i / 150) % 4);
    return f;
}

// EPSG:3395 measures from Greenwich, so the right edge lies at 183 * 111319.49 = 20371467 m.
GeoTiffFixture fiji_past_180() { return on_grid(3395, fiji(0), fiji_image()); }
GeoTiffFixture fiji_on_180() { return custom_mercator(fiji(180), {{ProjNatOriginLongGeoKey, 180}}, fiji_image()); }

// A case fills in `text` or `corners`, not both: corners are compared for GeorefStatus::mercator,
// the text for every other status.
struct ReadCase {
    const char* what;
    GeoTiffFixture fixture;
    GeorefStatus status;
    std::string text; // what the file holds, for refused grids
    ChartCorners corners;
};

// key_cases takes over all of these cases and finds those that need PROJ's database by the wording
// of `what`, so a case renamed here must be renamed there too.
std::vector<ReadCase> read_cases()
{
    const ChartCorners brittany = {48, -5, 47, -4};
    std::vector<ReadCase> cases;
    cases.push_back({"World Mercator", on_grid(3395, world_mercator), GeorefStatus::mercator, "", brittany});
    cases.push_back({"Web Mercator", on_grid(3857, web_mercator), GeorefStatus::mercator, "", brittany});
    cases.push_back({"Web Mercator by its old code", on_grid(3785, web_mercator), GeorefStatus::mercator, "", brittany});
    // Traced for the left edge: (-1169124.445 - 500000) / (0.9996 * 111319.49) is -15 degrees, and
    // the central meridian of 10 makes it 5 W. A reader that dropped the scale, the false easting
    // or the central meridian would miss the corner.
    cases.push_back({"variant A, central meridian 10 E, scale 0.9996, false origin",
                     custom_mercator(variant_a, {{ProjNatOriginLongGeoKey, 10},
                                                 {ProjNatOriginLatGeoKey, 0},
                                                 {ProjScaleAtNatOriginGeoKey, 0.9996},
                                                 {ProjFalseEastingGeoKey, 500000},
                                                 {ProjFalseNorthingGeoKey, 1000000}}),
                     GeorefStatus::mercator, "", brittany});
    // A standard parallel acts as a scale, about 0.7083 for 45 N on the ellipsoid: -157693.67 /
    // (0.7083 * 111319.49) is -2 degrees, which from 3 W gives 5 W.
    cases.push_back({"variant B, standard parallel 45 N, central meridian 3 W",
                     custom_mercator(variant_b, {{ProjNatOriginLongGeoKey, -3}, {ProjStdParallel1GeoKey, 45}}),
                     GeorefStatus::mercator, "", brittany});

    // The same in international feet: the grid, and the false origin in its keys.
    const double foot = 0.3048;
    // Lengths alone are divided by the foot: the ground coordinates here and the false origin
    // below. The scale factor and the central meridian carry no unit of length.
    const GridCorners variant_a_feet = {variant_a.x0 / foot, variant_a.y0 / foot, variant_a.x1 / foot,
                                        variant_a.y1 / foot};
    GeoTiffFixture feet = custom_mercator(variant_a_feet, {{ProjNatOriginLongGeoKey, 10},
                                                           {ProjScaleAtNatOriginGeoKey, 0.9996},
                                                           {ProjFalseEastingGeoKey, 500000 / foot},
                                                           {ProjFalseNorthingGeoKey, 1000000 / foot}});
    // The last key custom_mercator adds is the linear unit; 9002 is the international foot, in
    // place of 9001, the metre.
    feet.shortkeys.back().second = 9002;
    cases.push_back({"variant A in feet", feet, GeorefStatus::mercator, "", brittany});

    // Both grids below run eastwards to 183 degrees, yet the right edge must be reported as -177,
    // brought back within 180.
    const ChartCorners across_180 = {-16, 177, -19, -177};
    cases.push_back({"World Mercator running past 180", fiji_past_180(), GeorefStatus::mercator, "", across_180});
    cases.push_back({"central meridian 180", fiji_on_180(), GeorefStatus::mercator, "", across_180});

    GeoTiffFixture point = on_grid(3395, world_mercator);
    // The tiepoint now names the centre of pixel 0, 0 instead of its outer corner, so it moves
    // half a pixel east and south, 556.6 m and 555.0 m. The corners read must still be the outer
    // edges of the image.
    point.shortkeys[1].second = RasterPixelIsPoint;
    point.tiepoints[3] += point.pixelscale[0] / 2;
    point.tiepoints[4] -= point.pixelscale[1] / 2;
    cases.push_back({"pixel is point", point, GeorefStatus::mercator, "", brittany});

    GeoTiffFixture tiepoint_inside = on_grid(3395, world_mercator);
    // Pixel 50, 74 is the middle of the image, so the reader has to step back 50 columns and 74
    // rows to reach the top-left corner.
    tiepoint_inside.tiepoints = {50, 74, 0, world_mercator.x0 + 50 * tiepoint_inside.pixelscale[0],
                                 world_mercator.y0 - 74 * tiepoint_inside.pixelscale[1], 0};
    cases.push_back({"tiepoint in the middle", tiepoint_inside, GeorefStatus::mercator, "", brittany});

    GeoTiffFixture transformation = on_grid(3395, world_mercator);
    // A 4 by 4 matrix, row by row: x is column * [0] + row * [1] + [3], and y is column * [4] +
    // row * [5] + [7]. Rows go southwards, so [5] is negative.
    transformation.transformation = {transformation.pixelscale[0], 0, 0, world_mercator.x0,
                                     0, -transformation.pixelscale[1], 0, world_mercator.y0,
                                     0, 0, 0, 0, 0, 0, 0, 1};
    // Pixel scale and tiepoint are removed so that the matrix alone describes the grid.
    transformation.pixelscale.clear();
    transformation.tiepoints.clear();
    cases.push_back({"ModelTransformation", transformation, GeorefStatus::mercator, "", brittany});

    GeoTiffFixture southup = on_grid(3395, world_mercator);
    // With a negative pixel height, y grows from one row to the next, so row 0 has to be tied to
    // the southern edge. The corners are reported in the image's own order, lat0 47 above lat1 48,
    // and not put north first.
    southup.pixelscale[1] = -southup.pixelscale[1];
    southup.tiepoints[4] = world_mercator.y1;
    cases.push_back({"south up", southup, GeorefStatus::mercator, "", {47, -5, 48, -4}});

    cases.push_back({"latitude/longitude", latitude_longitude(), GeorefStatus::reproject,
                     "a latitude/longitude grid (EPSG:4326)", {}});
    // Only the code says UTM; the metres are still World Mercator's. The grid is refused for its
    // projection, whatever its numbers are.
    cases.push_back({"UTM", on_grid(32630, world_mercator), GeorefStatus::reproject,
                     "a Transverse Mercator grid (EPSG:32630 WGS 84 / UTM zone 30N)", {}});
    GeoTiffFixture ed50 = custom_mercator(world_mercator, {{ProjNatOriginLongGeoKey, 0}});
    // Index 3 is the geographic system. 4230 is ED50, while the message names the code of its
    // datum, 6230.
    ed50.shortkeys[3].second = 4230;
    cases.push_back({"Mercator on ED50", ed50, GeorefStatus::reproject,
                     "a Mercator grid on the datum \"European Datum 1950\" (EPSG:6230), not WGS 84", {}});
    // A geographic system of its own on the WGS 84 ellipsoid, no datum named
    // (as GDAL writes +ellps=WGS84): WGS 84 all the same. Another ellipsoid
    // is not.
    GeoTiffFixture ellipsoid_only = custom_mercator(variant_a, {{ProjNatOriginLongGeoKey, 10},
                                                                {ProjScaleAtNatOriginGeoKey, 0.9996},
                                                                {ProjFalseEastingGeoKey, 500000},
                                                                {ProjFalseNorthingGeoKey, 1000000}});
    // Once the system is user-defined, the keys pushed below have to describe it. The ellipsoid
    // goes last because `hayford` replaces it through back().
    ellipsoid_only.shortkeys[3].second = KvUserDefined;
    ellipsoid_only.shortkeys.push_back({GeogGeodeticDatumGeoKey, KvUserDefined});
    ellipsoid_only.shortkeys.push_back({GeogEllipsoidGeoKey, 7030});
    cases.push_back({"WGS 84 ellipsoid, no datum named", ellipsoid_only, GeorefStatus::mercator, "", brittany});
    GeoTiffFixture hayford = ellipsoid_only;
    // 7022 is the International 1924 ellipsoid, whose semi-major axis is 6378388 m against 6378137
    // m for WGS 84; with no datum named, the axes are what tells the two apart.
    hayford.shortkeys.back().second = 7022;
    cases.push_back({"International 1924 ellipsoid, no datum named", hayford, GeorefStatus::reproject,
                     "a Mercator grid on a datum of its own (ellipsoid axes 6378388 and 6356911.946 m), not WGS 84",
                     {}});
    GeoTiffFixture rotated = transformation;
    // Element 1 shifts x by 2 m for each row. That is little beside a pixel 1113 m wide, yet it is
    // enough for the grid to count as rotated.
    rotated.transformation[1] = 2;
    cases.push_back({"rotated", rotated, GeorefStatus::reproject,
                     "a rotated or sheared grid (ModelTransformation with rotation terms)", {}});
    GeoTiffFixture gcps = on_grid(3395, world_mercator);
    gcps.pixelscale.clear();
    // Three tiepoints of six numbers each: column, row, 0, x, y, 0. They lie exactly on the World
    // Mercator grid, but without a pixel scale they are reported as control points and no grid is
    // fitted to them.
    gcps.tiepoints = {0, 0, 0, world_mercator.x0, world_mercator.y0, 0, 100, 0, 0, world_mercator.x1,
                      world_mercator.y0, 0, 100, 148, 0, world_mercator.x1, world_mercator.y1, 0};
    cases.push_back({"ground control points", gcps, GeorefStatus::reproject, "3 ground control points but no grid", {}});
    GeoTiffFixture huge = on_grid(3395, world_mercator);
    // 100 columns of 1e6 m make 1e8 m, or 898.3153 degrees, so the right edge comes to 893.3153.
    // It is reported as worked out and not brought back within 180 as Fiji's is.
    huge.pixelscale = {1e6, 1e6, 0};
    cases.push_back({"huge pixels", huge, GeorefStatus::beyond,
                     "corners 48 -5 -89.99999998 893.3152841", {}});

    const double nan = std::nan("");
    GeoTiffFixture nanscale = on_grid(3395, world_mercator);
    // NaN compares false with every number, so a test for a size of zero or less would let it
    // through.
    nanscale.pixelscale[1] = nan;
    cases.push_back({"not-a-number pixel size", nanscale, GeorefStatus::damaged,
                     "a pixel scale or tiepoint that is not a number", {}});
    GeoTiffFixture nantie = on_grid(3395, world_mercator);
    nantie.tiepoints[3] = nan;
    cases.push_back({"not-a-number tiepoint", nantie, GeorefStatus::damaged,
                     "a pixel scale or tiepoint that is not a number", {}});
    GeoTiffFixture zero = on_grid(3395, world_mercator);
    // The text gives both sizes, so the untouched height of 1109.969394 appears beside the zero.
    zero.pixelscale[0] = 0;
    cases.push_back({"zero pixel width", zero, GeorefStatus::damaged, "a pixel size of 0 by 1109.969394", {}});
    GeoTiffFixture nogrid = on_grid(3395, world_mercator);
    // A pixel scale alone says how large the pixels are but not where they lie.
    nogrid.tiepoints.clear();
    cases.push_back({"keys without a grid", nogrid, GeorefStatus::damaged,
                     "no grid (neither a pixel scale with a tiepoint nor a transformation)", {}});
    GeoTiffFixture nokeys = on_grid(3395, world_mercator);
    nokeys.shortkeys.clear();
    cases.push_back({"grid without keys", nokeys, GeorefStatus::damaged, "a grid but no GeoKeys to say what it is", {}});
    GeoTiffFixture unknown = on_grid(12345, world_mercator);
    cases.push_back({"unknown EPSG code", unknown, GeorefStatus::damaged,
                     "a projected system that PROJ does not know (EPSG:12345)", {}});

    // Damaged directories: version 1.1.0, then the key count, then keys of
    // four values (key, tag holding the value or 0, count, value or offset).
    const char* const unreadable = "GeoKeys that cannot be read";
    struct Directory {
        const char* what;
        std::vector<uint16_t> shorts;
        const char* text;
    };
    // The first directory counts 9 keys and holds 2; the second asks for double 40 where one is
    // stored. The overlong ASCII value does not make the keys unreadable: that file is refused
    // later, because no key says which projected system it is on. The short directory ends before
    // its key count.
    const Directory directories[] = {
        {"a key count that lies", {1, 1, 0, 9, GTModelTypeGeoKey, 0, 1, 1, ProjectedCSTypeGeoKey, 0, 1, 3395},
         unreadable},
        {"a double past the end",
         {1, 1, 0, 2, GTModelTypeGeoKey, 0, 1, 1, ProjScaleAtNatOriginGeoKey, 34736, 1, 40}, unreadable},
        {"doubles counted past the end",
         {1, 1, 0, 2, GTModelTypeGeoKey, 0, 1, 1, ProjScaleAtNatOriginGeoKey, 34736, 60000, 0}, unreadable},
        {"an ASCII value past the end", {1, 1, 0, 2, GTModelTypeGeoKey, 0, 1, 1, GTCitationGeoKey, 34737, 200, 3},
         "a projected system without a projection method"},
        {"a value in a tag that is not there",
         {1, 1, 0, 2, GTModelTypeGeoKey, 0, 1, 1, GTCitationGeoKey, 33000, 2, 0}, unreadable},
        {"a short directory", {1, 1}, "GeoKeys that name no coordinate system"},
        {"a key count of 65535", {1, 1, 0, 65535, GTModelTypeGeoKey, 0, 1, 1}, unreadable},
    };
    for (const Directory& d : directories) {
        GeoTiffFixture damaged = on_grid(3395, world_mercator);
        // The grid itself stays sound, so the outcome comes from the keys alone. One double and 24
        // characters are what the offsets and counts above run past.
        damaged.rawdirectory = d.shorts;
        damaged.rawdoubles = {0.5};
        damaged.rawascii = "WGS 84 / World Mercator|"; // ends before the ASCII key's 200 characters
        cases.push_back({d.what, damaged, GeorefStatus::damaged, d.text, {}});
    }
    return cases;
}

TEST(Mercator, OrdinatesOnTheWholeEllipsoidMatchProj)
{
    // PROJ 9's EPSG:3395 and EPSG:3857 northings of 60 N, 85 N and 70 S.
    EXPECT_NEAR(wgs84_semi_major * wgs84_isometric_latitude(60 * degree), 8362698.548500747, 1e-6);
    EXPECT_NEAR(wgs84_semi_major * wgs84_isometric_latitude(85 * degree), 19929239.113379151, 1e-6);
    EXPECT_NEAR(wgs84_semi_major * wgs84_isometric_latitude(-70 * degree), -11028513.630920077, 1e-6);
    EXPECT_NEAR(wgs84_semi_major * sphere_isometric_latitude(60 * degree), 8399737.889818357, 1e-6);
    // 1e-15 radians is a few steps of a double near 1, or some six billionths of a metre on the
    // ground.
    EXPECT_NEAR(wgs84_latitude(8362698.548500747 / wgs84_semi_major), 60 * degree, 1e-15);
    EXPECT_NEAR(sphere_latitude(-11068715.659379493 / wgs84_semi_major), -70 * degree, 1e-15);
}

TEST(Mercator, InverseGivesBackEveryLatitudeToFullPrecision)
{
    // The range stops short of the poles, where the isometric latitude is infinite.
    for (double lat = -89.5; lat <= 89.5; lat += 0.25) {
        const double phi = lat * degree;
        EXPECT_NEAR(wgs84_latitude(wgs84_isometric_latitude(phi)), phi, 1e-15) << lat;
        EXPECT_NEAR(sphere_latitude(sphere_isometric_latitude(phi)), phi, 1e-15) << lat;
    }
    EXPECT_EQ(wgs84_latitude(0), 0);
    // An ordinate far beyond any chart has to settle exactly on the pole instead of overflowing
    // into NaN.
    EXPECT_EQ(wgs84_latitude(1e6), pi / 2);
    EXPECT_EQ(wgs84_latitude(-1e6), -pi / 2);
}

// A Web Mercator image converted as it is: its rows lie where spherical
// Mercator puts them, the chart's where ellipsoidal Mercator does; both agree
// at the corners. The largest gap, for a chart 10 degrees tall and 2000
// pixels high, is what the manual page states.
TEST(Mercator, WebMercatorRowsStrayLessThanThreeTenthsOfAPixel)
{
    const int rows = 2000;
    double worst = 0;
    // The gap depends on the latitude, so every band 10 degrees tall between 85 S and 85 N is
    // tried, a degree apart.
    for (double south = -85; south + 10 <= 85; south += 1) {
        const double north = south + 10;
        const double top = sphere_isometric_latitude(north * degree);
        const double bottom = sphere_isometric_latitude(south * degree);
        for (int r = 0; r <= rows; r += 10) {
            // The latitude that the Web Mercator image shows at row r, as its rows are evenly
            // spaced in the spherical ordinate.
            const double lat = sphere_latitude(top - (top - bottom) * r / rows) / degree;
            // The row at which the chart places that same latitude. At r = 0 and r = 2000 it
            // equals r, so the gap opens in between.
            const double chartrow = rows * (mercator_y(north) - mercator_y(lat)) / (mercator_y(north) - mercator_y(south));
            worst = std::max(worst, std::fabs(chartrow - r));
        }
    }
    EXPECT_LT(worst, 0.3);
    // The lower bound keeps the stated figure honest: it fails if the gap becomes clearly smaller
    // than three tenths.
    EXPECT_GT(worst, 0.25);
}

TEST(Georef, EachKindOfGridReadsAsWhatItIs)
{
    for (const ReadCase& c : read_cases()) {
        // Made anew for each case, so no file of an earlier case can be read by mistake.
        ScratchDir dir;
        ASSERT_TRUE(write_geotiff_fixture(dir.path("in.tif"), c.fixture)) << c.what;
        bool opened = false;
        const GeoCorners geo = read_georef(dir.path("in.tif"), opened);
        EXPECT_TRUE(opened) << c.what;
        // The casts let gtest print the two statuses as numbers when they differ.
        EXPECT_EQ(static_cast<int>(geo.status), static_cast<int>(c.status)) << c.what << ": " << geo.what;
        if (c.status == GeorefStatus::mercator) {
            EXPECT_NEAR(geo.corners.lat0, c.corners.lat0, 1e-9) << c.what;
            EXPECT_NEAR(geo.corners.lon0, c.corners.lon0, 1e-9) << c.what;
            EXPECT_NEAR(geo.corners.lat1, c.corners.lat1, 1e-9) << c.what;
            EXPECT_NEAR(geo.corners.lon1, c.corners.lon1, 1e-9) << c.what;
            // The file's own corners, typed as expected, must also pass the comparison that typed
            // corners go through.
            EXPECT_TRUE(corners_agree(geo, c.corners)) << c.what;
        } else {
            EXPECT_EQ(geo.what, c.text) << c.what;
        }
    }
}

TEST(Georef, CornersAgreeWithinOnePixelOnly)
{
    ScratchDir dir;
    ASSERT_TRUE(write_geotiff_fixture(dir.path("in.tif"), on_grid(3395, world_mercator)));
    bool opened = false;
    const GeoCorners geo = read_georef(dir.path("in.tif"), opened);
    ASSERT_EQ(static_cast<int>(geo.status), static_cast<int>(GeorefStatus::mercator));
    const double pixelwidth = 0.01;              // 1 degree over 100 pixels
    // A row spans about 1 percent less latitude at 48 N and 1 percent more at 47 N than this
    // average. The factors 0.9 and 1.2 below stay clear of the limit on both counts.
    const double pixelheight = 1.0 / height;     // about, in latitude
    EXPECT_TRUE(corners_agree(geo, {48 + 0.9 * pixelheight, -5, 47, -4 + 0.9 * pixelwidth}));
    EXPECT_FALSE(corners_agree(geo, {48, -5 - 1.1 * pixelwidth, 47, -4}));
    EXPECT_FALSE(corners_agree(geo, {48, -5, 47 - 1.2 * pixelheight, -4}));
    // Swapped corners enclose the same area but describe a turned image, so they must not count as
    // agreeing.
    EXPECT_FALSE(corners_agree(geo, {47, -5, 48, -4})) << "north and south swapped";
    EXPECT_FALSE(corners_agree(geo, {48, -4, 47, -5})) << "east and west swapped";
}

// The keys GDAL writes besides the code: names and units.
GeoTiffFixture as_gdal_writes(GeoTiffFixture f, const char* name)
{
    f.shortkeys.push_back({GeogAngularUnitsGeoKey, Angular_Degree});
    // Only a projected system named by its code gets the unit here: custom_mercator has already
    // added one to a user-defined system, and a second would repeat the key.
    if (f.shortkeys[0].second == ModelTypeProjected && f.shortkeys[2].second != KvUserDefined)
        f.shortkeys.push_back({ProjLinearUnitsGeoKey, Linear_Meter});
    f.asciikeys = {{GTCitationGeoKey, name}, {GeogCitationGeoKey, "WGS 84"}};
    return f;
}

// A Mercator of its own on a geographic system of its own: `keys` in place
// of GeographicTypeGeoKey 4326.
GeoTiffFixture on_own_geographic(const std::vector<std::pair<int, int>>& keys,
                                 const std::vector<std::pair<int, double>>& numbers)
{
    GeoTiffFixture f = custom_mercator(variant_a, {{ProjNatOriginLongGeoKey, 10},
                                                   {ProjScaleAtNatOriginGeoKey, 0.9996},
                                                   {ProjFalseEastingGeoKey, 500000},
                                                   {ProjFalseNorthingGeoKey, 1000000}});
    // Index 3 is the geographic system that custom_mercator adds. Made user-defined, it leaves the
    // description to `keys` and `numbers`, which are appended so that the earlier positions stay
    // valid.
    f.shortkeys[3].second = KvUserDefined;
    f.shortkeys.insert(f.shortkeys.end(), keys.begin(), keys.end());
    f.doublekeys.insert(f.doublekeys.end(), numbers.begin(), numbers.end());
    return f;
}

// +proj=merc +ellps=WGS84 +towgs84=...: a geographic system of its own on
// WGS 84's ellipsoid, with its shift to WGS 84.
GeoTiffFixture shifted_as_gdal_writes(const std::vector<double>& shift)
{
    GeoTiffFixture f =
        on_own_geographic({{GeogGeodeticDatumGeoKey, KvUserDefined}, {GeogEllipsoidGeoKey, 7030}},
                          {{GeogSemiMajorAxisGeoKey, 6378137}, {GeogInvFlatteningGeoKey, 298.257223563}});
    // Three numbers are a plain shift in metres. Even on WGS 84's own ellipsoid a shift other than
    // zero makes another datum, while one of zeros does not, as two cases of run_cases show.
    f.doublearrays = {{GeogTOWGS84GeoKey, shift}};
    return f;
}

GeoCorners read_fixture(const GeoTiffFixture& fixture, KeyReading reading)
{
    ScratchDir dir;
    if (!write_geotiff_fixture(dir.path("in.tif"), fixture))
        return GeoCorners();
    TIFF* tif = open_input_tiff_quietly(dir.path("in.tif"));
    if (tif == nullptr)
        return GeoCorners();
    // This overload reads from an open file and is told which way to read the keys; closing the
    // file is left to the caller.
    const GeoCorners geo = read_georef(tif, reading);
    TIFFClose(tif);
    return geo;
}

struct KeyCase {
    std::string what;
    GeoTiffFixture fixture;
    bool database; // read through PROJ's database
};

// Every kind of grid read, and the keys of each kind that are read directly
// or in the database.
std::vector<KeyCase> key_cases()
{
    // These have to match the names in read_cases to the letter. A name that no longer matched
    // would mark its case as readable without PROJ, and the test without PROJ would then expect it
    // to convert or be refused just as with it.
    const std::vector<std::string> looked_up = {"UTM", "Mercator on ED50", "unknown EPSG code",
                                                "an ASCII value past the end",
                                                "International 1924 ellipsoid, no datum named"};
    std::vector<KeyCase> cases;
    for (ReadCase& c : read_cases()) {
        const bool database = std::find(looked_up.begin(), looked_up.end(), c.what) != looked_up.end();
        cases.push_back({c.what, c.fixture, database});
    }
    // 0.3048006 m, two parts in a million longer than the international foot. Over a northing of
    // 6075085 m the difference is about 12 m.
    const double survey_foot = 1200.0 / 3937;
    const GridCorners survey_feet = {world_mercator.x0 / survey_foot, world_mercator.y0 / survey_foot,
                                     world_mercator.x1 / survey_foot, world_mercator.y1 / survey_foot};
    GeoTiffFixture feet = on_grid(3395, survey_feet);
    feet.shortkeys.push_back({ProjLinearUnitsGeoKey, Linear_Foot_US_Survey});
    const std::vector<std::pair<int, double>> wgs84_axes = {{GeogSemiMajorAxisGeoKey, 6378137},
                                                            {GeogInvFlatteningGeoKey, 298.257223563}};
    // Keys are read directly when they give WGS 84 by its code, by datum 6326, by ellipsoid 7030
    // or by its axes, and also when they are enough for a refusal, as with an origin at 10 N or a
    // scale of zero. A prime meridian at 2.5 degrees, other axes, and codes such as 6230 or 8903
    // go to the database.
    const std::vector<KeyCase> more = {
        {"World Mercator as GDAL writes it", as_gdal_writes(on_grid(3395, world_mercator), "WGS 84 / World Mercator"), false},
        {"Web Mercator as GDAL writes it", as_gdal_writes(on_grid(3857, web_mercator), "WGS 84 / Pseudo-Mercator"), false},
        {"World Mercator in US survey feet", feet, false},
        {"latitude/longitude as GDAL writes it", as_gdal_writes(latitude_longitude(), "WGS 84"), false},
        {"variant A as GDAL writes it",
         as_gdal_writes(custom_mercator(variant_a, {{ProjNatOriginLatGeoKey, 0},
                                                    {ProjNatOriginLongGeoKey, 10},
                                                    {ProjScaleAtNatOriginGeoKey, 0.9996},
                                                    {ProjFalseEastingGeoKey, 500000},
                                                    {ProjFalseNorthingGeoKey, 1000000}}),
                        "Mercator of its own"), false},
        {"own geographic system on the WGS 84 datum", on_own_geographic({{GeogGeodeticDatumGeoKey, 6326}}, {}), false},
        {"own geographic system on the WGS 84 ellipsoid", on_own_geographic({{GeogEllipsoidGeoKey, 7030}}, {}), false},
        {"WGS 84 ellipsoid with a datum shift, as GDAL writes it", shifted_as_gdal_writes({100, 100, 100}), false},
        {"WGS 84 ellipsoid with a datum shift of zeros", shifted_as_gdal_writes({0, 0, 0}), false},
        {"own geographic system, WGS 84 datum and axes",
         on_own_geographic({{GeogGeodeticDatumGeoKey, 6326}, {GeogPrimeMeridianGeoKey, 8901}}, wgs84_axes), false},
        {"own geographic system of WGS 84 axes alone", on_own_geographic({}, wgs84_axes), false},
        {"own geographic system as GDAL writes a WGS 84 ellipsoid",
         on_own_geographic({{GeogGeodeticDatumGeoKey, KvUserDefined}, {GeogEllipsoidGeoKey, 7030}},
                           {{GeogSemiMajorAxisGeoKey, 6378137},
                            {GeogInvFlatteningGeoKey, 298.257223563},
                            {GeogPrimeMeridianLongGeoKey, 0}}),
         false},
        {"own geographic system with a prime meridian's longitude",
         on_own_geographic({{GeogGeodeticDatumGeoKey, 6326}}, {{GeogPrimeMeridianLongGeoKey, 2.5}}), true},
        {"own geographic system on another ellipsoid's axes",
         on_own_geographic({{GeogGeodeticDatumGeoKey, 6326}}, {{GeogSemiMajorAxisGeoKey, 6378388}}), true},
        {"own geographic system on the ED50 datum", on_own_geographic({{GeogGeodeticDatumGeoKey, 6230}}, {}), true},
        {"own geographic system on the Paris meridian",
         on_own_geographic({{GeogGeodeticDatumGeoKey, 6326}, {GeogPrimeMeridianGeoKey, 8903}}, {}), true},
        {"central meridian as a centre longitude",
         custom_mercator(variant_a, {{ProjCenterLongGeoKey, 10},
                                     {ProjScaleAtNatOriginGeoKey, 0.9996},
                                     {ProjFalseEastingGeoKey, 500000},
                                     {ProjFalseNorthingGeoKey, 1000000}}), false},
        {"variant B with a scale factor too",
         custom_mercator(variant_b,
                         {{ProjNatOriginLongGeoKey, -3}, {ProjStdParallel1GeoKey, 45}, {ProjScaleAtNatOriginGeoKey, 2}}), false},
        {"origin away from the equator",
         custom_mercator(variant_a, {{ProjNatOriginLongGeoKey, 10}, {ProjNatOriginLatGeoKey, 10}}), false},
        {"zero scale", custom_mercator(variant_a, {{ProjScaleAtNatOriginGeoKey, 0}}), false},
        {"false origin in keys PROJ reads", custom_mercator(variant_a, {{ProjFalseOriginLongGeoKey, 10}}), true},
        {"deprecated Web Mercator code", on_grid(3785, web_mercator), false},
        {"World Mercator with a central meridian key", [] {
             GeoTiffFixture f = on_grid(3395, world_mercator);
             // Code 3395 alone would be read directly; a projection parameter beside it sends the
             // file to the database.
             f.doublekeys = {{ProjNatOriginLongGeoKey, 10}};
             return f;
         }(), true},
        {"NAD27 latitude/longitude", [] {
             GeoTiffFixture f = latitude_longitude();
             // Index 2 is the geographic system in this fixture, and 4267 is NAD27.
             f.shortkeys[2].second = 4267;
             return f;
         }(), true},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

// The grids read from their keys alone read exactly as libgeotiff and PROJ's
// database read them, and so does everything left to the database.
TEST(Georef, KeysReadDirectlyGiveWhatPROJGives)
{
    for (const auto& [what, fixture, database] : key_cases()) {
        const GeoCorners known = read_fixture(fixture, KeyReading::known_first);
        const GeoCorners looked_up = read_fixture(fixture, KeyReading::database);
        EXPECT_EQ(static_cast<int>(known.status), static_cast<int>(looked_up.status)) << what;
        EXPECT_EQ(known.what, looked_up.what) << what;
        // Compared exactly, with no tolerance, so both ways have to do the same arithmetic and not
        // just come close. As NaN never equals itself, neither way may leave one in these fields,
        // even for the damaged files.
        const double numbers[][2] = {
            {known.corners.lat0, looked_up.corners.lat0}, {known.corners.lon0, looked_up.corners.lon0},
            {known.corners.lat1, looked_up.corners.lat1}, {known.corners.lon1, looked_up.corners.lon1},
            {known.x0, looked_up.x0},                     {known.y0, looked_up.y0},
            {known.dx, looked_up.dx},                     {known.dy, looked_up.dy},
            {known.central_meridian, looked_up.central_meridian},
            {known.radius, looked_up.radius},
            {known.false_easting, looked_up.false_easting},
            {known.false_northing, looked_up.false_northing},
        };
        // `pair` must be a reference: its address less the start of the array is the index
        // printed, so 0 to 3 are the corners and 4 to 7 the origin and pixel size.
        for (const auto& pair : numbers)
            EXPECT_EQ(pair[0], pair[1]) << what << " (number " << (&pair - numbers) << ")";
        EXPECT_EQ(known.spherical, looked_up.spherical) << what;
    }
}

// `err` is the whole error output and `files` the whole folder afterwards, so a stray message or a
// half-made chart fails the case as surely as a wrong status.
struct RunCase {
    const char* what;
    GeoTiffFixture fixture;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> files; // left in the folder
};

// -ts 100 0 keeps the image's width and leaves gdalwarp to work out the height. -r near copies
// palette indexes as they are, where a blend of two indexes would be an unrelated colour.
const std::string reproject_hint =
    warp_hint("Reproject it first: ", "gdalwarp -overwrite -t_srs EPSG:3395 -r near -ts 100 0 'in.tif' 'in-mercator.tif'");
// For a grid that comes out turned, with empty corners.
const std::string turned_hint = warp_hint("Reproject it first: ",
                                          "gdalwarp -overwrite -t_srs EPSG:3395 -r near -ts 100 0 -dstalpha 'in.tif' "
                                          "'in-warped.tif' && morvalen-palette 'in-warped.tif' 'in-mercator.tif'");

std::vector<RunCase> run_cases()
{
    const std::vector<std::string> typed = {"in.tif", "48", "-5", "47", "-4"};
    const std::vector<std::string> in_kap = {"in.kap", "in.tif"};
    const std::vector<std::string> in_only = {"in.tif"};
    GeoTiffFixture plain;
    // An image and nothing else, for the case of a file with no georeferencing at all.
    plain.image = image();
    GeoTiffFixture rotated = on_grid(3395, world_mercator);
    // Here x is 10 * column + row, and that one unit per row is the rotation term.
    rotated.transformation = {10, 1, 0, 0, 0, -10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    rotated.pixelscale.clear();
    rotated.tiepoints.clear();
    GeoTiffFixture gcps = on_grid(3395, world_mercator);
    gcps.pixelscale.clear();
    gcps.tiepoints = {0, 0, 0, 1, 2, 0, 10, 10, 0, 3, 4, 0};
    GeoTiffFixture huge = on_grid(3395, world_mercator);
    huge.pixelscale = {1e6, 1e6, 0};
    GeoTiffFixture nanscale = on_grid(3395, world_mercator);
    nanscale.pixelscale[0] = std::nan("");
    GeoTiffFixture lying = on_grid(3395, world_mercator);
    // The directory counts nine keys and holds one.
    lying.rawdirectory = {1, 1, 0, 9, GTModelTypeGeoKey, 0, 1, 1};
    // Begins inside the quotes after `Tiff file`, so that cases can put either ERROR or WARNING in
    // front.
    const std::string lat_lon = "in.tif\" is not on a Mercator grid on WGS 84: it has a latitude/longitude grid (EPSG:4326)\n";
    GeoTiffFixture world = latitude_longitude();
    // 100 columns of 3.6 degrees make 360, and the rows run from pole to pole. Mercator cannot
    // show the poles, so the hint expected for this file cuts it at 85 degrees.
    world.pixelscale = {3.6, 180.0 / height, 0};
    world.tiepoints = {0, 0, 0, -180, 90, 0};
    GeoTiffFixture lat_lon_zero = latitude_longitude();
    // One pixel of colour 0 is enough to bring the extra lines.
    lat_lon_zero.image.pixels[500] = 0;
    GeoTiffFixture rgb_utm = on_grid(32630, world_mercator);
    // Three samples a pixel and no colour map, so the image cannot be charted on any grid. When
    // the corners come from the file, the grid is judged first and UTM is the error; with corners
    // typed, the colours are refused first and the grid follows as a warning.
    rgb_utm.image.photometric = 2;
    rgb_utm.image.samples = 3;
    rgb_utm.image.colormap = false;
    rgb_utm.image.pixels.resize(size_t(width) * height * 3, 100);
    GeoTiffFixture rgb_mercator = on_grid(3395, world_mercator, rgb_utm.image);
    GeoTiffFixture many_colours = latitude_longitude();
    // Two hundred colours need eight bits a pixel. For such an image the hint goes through
    // morvalen-palette, unlike that for the same grid with few colours.
    many_colours.image.bits = 8;
    set_palette(many_colours.image, 200);
    // 190 E to 191 E: the same as 170 W to 169 W.
    GeoTiffFixture past_180 = on_grid(3395, {21150703.25072198, 6075085.090057844, 21262022.741515254, 5910809.619767123});
    // 88 N to 86 N: both edges lie past 85, so there is nothing to keep and the message offers no
    // command to cut the file.
    GeoTiffFixture polar = on_grid(3395, {-556597.4539663679, 25776731.363608334, -445277.96317309426, 21353878.62565125});
    // 175 E to 185 E (175 W), 80 N to 87 N.
    GeoTiffFixture polar_180 =
        on_grid(3395, {19480910.888822876, 23189842.35418911, 20594105.791271236, 15496570.739723718});
    // WGS 84's ellipsoid shifted to WGS 84 (+towgs84=100,100,100): another datum.
    GeoTiffFixture shifted = custom_mercator(world_mercator, {});
    shifted.doublearrays = {{GeogTOWGS84GeoKey, {100, 100, 100}}};
    // The form with seven numbers, all zero, must read as no shift and give a chart without a
    // warning.
    GeoTiffFixture unshifted = shifted;
    unshifted.doublearrays = {{GeogTOWGS84GeoKey, {0, 0, 0, 0, 0, 0, 0}}};
    const std::string shift = "Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has a Mercator grid on a "
                              "datum of its own on WGS 84's ellipsoid (TOWGS84 100,100,100), not WGS 84\n" +
                              turned_hint;
    const std::string strict = "\tNo chart is written: --strict makes these warnings errors\n";
    // One case needs this text as a warning and drops the first eight characters, `ERROR - `, with
    // substr(8), so the prefix must keep that length.
    const std::string utm = "ERROR - Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has a Transverse "
                            "Mercator grid (EPSG:32630 WGS 84 / UTM zone 30N)\n";

    // Some numbers traced: lon1 at -3 makes the chart two degrees wide, which at 148 rows needs
    // 201 columns, so 100 are refused. A lon1 of -3.98 is 0.02 degrees off, two pixels. With huge
    // pixels, 185 of 898.3 degrees remain after the cut, which is 20.6 of 100 columns, hence -ts
    // 21. The grid in centimetres is 100 * 0.01 = 1 m wide, hence 1:100.
    return {
        {"World Mercator, one argument", on_grid(3395, world_mercator), {"in.tif"}, 0, "", in_kap},
        {"Web Mercator, output named", on_grid(3857, web_mercator), {"in.tif", "out.kap"}, 0, "", {"in.tif", "out.kap"}},
        {"variant B, one argument",
         custom_mercator(variant_b, {{ProjNatOriginLongGeoKey, -3}, {ProjStdParallel1GeoKey, 45}}), {"in.tif"}, 0, "",
         in_kap},
        {"corners typed as the file has them", on_grid(3395, world_mercator), typed, 0, "", in_kap},
        {"corners typed south first", on_grid(3395, world_mercator), {"in.tif", "47", "-5", "48", "-4"}, 0,
         "WARNING - The corners given are more than one pixel from those of Tiff file \"in.tif\"\n"
         "\tIts corners, in the order to type them: 48 -5 47 -4\n",
         in_kap},
        {"a corner two pixels off", on_grid(3857, web_mercator), {"in.tif", "48", "-5", "47", "-3.98"}, 0,
         "WARNING - The corners given are more than one pixel from those of Tiff file \"in.tif\"\n"
         "\tIts corners, in the order to type them: 48 -5 47 -4\n",
         in_kap},
        {"latitude/longitude, corners typed", latitude_longitude(), typed, 0, "WARNING - Tiff file \"" + lat_lon + reproject_hint,
         in_kap},
        {"latitude/longitude using colour 0, corners typed", lat_lon_zero, typed, 0,
         "WARNING - Tiff file \"" + lat_lon + reproject_hint + colour_zero_lines("in.tif"), in_kap},
        {"damaged keys, corners typed", lying, typed, 0,
         "WARNING - Tiff file \"in.tif\" has damaged georeferencing: GeoKeys that cannot be read\n"
         "\tThe chart is made from the corners given\n",
         in_kap},
        {"latitude/longitude", latitude_longitude(), {"in.tif"}, 1, "ERROR - Tiff file \"" + lat_lon + reproject_hint,
         in_only},
        // A refusal's own lines, then the warning, which claims no chart.
        {"damaged keys, corners typed, stretch refused", lying, {"in.tif", "48", "-5", "47", "-3"}, 1,
         "ERROR - size of image is not correct\n\tExtend widthin 100 heightin 148 to widthout 201 heightout 148\n"
         "WARNING - Tiff file \"in.tif\" has damaged georeferencing: GeoKeys that cannot be read\n",
         in_only},
        {"damaged keys, corners typed, --strict", lying, {"--strict", "in.tif", "48", "-5", "47", "-4"}, 1,
         "ERROR - Tiff file \"in.tif\" has damaged georeferencing: GeoKeys that cannot be read\n" + strict, in_only},
        {"latitude/longitude, corners typed, --strict", latitude_longitude(),
         {"in.tif", "48", "-5", "47", "-4", "--strict"}, 1, "ERROR - Tiff file \"" + lat_lon + reproject_hint + strict,
         in_only},
        {"corners typed south first, --strict", on_grid(3395, world_mercator),
         {"--strict", "in.tif", "47", "-5", "48", "-4"}, 1,
         "ERROR - The corners given are more than one pixel from those of Tiff file \"in.tif\"\n"
         "\tIts corners, in the order to type them: 48 -5 47 -4\n" + strict,
         in_only},
        {"World Mercator, --strict", on_grid(3395, world_mercator), {"--strict", "in.tif"}, 0, "", in_kap},
        {"a datum shift", shifted, {"in.tif"}, 1, "ERROR - " + shift, in_only},
        {"a datum shift, corners typed", shifted, typed, 0, "WARNING - " + shift, in_kap},
        {"a datum shift of zeros", unshifted, {"in.tif"}, 0, "", in_kap},
        {"UTM", on_grid(32630, world_mercator), {"in.tif", "out.kap"}, 1,
         "ERROR - Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has a Transverse Mercator grid "
         "(EPSG:32630 WGS 84 / UTM zone 30N)\n" + turned_hint,
         in_only},
        {"latitude/longitude of the whole world", world, {"in.tif"}, 1,
         "ERROR - Tiff file \"" + lat_lon +
             warp_hint("Reproject it first: ", "gdalwarp -overwrite -t_srs EPSG:3395 -r near -te_srs EPSG:4326 -te "
                                               "-180 -85 180 85 -ts 100 0 'in.tif' 'in-mercator.tif'"),
         in_only},
        {"RGB on UTM", rgb_utm, {"in.tif"}, 1, utm + turned_hint, in_only},
        // On World Mercator, it charts from its palette image in the same line.
        {"RGB on World Mercator", rgb_mercator, {"in.tif"}, 1,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No color in image\n" + hint + "\tOr keep its georeferencing: morvalen-palette 'in.tif' "
         "'in-palette.tif'" + then_chart("'in-palette.tif'") + "\n",
         in_only},
        // The refusal's own lines first, then what the georeferencing says.
        {"RGB on UTM, corners typed", rgb_utm, {"in.tif", "48", "-5", "47", "-4"}, 1,
         "ERROR - No support for TIFF files with PHOTOMETRIC=2 (only images containing color maps supported)\n"
         "ERROR - No color in image\n" + hint + palette_route + "WARNING - " + utm.substr(8) + turned_hint,
         in_only},
        {"latitude/longitude with 200 colours", many_colours, {"in.tif"}, 1,
         "ERROR - Tiff file \"" + lat_lon +
             warp_hint("Reproject it first: ", "gdalwarp -overwrite -t_srs EPSG:3395 -r near -ts 100 0 -dstalpha "
                                               "'in.tif' 'in-warped.tif' && morvalen-palette 'in-warped.tif' "
                                               "'in-mercator.tif'"),
         in_only},
        {"wholly past 180", past_180, {"in.tif"}, 0, "", in_kap},
        {"wholly past 85", polar, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" reaches past latitude 85 or longitude 180: its corners are 88 -5 86 -4\n"
         "\tNo part of it lies within latitude 85 and longitude 180\n",
         in_only},
        {"across 180 and past 85", polar_180, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" reaches past latitude 85 or longitude 180: its corners are 87 175 80 -175\n" +
             warp_hint("Cut it first: ", "gdalwarp -overwrite -t_srs EPSG:3395 -r near -te_srs EPSG:4326 -te 175 80 "
                                         "-175 85 -ts 100 0 'in.tif' 'in-mercator.tif'"),
         in_only},
        {"rotated", rotated, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has a rotated or sheared grid "
         "(ModelTransformation with rotation terms)\n" + turned_hint,
         in_only},
        {"ground control points", gcps, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has 2 ground control points but no "
         "grid\n" + turned_hint,
         in_only},
        {"beyond the limits", huge, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" reaches past latitude 85 or longitude 180: its corners are 48 -5 "
         "-89.99999998 893.3152841\n" +
             warp_hint("Cut it first: ", "gdalwarp -overwrite -t_srs EPSG:3395 -r near -te_srs EPSG:4326 -te -5 -85 "
                                         "180 48 -ts 21 0 'in.tif' 'in-mercator.tif'"),
         in_only},
        {"not-a-number pixel size", nanscale, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" has damaged georeferencing: a pixel scale or tiepoint that is not a number\n"
         "\tGive its corners: morvalen 'in.tif' lat0 lon0 lat1 lon1\n",
         in_only},
        {"a key count that lies", lying, {"in.tif"}, 1,
         "ERROR - Tiff file \"in.tif\" has damaged georeferencing: GeoKeys that cannot be read\n"
         "\tGive its corners: morvalen 'in.tif' lat0 lon0 lat1 lon1\n",
         in_only},
        {"no georeferencing", plain, {"in.tif", "out.kap"}, 1,
         "ERROR - Tiff file \"in.tif\" has no georeferencing: give its corners\n" + usage, in_only},
        {"across 180, one argument", fiji_on_180(), {"in.tif"}, 0, "", in_kap},
        {"across 180, corners typed", fiji_past_180(), {"in.tif", "-16", "177", "-19", "-177"}, 0, "", in_kap},
        {"a grid in centimetres at 0 N 0 E", projected_fixture(image(), 3395, 0, 1.48, 0.01, 0.01), {"in.tif"}, 0,
         "WARNING - The chart of Tiff file \"in.tif\" is 1.0 m by 1.5 m, at a scale of 1:100: charts are at least "
         "100 m a side and 1:500\n"
         "\tIts georeferencing puts its corners at 1.338466826e-05 0 0 8.983152841e-06: give the corners it should "
         "have: morvalen 'in.tif' lat0 lon0 lat1 lon1\n",
         in_kap},
        {"latitude/longitude, corners typed south first", latitude_longitude(), {"in.tif", "47", "-5", "48", "-4"}, 0,
         "WARNING - Tiff file \"" + lat_lon + reproject_hint +
             "WARNING - The corners given turn Tiff file \"in.tif\" upside down: its top edge (lat0 47) lies south "
             "of its bottom edge (lat1 48)\n"
             "\tFor a north-up image, its corners in the order to type them: 48 -5 47 -4\n",
         in_kap},
    };
}

TEST(GeorefCli, OneArgumentTakesTheFilesCornersAndTypedCornersAreChecked)
{
    for (const RunCase& c : run_cases()) {
        ScratchDir dir;
        ASSERT_TRUE(write_geotiff_fixture(dir.path("in.tif"), c.fixture)) << c.what;
        const RunResult r = run_morvalen(c.args, dir.dir);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Compared whole, so the order of the messages counts: a refusal's own lines come before
        // the warning about the georeferencing.
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // A refused run must leave the folder as it was, with no chart begun.
        EXPECT_EQ(dir.listing(), c.files) << c.what;
    }
}

// The chart of a GeoTIFF, with its corners found or typed (even wrongly), is
// the chart of the same image without tags and with the corners typed.
TEST(GeorefCli, ChartsAreThoseOfTheCornersTyped)
{
    const struct {
        GeoTiffFixture fixture;
        std::vector<std::string> args;
        std::vector<std::string> typed;
    } cases[] = {
        {on_grid(3395, world_mercator), {"in.tif"}, {"in.tif", "48", "-5", "47", "-4"}},
        {on_grid(3857, web_mercator), {"in.tif"}, {"in.tif", "48", "-5", "47", "-4"}},
        {on_grid(3395, world_mercator), {"in.tif", "48", "-5", "47", "-4"}, {"in.tif", "48", "-5", "47", "-4"}},
        {on_grid(3395, world_mercator), {"in.tif", "47", "-4", "48", "-5"}, {"in.tif", "47", "-4", "48", "-5"}},
        {latitude_longitude(), {"in.tif", "48", "-5", "47", "-4"}, {"in.tif", "48", "-5", "47", "-4"}},
        {fiji_on_180(), {"in.tif"}, {"in.tif", "-16", "177", "-19", "-177"}},
        {fiji_past_180(), {"in.tif"}, {"in.tif", "-16", "177", "-19", "-177"}},
    };
    for (const auto& c : cases) {
        ScratchDir geo;
        ScratchDir plain;
        ASSERT_TRUE(write_geotiff_fixture(geo.path("in.tif"), c.fixture));
        // The same pixels without any tags, under the same name, so the two runs differ only in
        // the georeferencing and the arguments.
        ASSERT_TRUE(write_tiff_fixture(plain.path("in.tif"), c.fixture.image));
        ASSERT_EQ(run_morvalen(c.args, geo.dir).status, 0) << c.args.size();
        ASSERT_EQ(run_morvalen(c.typed, plain.dir).status, 0);
        const std::vector<uint8_t> chart = read_file(geo.path("in.kap"));
        // Guards the comparison below, as two empty files would also be equal.
        EXPECT_GT(chart.size(), 1000u);
        // EXPECT_TRUE on the comparison keeps a failure short, where EXPECT_EQ would print the
        // bytes of both charts.
        EXPECT_TRUE(chart == read_file(plain.path("in.kap"))) << c.args.size() << " arguments";
    }
}

// Where libproj is missing, every grid read from its keys alone converts as
// it does with PROJ, to the byte; a file that needs PROJ's database is
// refused with the reason, and converts from corners typed.
TEST(GeorefCli, WithoutPROJTheCommonGridsConvertAsWithIt)
{
    for (const auto& [what, fixture, database] : key_cases()) {
        ScratchDir with;
        ScratchDir without;
        ASSERT_TRUE(write_geotiff_fixture(with.path("in.tif"), fixture)) << what;
        ASSERT_TRUE(write_geotiff_fixture(without.path("in.tif"), fixture)) << what;
        const RunResult expected = run_morvalen({"in.tif"}, with.dir);
        // This program looks for PROJ under a library name that cannot be loaded, as the message
        // expected below shows.
        const RunResult r = run_program(MORVALEN_WITHOUT_PROJ, {"in.tif"}, without.dir);
        if (database) {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err.compare(0, 8, "ERROR - "), 0) << what << ": " << r.err;
            // The text must differ even for grids that are refused with PROJ too, such as UTM: the
            // reason is now that the keys cannot be looked up, not the kind of grid.
            EXPECT_NE(r.err, expected.err) << what;
            EXPECT_EQ(without.listing(), std::vector<std::string>{"in.tif"}) << what;
            continue;
        }
        EXPECT_EQ(r.status, expected.status) << what;
        EXPECT_EQ(r.err, expected.err) << what;
        EXPECT_EQ(without.listing(), with.listing()) << what;
        // A refused case has no chart in either folder to read.
        if (expected.status == 0) {
            EXPECT_TRUE(read_file(with.path("in.kap")) == read_file(without.path("in.kap"))) << what;
        }
    }

    const std::string damaged = "Tiff file \"in.tif\" has damaged georeferencing: GeoKeys to look up in PROJ's "
                                "database, and PROJ (libproj-not-installed.so.0) cannot be loaded\n";
    // The same UTM file both ways: alone it is refused, while typed corners turn the error into a
    // warning and the chart is made from them.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> files;
    } cases[] = {
        {{"in.tif"}, 1, "ERROR - " + damaged + "\tGive its corners: morvalen 'in.tif' lat0 lon0 lat1 lon1\n", {"in.tif"}},
        {{"in.tif", "48", "-5", "47", "-4"}, 0, "WARNING - " + damaged + "\tThe chart is made from the corners given\n",
         {"in.kap", "in.tif"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_geotiff_fixture(dir.path("in.tif"), on_grid(32630, world_mercator)));
        const RunResult r = run_program(MORVALEN_WITHOUT_PROJ, c.args, dir.dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.listing(), c.files);
    }
}

// libtiff's own warnings on a file still come first, once.
TEST(GeorefCli, LibtiffWarningsComeOnceBeforeOurMessages)
{
    // Registers tag 65000 on this one handle, without which libtiff would refuse to write it. The
    // program that reads the file has no such definition, and that is what draws the warning.
    const auto private_tag = [](TIFF* tif) {
        static const TIFFFieldInfo info = {65000, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("Private")};
        TIFFMergeFieldInfo(tif, &info, 1);
        TIFFSetField(tif, 65000, "a tag no reader knows");
    };
    const std::string libtiff = "TIFFReadDirectory: Warning, Unknown field with tag 65000 (0xfde8) encountered.\n";
    const struct {
        GeoTiffFixture fixture;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {latitude_longitude(), {"in.tif"}, 1,
         libtiff + "ERROR - Tiff file \"in.tif\" is not on a Mercator grid on WGS 84: it has a latitude/longitude "
                   "grid (EPSG:4326)\n" + reproject_hint},
        {on_grid(3395, world_mercator), {"in.tif"}, 0, libtiff},
        {on_grid(3395, world_mercator), {"in.tif", "48", "-5", "47", "-4"}, 0, libtiff},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // Must come before the file is opened: libtiff handles learn the GeoTIFF tags as they are
        // opened, and without them the pixel scale and tiepoints below could not be set.
        XTIFFInitialize();
        const GeoTiffFixture& f = c.fixture;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f.image, [&](TIFF* tif) {
            private_tag(tif);
            // Three numbers of pixel scale and six for a single tiepoint, the sizes both fixtures
            // used here have.
            TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, uint16_t(3), f.pixelscale.data());
            TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, uint16_t(6), f.tiepoints.data());
            GTIF* gt = GTIFNew(tif);
            for (const auto& [key, value] : f.shortkeys)
                GTIFKeySet(gt, static_cast<geokey_t>(key), TYPE_SHORT, 1, value);
            // The keys are held in `gt` until this call turns them into tags of the file; GTIFFree
            // alone would drop them.
            GTIFWriteKeys(gt);
            GTIFFree(gt);
        }));
        const RunResult r = run_morvalen(c.args, dir.dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(GeorefCli, OneArgumentOnAFileThatIsNoTiffPrintsTheUsageLast)
{
    ScratchDir dir;
    {
        std::FILE* f = std::fopen(dir.path("notes.tif").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not an image\n", f);
        std::fclose(f);
    }
    RunResult r = run_morvalen({"notes.tif"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    // The file begins with `no`, bytes 0x6e and 0x6f, which read as a little-endian number are
    // 0x6f6e, or 28526.
    EXPECT_EQ(r.err, "notes.tif: Not a TIFF or MDI file, bad magic number 28526 (0x6f6e).\n" + usage);
    make_folder(dir.path("folder.tif"));
    r = run_morvalen({"folder.tif"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    // A folder can be opened but not read, so the message differs from that of a file with the
    // wrong first bytes, and no usage follows.
    EXPECT_EQ(r.err, "folder.tif: Cannot read TIFF header.\nERROR - Could not open Tiff file\"folder.tif\"\n");
    // Removed so that the listing at the end should hold notes.tif alone, which shows that none of
    // the three runs left a chart.
    rmdir(dir.path("folder.tif").c_str());
    r = run_morvalen({"missing.tif", "out.kap"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    // A file that is not there is said as with corners typed.
    EXPECT_EQ(r.err,
              "TIFFOpen: missing.tif: No such file or directory.\nERROR - Could not open Tiff file\"missing.tif\"\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"notes.tif"});
}

} // namespace
