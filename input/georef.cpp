#include "input/georef.h"

#include <cmath>

#include <geo_normalize.h>
#include <geotiffio.h>
#include <proj.h>
#include <xtiffio.h>

#include "driver/report.h"
#include "geometry/mercator.h"
#include "input/palette_tiff.h"
#include "input/proj_loader.h"
#include "input/tiff_open.h"

namespace {

// EPSG's method code for Web Mercator ("Popular Visualisation Pseudo
// Mercator"): ellipsoidal coordinates, spherical formulas.
constexpr short pseudo_mercator_method = 1024;
constexpr short pseudo_mercator_pcs = 3857;
// Web Mercator's deprecated code: the same grid, on a sphere of WGS 84's
// semi-major axis that stands for WGS 84.
constexpr short old_pseudo_mercator_pcs = 3785;
constexpr short world_mercator_pcs = 3395;

void ignore_geotiff_error(GTIF*, int, const char*, ...) {}

double degrees(double radians_) { return radians_ * 180 / pi; }

// A longitude written within [-180, 180).
double wrapped(double lon) { return lon - 360 * std::floor((lon + 180) / 360); }

bool finite_values(const double* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The limits of corners typed on the command line.
bool within_chart_limits(const ChartCorners& c)
{
    return coordinate_within(c.lat0, 85) && coordinate_within(c.lat1, 85) && coordinate_within(c.lon0, 180) &&
           coordinate_within(c.lon1, 180);
}

std::string epsg_code(int code)
{
    return code > 0 && code != KvUserDefined ? format_text(" (EPSG:%d)", code) : std::string();
}

GeoCorners refused(GeoCorners geo, GeorefStatus status, const std::string& what)
{
    geo.status = status;
    geo.what = what;
    return geo;
}

// "a Transverse Mercator grid (EPSG:32631 WGS 84 / UTM zone 31N)".
std::string projection_text(GTIF* gt, const GTIFDefn& defn)
{
    struct Method {
        int code;
        const char* name;
    };
    static const Method methods[] = {
        {CT_TransverseMercator, "Transverse Mercator"},
        {CT_TransvMercator_SouthOriented, "Transverse Mercator (south oriented)"},
        {CT_ObliqueMercator, "Oblique Mercator"},
        {CT_LambertConfConic_1SP, "Lambert Conformal Conic"},
        {CT_LambertConfConic_2SP, "Lambert Conformal Conic"},
        {CT_LambertAzimEqualArea, "Lambert Azimuthal Equal Area"},
        {CT_AlbersEqualArea, "Albers Equal Area"},
        {CT_AzimuthalEquidistant, "Azimuthal Equidistant"},
        {CT_Stereographic, "Stereographic"},
        {CT_ObliqueStereographic, "Oblique Stereographic"},
        {CT_PolarStereographic, "Polar Stereographic"},
        {CT_Equirectangular, "Equirectangular"},
        {CT_CassiniSoldner, "Cassini-Soldner"},
        {CT_Polyconic, "Polyconic"},
        {CT_Sinusoidal, "Sinusoidal"},
    };
    std::string method;
    for (const Method& m : methods) {
        if (m.code == defn.CTProjection)
            method = m.name;
    }
    if (method.empty()) {
        const char* name = GTIFValueNameEx(gt, ProjCoordTransGeoKey, defn.CTProjection);
        method = name != nullptr ? name : "unknown";
        if (method.compare(0, 3, "CT_") == 0)
            method.erase(0, 3);
        method = "projection " + method;
    }
    std::string text = "a " + method + " grid";
    if (defn.PCS > 0 && defn.PCS != KvUserDefined) {
        char* name = nullptr;
        short projop = 0, units = 0, gcs = 0;
        void* context = GTIFGetPROJContext(gt, 1, nullptr);
        if (context != nullptr && GTIFGetPCSInfoEx(context, defn.PCS, &name, &projop, &units, &gcs) && name) {
            text += format_text(" (EPSG:%d %s)", defn.PCS, name);
        } else {
            text += epsg_code(defn.PCS);
        }
        GTIFFreeMemory(name);
    }
    return text;
}

std::string datum_text(GTIF* gt, const GTIFDefn& defn)
{
    if (defn.Datum > 0 && defn.Datum != KvUserDefined) {
        char* name = nullptr;
        short ellipsoid = 0;
        void* context = GTIFGetPROJContext(gt, 1, nullptr);
        std::string text;
        if (context != nullptr && GTIFGetDatumInfoEx(context, defn.Datum, &name, &ellipsoid) && name)
            text = format_text("a Mercator grid on the datum \"%s\" (EPSG:%d), not WGS 84", name, defn.Datum);
        else
            text = format_text("a Mercator grid on the datum EPSG:%d, not WGS 84", defn.Datum);
        GTIFFreeMemory(name);
        return text;
    }
    return format_text("a Mercator grid on a datum of its own (ellipsoid axes %.10g and %.10g m), not WGS 84",
                       defn.SemiMajor, defn.SemiMinor);
}

// The longitude and latitude, degrees, of grid coordinates x and y (metres).
double grid_longitude(const GeoCorners& geo, double x)
{
    return geo.central_meridian + degrees((x - geo.false_easting) / geo.radius);
}

double grid_latitude(const GeoCorners& geo, double y)
{
    const double psi = (y - geo.false_northing) / geo.radius;
    return degrees(geo.spherical ? sphere_latitude(psi) : wgs84_latitude(psi));
}

// The projection and the corners, once the grid is known.
GeoCorners read_projection(GTIF* gt, const GTIFDefn& defn, GeoCorners geo)
{
    using S = GeorefStatus;
    if (!defn.DefnSet)
        return refused(geo, S::damaged, "GeoKeys that name no coordinate system");
    if (defn.Model == ModelTypeGeographic) {
        // Its corners tell whether the reprojection must cut it.
        const double unit = defn.UOMAngleInDegrees;
        const double corners[] = {geo.y0 * unit, geo.x0 * unit + defn.PMLongToGreenwich,
                                  (geo.y0 + geo.heightin * geo.dy) * unit,
                                  (geo.x0 + geo.widthin * geo.dx) * unit + defn.PMLongToGreenwich};
        if (unit > 0 && finite_values(corners, 4)) {
            geo.geographic = true;
            geo.corners = {corners[0], corners[1], corners[2], corners[3]};
        }
        return refused(geo, S::reproject, "a latitude/longitude grid" + epsg_code(defn.GCS));
    }
    if (defn.Model != ModelTypeProjected)
        return refused(geo, S::damaged, format_text("GeoKeys of model type %d", defn.Model));
    if (defn.CTProjection == KvUserDefined || defn.CTProjection == 0) {
        return refused(geo, S::damaged,
                       defn.PCS > 0 && defn.PCS != KvUserDefined
                           ? format_text("a projected system that PROJ does not know (EPSG:%d)", defn.PCS)
                           : std::string("a projected system without a projection method"));
    }
    if (defn.CTProjection != CT_Mercator)
        return refused(geo, S::reproject, projection_text(gt, defn));
    const bool old_web_mercator = defn.PCS == old_pseudo_mercator_pcs && defn.SemiMajor == wgs84_semi_major;
    // WGS 84 by its datum, or by its ellipsoid where no datum is named (as
    // GDAL writes +ellps=WGS84): the chart's datum is WGS 84 either way.
    const bool named_datum = defn.Datum > 0 && defn.Datum != KvUserDefined;
    if (!old_web_mercator && ((named_datum && defn.Datum != Datum_WGS84) ||
                              std::fabs(defn.SemiMajor - wgs84_semi_major) > 1e-6 ||
                              std::fabs(defn.SemiMinor - wgs84_semi_minor) > 1e-6)) {
        return refused(geo, S::reproject, datum_text(gt, defn));
    }
    // WGS 84's ellipsoid with a shift to WGS 84 of its own is another datum
    // on the same ellipsoid: its points lie elsewhere.
    std::string shift;
    bool shifted = false;
    for (int i = 0; i < defn.TOWGS84Count && i < 7; ++i) {
        shift += format_text("%s%.10g", i == 0 ? "" : ",", defn.TOWGS84[i]);
        shifted |= defn.TOWGS84[i] != 0;
    }
    if (shifted) {
        return refused(geo, S::reproject,
                       "a Mercator grid on a datum of its own on WGS 84's ellipsoid (TOWGS84 " + shift +
                           "), not WGS 84");
    }
    if (defn.PMLongToGreenwich != 0) {
        return refused(geo, S::reproject,
                       format_text("a Mercator grid whose prime meridian lies %.10g degrees from Greenwich",
                                   defn.PMLongToGreenwich));
    }

    double origin_lat = 0;
    double scale = 1;
    double standard_parallel = 0;
    bool two_parallels = false;
    const int parms = defn.nParms < MAX_GTIF_PROJPARMS ? defn.nParms : MAX_GTIF_PROJPARMS;
    for (int i = 0; i < parms; ++i) {
        const double v = defn.ProjParm[i];
        switch (defn.ProjParmId[i]) {
        case ProjNatOriginLatGeoKey:
        case ProjFalseOriginLatGeoKey:
        case ProjCenterLatGeoKey:
            if (v != 0)
                origin_lat = v;
            break;
        case ProjNatOriginLongGeoKey:
        case ProjFalseOriginLongGeoKey:
        case ProjCenterLongGeoKey:
            geo.central_meridian = v;
            break;
        case ProjScaleAtNatOriginGeoKey:
        case ProjScaleAtCenterGeoKey:
            scale = v;
            break;
        case ProjStdParallel1GeoKey:
            standard_parallel = v;
            two_parallels = true;
            break;
        case ProjFalseEastingGeoKey:
        case ProjFalseOriginEastingGeoKey:
        case ProjCenterEastingGeoKey:
            geo.false_easting = v;
            break;
        case ProjFalseNorthingGeoKey:
        case ProjFalseOriginNorthingGeoKey:
        case ProjCenterNorthingGeoKey:
            geo.false_northing = v;
            break;
        default:
            break;
        }
    }
    const double values[] = {origin_lat, scale, standard_parallel, geo.central_meridian, geo.false_easting,
                             geo.false_northing, defn.UOMLengthInMeters};
    if (!finite_values(values, sizeof values / sizeof values[0]))
        return refused(geo, S::damaged, "Mercator parameters that are not numbers");
    if (origin_lat != 0) {
        return refused(geo, S::reproject,
                       format_text("a Mercator grid with its origin at latitude %.10g", origin_lat));
    }

    geo.spherical = defn.Projection == pseudo_mercator_method || defn.PCS == pseudo_mercator_pcs || old_web_mercator;
    if (two_parallels) {
        // Variant B: true scale on the standard parallels, so the scale on the
        // equator is the parallels' radius over the semi-major axis.
        if (std::fabs(standard_parallel) >= 90)
            return refused(geo, S::damaged, format_text("a standard parallel at %.10g degrees", standard_parallel));
        const double phi = radians(standard_parallel);
        const double e2 = wgs84_flattening * (2 - wgs84_flattening);
        const double s = std::sin(phi);
        scale = geo.spherical ? std::cos(phi) : std::cos(phi) / std::sqrt(1 - e2 * s * s);
    }
    if (!(scale > 0))
        return refused(geo, S::damaged, format_text("a Mercator scale factor of %.10g", scale));
    const double metres = defn.UOMLengthInMeters;
    if (!(metres > 0))
        return refused(geo, S::damaged, format_text("a unit of length of %.10g m", metres));
    geo.radius = wgs84_semi_major * scale;
    geo.x0 *= metres;
    geo.y0 *= metres;
    geo.dx *= metres;
    geo.dy *= metres;

    geo.corners.lat0 = grid_latitude(geo, geo.y0);
    geo.corners.lon0 = grid_longitude(geo, geo.x0);
    geo.corners.lat1 = grid_latitude(geo, geo.y0 + geo.heightin * geo.dy);
    geo.corners.lon1 = grid_longitude(geo, geo.x0 + geo.widthin * geo.dx);
    ChartCorners& c = geo.corners;
    // A grid across the 180th meridian (its central meridian there, or one
    // that runs past 180 in metres) less than a turn wide: its corners
    // written within the limits, lon0 east of lon1, as a chart across it has them.
    if (std::fabs(c.lon1 - c.lon0) < 360) {
        if (!coordinate_within(c.lon0, 180))
            c.lon0 = wrapped(c.lon0);
        if (!coordinate_within(c.lon1, 180))
            c.lon1 = wrapped(c.lon1);
    }
    if (!within_chart_limits(c))
        return refused(geo, S::beyond, "corners " + corner_text(c));
    geo.status = S::mercator;
    return geo;
}

// The GeoKeys of a file, read one by one through libgeotiff. Each key is
// read once at most; a key that is there but not of the type read, or any
// key not read at all, makes the keys `unknown`: they are then left to
// GTIFGetDefn.
struct KeyReader {
    GTIF* gt;
    int read = 0;
    bool unknown = false;

    bool there(geokey_t key)
    {
        int size = 0;
        tagtype_t type = TYPE_UNKNOWN;
        if (GTIFKeyInfo(gt, key, &size, &type) <= 0)
            return false;
        ++read;
        return true;
    }
    bool get(geokey_t key, unsigned short& value)
    {
        if (!there(key))
            return false;
        unknown |= GTIFKeyGetSHORT(gt, key, &value, 0, 1) != 1;
        return !unknown;
    }
    bool get(geokey_t key, double& value)
    {
        if (!there(key))
            return false;
        unknown |= GTIFKeyGetDOUBLE(gt, key, &value, 0, 1) != 1;
        return !unknown;
    }
    // Up to `most` values of a key of doubles, into `values`; how many.
    int get(geokey_t key, double* values, int most)
    {
        int size = 0;
        tagtype_t type = TYPE_UNKNOWN;
        const int count = GTIFKeyInfo(gt, key, &size, &type);
        if (count <= 0)
            return 0;
        ++read;
        unknown |= count > most || type != TYPE_DOUBLE || GTIFKeyGetDOUBLE(gt, key, values, 0, count) != count;
        return unknown ? 0 : count;
    }
    // The code a key holds, `absent` when the file has no such key.
    unsigned short code(geokey_t key, unsigned short absent)
    {
        unsigned short value = absent;
        get(key, value);
        return value;
    }
    bool all_read()
    {
        int version[3] = {0, 0, 0};
        int keys = 0;
        GTIFDirectoryInfo(gt, version, &keys);
        return !unknown && keys == read;
    }
};

// Metres in a unit of length known without PROJ's database: 0 for others.
double metres_in(unsigned short unit)
{
    switch (unit) {
    case Linear_Meter:
        return 1;
    case Linear_Foot:
        return 0.3048;
    case Linear_Foot_US_Survey:
        return 12 / 39.37; // as libgeotiff has it
    default:
        return 0;
    }
}

// The geographic system, as GTIFGetDefn works it out: WGS 84 by its code,
// its datum, its ellipsoid or its axes, and nothing else. `gcs` is what the
// projected system implies when there is no GeographicTypeGeoKey.
bool read_known_geographic(KeyReader& keys, unsigned short gcs, GTIFDefn& defn)
{
    gcs = keys.code(GeographicTypeGeoKey, gcs);
    if (gcs != GCS_WGS_84 && gcs != KvUserDefined)
        return false;
    const unsigned short datum = keys.code(GeogGeodeticDatumGeoKey, gcs == GCS_WGS_84 ? Datum_WGS84 : KvUserDefined);
    if (datum != Datum_WGS84 && datum != KvUserDefined)
        return false;
    const unsigned short ellipsoid =
        keys.code(GeogEllipsoidGeoKey, datum == Datum_WGS84 ? Ellipse_WGS_84 : KvUserDefined);
    if (ellipsoid != Ellipse_WGS_84 && ellipsoid != KvUserDefined)
        return false;
    const unsigned short meridian = keys.code(GeogPrimeMeridianGeoKey, gcs == GCS_WGS_84 ? PM_Greenwich : KvUserDefined);
    if (meridian != PM_Greenwich && meridian != KvUserDefined)
        return false;
    // A prime meridian's longitude, in whatever unit, is Greenwich's at 0.
    double meridian_longitude = 0;
    if (keys.get(GeogPrimeMeridianLongGeoKey, meridian_longitude) && meridian_longitude != 0)
        return false;
    defn.GCS = static_cast<short>(gcs);
    defn.Datum = static_cast<short>(datum);
    defn.Ellipsoid = static_cast<short>(ellipsoid);
    defn.PM = static_cast<short>(meridian);
    defn.PMLongToGreenwich = 0;
    const bool wgs84 = ellipsoid == Ellipse_WGS_84;
    defn.SemiMajor = wgs84 ? wgs84_semi_major : 0;
    defn.SemiMinor = wgs84 ? wgs84_semi_minor : 0;
    keys.get(GeogSemiMajorAxisGeoKey, defn.SemiMajor);
    keys.get(GeogSemiMinorAxisGeoKey, defn.SemiMinor);
    double inverse_flattening = 0;
    if (keys.get(GeogInvFlatteningGeoKey, inverse_flattening))
        defn.SemiMinor = inverse_flattening != 0 ? defn.SemiMajor * (1 - 1 / inverse_flattening) : defn.SemiMajor;
    defn.TOWGS84Count = static_cast<short>(keys.get(GeogTOWGS84GeoKey, defn.TOWGS84, 7));
    return true;
}

// The definition that GTIFGetDefn gives, built from the keys alone, for the
// grids GIS software commonly exports: World Mercator (EPSG:3395), Web
// Mercator (EPSG:3857), a Mercator of its own on WGS 84, and plain
// latitude/longitude on WGS 84 (EPSG:4326). False for anything else, which
// GTIFGetDefn then looks up in PROJ's database.
bool read_known_definition(GTIF* gt, GTIFDefn& defn)
{
    KeyReader keys{gt};
    // What the reading of the grid takes care of, and names.
    keys.there(GTRasterTypeGeoKey);
    keys.there(GTCitationGeoKey);
    keys.there(GeogCitationGeoKey);
    keys.there(PCSCitationGeoKey);

    defn = GTIFDefn();
    defn.DefnSet = 1;
    defn.PCS = KvUserDefined;
    defn.UOMAngle = static_cast<short>(keys.code(GeogAngularUnitsGeoKey, KvUserDefined));
    defn.UOMAngleInDegrees = 1;
    if (defn.UOMAngle != Angular_Degree && defn.UOMAngle != KvUserDefined)
        return false;
    defn.ProjCode = KvUserDefined;
    defn.Projection = KvUserDefined;
    defn.CTProjection = KvUserDefined;
    defn.MapSys = KvUserDefined;

    unsigned short model = 0;
    if (!keys.get(GTModelTypeGeoKey, model))
        return false;
    defn.Model = static_cast<short>(model);
    if (model == ModelTypeGeographic) {
        defn.UOMLength = KvUserDefined;
        defn.UOMLengthInMeters = 1;
        return read_known_geographic(keys, KvUserDefined, defn) && defn.GCS == GCS_WGS_84 && keys.all_read();
    }
    if (model != ModelTypeProjected)
        return false;

    const unsigned short pcs = keys.code(ProjectedCSTypeGeoKey, KvUserDefined);
    const bool epsg = pcs == world_mercator_pcs || pcs == pseudo_mercator_pcs || pcs == old_pseudo_mercator_pcs;
    if (!epsg && pcs != KvUserDefined)
        return false;
    const unsigned short units = keys.code(ProjLinearUnitsGeoKey, epsg ? Linear_Meter : KvUserDefined);
    defn.UOMLength = static_cast<short>(units);
    defn.UOMLengthInMeters = units == KvUserDefined ? 1 : metres_in(units);
    if (defn.UOMLengthInMeters == 0)
        return false;
    if (!read_known_geographic(keys, epsg ? GCS_WGS_84 : KvUserDefined, defn))
        return false;
    if (pcs == old_pseudo_mercator_pcs && defn.GCS == GCS_WGS_84 && defn.SemiMajor == wgs84_semi_major) {
        // Its own geographic system, the Popular Visualisation sphere.
        defn.GCS = 4055;
        defn.Datum = 6055;
        defn.Ellipsoid = 7059;
        defn.SemiMinor = wgs84_semi_major;
    } else if (pcs == old_pseudo_mercator_pcs) {
        return false;
    }

    double& origin_lat = defn.ProjParm[0];
    double& origin_lon = defn.ProjParm[1];
    double& scale = defn.ProjParm[4];
    double& easting = defn.ProjParm[5];
    double& northing = defn.ProjParm[6];
    defn.ProjParmId[0] = ProjNatOriginLatGeoKey;
    defn.ProjParmId[1] = ProjNatOriginLongGeoKey;
    defn.ProjParmId[4] = ProjScaleAtNatOriginGeoKey;
    defn.ProjParmId[5] = ProjFalseEastingGeoKey;
    defn.ProjParmId[6] = ProjFalseNorthingGeoKey;
    defn.nParms = 7;
    scale = 1;
    defn.CTProjection = CT_Mercator;
    if (epsg) {
        // EPSG's own definitions: Mercator (variant A) with its parameters
        // all zero and scale 1, Popular Visualisation Pseudo Mercator, and
        // Mercator (1SP) (Spherical).
        defn.PCS = static_cast<short>(pcs);
        defn.ProjCode = pcs == world_mercator_pcs ? 19883 : pcs == pseudo_mercator_pcs ? 3856 : 19847;
        defn.Projection = pcs == world_mercator_pcs ? 9804 : pcs == pseudo_mercator_pcs ? pseudo_mercator_method : 9841;
        return keys.all_read();
    }

    // A Mercator of its own: its parameters, as GTIFGetDefn reads them.
    if (keys.code(ProjectionGeoKey, KvUserDefined) != KvUserDefined)
        return false;
    if (keys.code(ProjCoordTransGeoKey, KvUserDefined) != CT_Mercator)
        return false;
    if (!keys.get(ProjNatOriginLongGeoKey, origin_lon))
        keys.get(ProjCenterLongGeoKey, origin_lon);
    keys.get(ProjNatOriginLatGeoKey, origin_lat);
    double parallel = 0;
    const bool variant_b = keys.get(ProjStdParallel1GeoKey, parallel);
    keys.get(ProjScaleAtNatOriginGeoKey, scale);
    if (variant_b) {
        // The latitude of true scale, not a scale factor, says it.
        defn.ProjParm[2] = parallel;
        defn.ProjParmId[2] = ProjStdParallel1GeoKey;
        defn.ProjParm[4] = 0;
        defn.ProjParmId[4] = 0;
    }
    keys.get(ProjFalseEastingGeoKey, easting);
    keys.get(ProjFalseNorthingGeoKey, northing);
    easting *= defn.UOMLengthInMeters;
    northing *= defn.UOMLengthInMeters;
    return keys.all_read();
}

} // namespace

std::string corner_text(const ChartCorners& c)
{
    return format_text("%.10g %.10g %.10g %.10g", c.lat0, c.lon0, c.lat1, c.lon1);
}

GeoCorners read_georef(TIFF* tif, KeyReading reading)
{
    using S = GeorefStatus;
    GeoCorners geo;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &geo.widthin);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &geo.heightin);
    geo.paletteready = chart_ready_palette(tif);

    // The GeoTIFF tags pass their counts as 16-bit values.
    uint16_t nscale = 0, ntie = 0, nmatrix = 0, nkeys = 0;
    double* scale = nullptr;
    double* tie = nullptr;
    double* matrix = nullptr;
    uint16_t* keys = nullptr;
    const bool hasscale = TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &nscale, &scale) == 1 && scale != nullptr;
    const bool hastie = TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &ntie, &tie) == 1 && tie != nullptr;
    const bool hasmatrix = TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &nmatrix, &matrix) == 1 && matrix != nullptr;
    const bool haskeys = TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &nkeys, &keys) == 1 && keys != nullptr;
    if (!hasscale && !hastie && !hasmatrix && !haskeys)
        return geo;

    // The grid as GDAL reads it: a pixel scale with the first tiepoint, else
    // a transformation; tiepoints alone are ground control points.
    if (hasscale && nscale >= 2 && hastie && ntie >= 6) {
        if (!finite_values(scale, 2) || !finite_values(tie, 6))
            return refused(geo, S::damaged, "a pixel scale or tiepoint that is not a number");
        if (scale[0] == 0 || scale[1] == 0)
            return refused(geo, S::damaged, format_text("a pixel size of %.10g by %.10g", scale[0], scale[1]));
        geo.dx = scale[0];
        geo.dy = -scale[1];
        geo.x0 = tie[3] - tie[0] * geo.dx;
        geo.y0 = tie[4] - tie[1] * geo.dy;
    } else if (hasmatrix && nmatrix == 16) {
        if (!finite_values(matrix, 8))
            return refused(geo, S::damaged, "a transformation that is not a number");
        if (matrix[1] != 0 || matrix[4] != 0)
            return refused(geo, S::reproject, "a rotated or sheared grid (ModelTransformation with rotation terms)");
        if (matrix[0] == 0 || matrix[5] == 0)
            return refused(geo, S::damaged, format_text("a pixel size of %.10g by %.10g", matrix[0], matrix[5]));
        geo.dx = matrix[0];
        geo.dy = matrix[5];
        geo.x0 = matrix[3];
        geo.y0 = matrix[7];
    } else if (hastie && ntie >= 6) {
        return refused(geo, S::reproject, format_text("%d ground control points but no grid", ntie / 6));
    } else {
        return refused(geo, S::damaged, "no grid (neither a pixel scale with a tiepoint nor a transformation)");
    }
    if (!haskeys)
        return refused(geo, S::damaged, "a grid but no GeoKeys to say what it is");

    GTIF* gt = GTIFNewEx(tif, ignore_geotiff_error, nullptr);
    if (gt == nullptr)
        return refused(geo, S::damaged, "GeoKeys that cannot be read");
    unsigned short rastertype = 0;
    if (GTIFKeyGetSHORT(gt, GTRasterTypeGeoKey, &rastertype, 0, 1) == 1 && rastertype == RasterPixelIsPoint) {
        // The grid gives pixel centres: the image's edge is half a pixel out.
        geo.x0 -= geo.dx / 2;
        geo.y0 -= geo.dy / 2;
    }
    GTIFDefn defn;
    if (reading == KeyReading::known_first && read_known_definition(gt, defn)) {
        geo = read_projection(gt, defn, geo);
        GTIFFree(gt);
        return geo;
    }
    int version[3] = {0, 0, 0};
    int keycount = 0;
    GTIFDirectoryInfo(gt, version, &keycount);
    if (keycount == 0) {
        GTIFFree(gt);
        return refused(geo, S::damaged, "GeoKeys that name no coordinate system");
    }
    if (!proj_available()) {
        GTIFFree(gt);
        return refused(geo, S::damaged,
                       format_text("GeoKeys to look up in PROJ's database, and PROJ (%s) cannot be loaded",
                                   proj_library_name()));
    }
    // EPSG codes are looked up through PROJ, which would log every code it
    // does not know on standard error: our messages say it instead.
    PJ_CONTEXT* proj = proj_context_create();
    if (proj != nullptr) {
        proj_log_level(proj, PJ_LOG_NONE);
        GTIFAttachPROJContext(gt, proj);
    }
    if (GTIFGetDefn(gt, &defn))
        geo = read_projection(gt, defn, geo);
    else
        geo = refused(geo, S::damaged, "GeoKeys that name no coordinate system");
    GTIFFree(gt);
    if (proj != nullptr)
        proj_context_destroy(proj);
    return geo;
}

GeoCorners read_georef(const std::string& name, bool& opened)
{
    TIFF* tif = open_input_tiff_quietly(name);
    opened = tif != nullptr;
    if (tif == nullptr)
        return GeoCorners();
    const GeoCorners geo = read_georef(tif);
    TIFFClose(tif);
    return geo;
}

GeoPoint grid_point(const GeoCorners& geo, double col, double row)
{
    GeoPoint point;
    point.lat = grid_latitude(geo, geo.y0 + row * geo.dy);
    point.lon = grid_longitude(geo, geo.x0 + col * geo.dx);
    if (!coordinate_within(point.lon, 180))
        point.lon = wrapped(point.lon);
    return point;
}

PixelPosition pixel_position(const GeoCorners& geo, double lat, double lon)
{
    // The longitude taken on the turn of the grid's own: 178 W is 182 E on a
    // grid that runs past 180.
    const double middle = geo.central_meridian +
                          degrees((geo.x0 + geo.widthin * geo.dx / 2 - geo.false_easting) / geo.radius);
    if (std::fabs(lon - middle) > 180)
        lon -= 360 * std::round((lon - middle) / 360);
    const double psi = geo.spherical ? sphere_isometric_latitude(radians(lat)) : wgs84_isometric_latitude(radians(lat));
    const double x = geo.false_easting + geo.radius * (radians(lon) - radians(geo.central_meridian));
    const double y = geo.false_northing + geo.radius * psi;
    return {(x - geo.x0) / geo.dx, (y - geo.y0) / geo.dy};
}

bool corners_agree(const GeoCorners& geo, const ChartCorners& corners)
{
    const PixelPosition topleft = pixel_position(geo, corners.lat0, corners.lon0);
    const PixelPosition bottomright = pixel_position(geo, corners.lat1, corners.lon1);
    return std::fabs(topleft.col) <= 1 && std::fabs(topleft.row) <= 1 &&
           std::fabs(bottomright.col - geo.widthin) <= 1 && std::fabs(bottomright.row - geo.heightin) <= 1;
}

namespace {

// What gdalwarp's -te is given, in degrees.
struct CutExtent {
    double west = 0, south = 0, east = 0, north = 0;
};

// The part of an extent that a chart's corners can have: longitudes within
// ±180 (an extent wholly past 180° is moved round by 360° first), latitudes
// within ±85. An extent across 180° (its corners wrapped, lon0 east of lon1)
// keeps its longitudes: gdalwarp takes a west edge east of the east one as
// running across 180°. False when nothing is left.
bool chart_cut(const ChartCorners& c, CutExtent& cut)
{
    const double values[] = {c.lat0, c.lon0, c.lat1, c.lon1};
    if (!finite_values(values, 4))
        return false;
    cut.south = std::fmax(std::fmin(c.lat0, c.lat1), -85);
    cut.north = std::fmin(std::fmax(c.lat0, c.lat1), 85);
    if (c.lon0 > c.lon1 && c.lon0 <= 180 && c.lon1 >= -180) {
        cut.west = c.lon0;
        cut.east = c.lon1;
        return cut.south < cut.north;
    }
    double west = std::fmin(c.lon0, c.lon1);
    double east = std::fmax(c.lon0, c.lon1);
    const double turn = west > 180 ? -360 : east < -180 ? 360 : 0;
    cut.west = std::fmax(west + turn, -180);
    cut.east = std::fmin(east + turn, 180);
    return cut.west < cut.east && cut.south < cut.north;
}

// Degrees from west eastward to east, across 180° when east is west of west.
double eastward_span(double west, double east) { return east >= west ? east - west : east + 360 - west; }

// The command that puts the file on World Mercator, cut to `cut` when given,
// as many pixels wide as the file has across what is kept. A palette the
// chart takes as it is stays as it is when the new grid is the old one's
// rows and columns moved (`filled`: from latitude/longitude or Mercator).
// Anything else gets an alpha band where the grid has no pixels (the corners
// of a turned grid) and goes through morvalen-palette, which makes them
// white, leaves colour 0 free and keeps the tags. The command's last file is
// the one to convert.
std::string warp_command(const std::string& name, const GeoCorners& geo, const CutExtent* cut, bool filled)
{
#ifdef MORVALEN_PALETTE_REPROJECTS
    // morvalen-palette reprojects and cuts in the one step that makes the
    // palette image.
    const std::string chart = shell_file_name(replace_extension(name, "-mercator.tif"));
    return "morvalen-palette " + shell_file_name(name) + " " + chart + " && morvalen " + chart;
#endif
    std::string command = "gdalwarp -overwrite -t_srs EPSG:3395 -r near";
    double width = geo.widthin;
    if (cut != nullptr) {
        command += format_text(" -te_srs EPSG:4326 -te %.10g %.10g %.10g %.10g", cut->west, cut->south, cut->east,
                               cut->north);
        const double span = eastward_span(geo.corners.lon0, geo.corners.lon1);
        width = span > 0 ? std::round(geo.widthin * eastward_span(cut->west, cut->east) / span) : width;
    }
    command += format_text(" -ts %u 0", static_cast<unsigned>(std::fmin(std::fmax(width, 1), max_chart_size)));
    const std::string mercator = shell_file_name(replace_extension(name, "-mercator.tif"));
    if (geo.paletteready && filled)
        return command + " " + shell_file_name(name) + " " + mercator;
    const std::string warped = shell_file_name(replace_extension(name, "-warped.tif"));
    return command + " -dstalpha " + shell_file_name(name) + " " + warped + " && morvalen-palette " + warped + " " +
           mercator;
}

} // namespace

std::string georef_problem(bool cornersgiven, const std::string& name, const GeoCorners& geo, bool chartmade)
{
    const char* lead = cornersgiven ? "WARNING" : "ERROR";
    const char* file = name.c_str();
    switch (geo.status) {
    case GeorefStatus::none:
        return format_text("%s - Tiff file \"%s\" has no georeferencing: give its corners\n", lead, file);
    case GeorefStatus::mercator:
        return std::string();
    case GeorefStatus::reproject: {
        CutExtent cut;
        const bool cutting = geo.geographic && !within_chart_limits(geo.corners) && chart_cut(geo.corners, cut);
        return format_text("%s - Tiff file \"%s\" is not on a Mercator grid on WGS 84: it has %s\n", lead, file,
                           geo.what.c_str()) +
               "\tReproject it first: " + warp_command(name, geo, cutting ? &cut : nullptr, geo.geographic) +
               "\n";
    }
    case GeorefStatus::beyond: {
        CutExtent cut;
        const std::string problem =
            format_text("%s - Tiff file \"%s\" reaches past latitude 85 or longitude 180: its corners are %s\n",
                        lead, file, corner_text(geo.corners).c_str());
        if (!chart_cut(geo.corners, cut))
            return problem + "\tNo part of it lies within latitude 85 and longitude 180\n";
        return problem + "\tCut it first: " + warp_command(name, geo, &cut, true) + "\n";
    }
    case GeorefStatus::damaged:
        return format_text("%s - Tiff file \"%s\" has damaged georeferencing: %s\n", lead, file, geo.what.c_str()) +
               (!cornersgiven ? "\tGive its corners: morvalen " + shell_file_name(name) + " lat0 lon0 lat1 lon1\n"
                : chartmade    ? std::string("\tThe chart is made from the corners given\n")
                               : std::string());
    }
    return std::string();
}

std::string corner_mismatch(const std::string& name, const GeoCorners& geo)
{
    return format_text("WARNING - The corners given are more than one pixel from those of Tiff file \"%s\"\n"
                       "\tIts corners, in the order to type them: %s\n",
                       name.c_str(), corner_text(geo.corners).c_str());
}
