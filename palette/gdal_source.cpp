#include "palette/gdal_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include "driver/command_line.h"
#include "driver/report.h"
#include "geometry/mercator.h"
#include "input/georef.h"
#include "input/palette_tiff.h"
#include "input/tiff_open.h"
#include "palette/dem_shade.h"
#include "palette/gis_input.h"
#include "palette/grid_tags.h"
#include "palette/palette_run.h"

namespace {

// A band holds about this many pixels (half a libtiff reading's band: the
// warper's memory and GDAL's cache of blocks come beside it).
constexpr uint64_t band_pixels = 1u << 20;
// What the warper may hold of the input and output at once, and GDAL's
// cache of decoded blocks (megabytes).
constexpr double warp_memory_bytes = 8.0 * (1 << 20);
constexpr const char* block_cache_megabytes = "12";
// Latitudes past these have no place on a chart.
constexpr double max_latitude = 85;
// Points a side of the grid of input pixels whose places give the map's
// extent in longitude and latitude.
constexpr int extent_steps = 64;

// GDAL's resamplings, in the order of resampling_names.
constexpr GDALResampleAlg resamplings[] = {GRA_NearestNeighbour, GRA_Bilinear, GRA_Cubic,
                                           GRA_CubicSpline, GRA_Lanczos, GRA_Average, GRA_Mode};
static_assert(sizeof resamplings / sizeof resamplings[0] == sizeof resampling_names / sizeof resampling_names[0],
              "a resampling for each name");

enum class BandKind { rgb, grey, palette };

// The input as GDAL reads it, and what its pixels are.
struct GdalInput {
    std::string name;
    GDALDatasetH ds = nullptr;       // as opened
    GDALDatasetH pixels = nullptr;   // what is read: `ds`, or its elevations shaded
    BandKind kind = BandKind::grey;
    bool elevations = false;
    std::vector<int> bands;          // colour bands, from 1
    int alphaband = 0;               // 0: none
    GDALDataType type = GDT_Byte;    // of the samples read: Byte or UInt16
    bool hasnodata = false;
    double nodata = 0;
    std::vector<uint8_t> stretch;    // each colour sample as 0 to 255 (16-bit samples are stretched)
    std::vector<std::array<uint8_t, 3>> table; // palette entries' colours
    // Where it lies: a coordinate system and a grid, ground control points
    // or RPCs.
    bool placed = false;
    OGRSpatialReferenceH srs = nullptr;
    bool geographic = false;
};

// The grid made for it, and how a band of its rows is warped onto it.
struct Warp {
    MercatorGrid grid;
    std::string wkt;
    uint32_t width = 0;
    uint32_t height = 0;
    void* projection = nullptr; // GDAL's transformer from output to input pixels
    void* approximation = nullptr;
    GDALWarpOptions* options = nullptr;
    GDALWarpOperationH operation = nullptr;
    GDALDatasetH band = nullptr; // in memory: bandrows rows of the output
};

// One band of rows as read or warped: the colour samples of each pixel, then
// its alpha (0 to 255), of `type`.
struct Samples {
    std::vector<uint8_t> bytes;
    int count = 0; // samples a pixel, alpha included
    // Pixels of no data within the map (after a pixel of data, before
    // another, in a row).
    uint64_t holes = 0;
};

std::string gdal_reason()
{
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? message : "GDAL gives no reason";
}

[[noreturn]] void fail_input(const std::string& name, const std::string& what, const std::string& more = "")
{
    fail("ERROR - " + name + ": " + what + "\n" + more);
}

// A Mercator on WGS 84, which the libtiff reading keeps as it is.
bool mercator_on_wgs84(OGRSpatialReferenceH srs)
{
    if (srs == nullptr || !OSRIsProjected(srs))
        return false;
    const char* method = OSRGetAttrValue(srs, "PROJECTION", 0);
    const char* datum = OSRGetAttrValue(srs, "DATUM", 0);
    return method != nullptr && datum != nullptr && std::strncmp(method, "Mercator", 8) == 0 &&
           std::strcmp(datum, "WGS_1984") == 0;
}

bool open_with_gdal(const std::string& name, GdalInput& in)
{
    in.name = name;
    in.ds = GDALOpenEx(name.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
    if (in.ds == nullptr)
        return false;
    if (GDALGetRasterCount(in.ds) == 0)
        fail_input(name, "GDAL finds no raster bands in it");
    in.pixels = in.ds;
    return true;
}

bool signed_or_float(GDALDataType type)
{
    return type == GDT_Int16 || type == GDT_Int32 || type == GDT_Float32 || type == GDT_Float64;
}

// The kind of its bands, and which are read.
void read_band_kinds(const PaletteOptions& options, GdalInput& in)
{
    const int count = GDALGetRasterCount(in.pixels);
    int rgb[3] = {0, 0, 0};
    std::vector<int> others;
    for (int b = 1; b <= count; ++b) {
        switch (GDALGetRasterColorInterpretation(GDALGetRasterBand(in.pixels, b))) {
        case GCI_AlphaBand: in.alphaband = in.alphaband != 0 ? in.alphaband : b; break;
        case GCI_RedBand: rgb[0] = b; break;
        case GCI_GreenBand: rgb[1] = b; break;
        case GCI_BlueBand: rgb[2] = b; break;
        default: others.push_back(b); break;
        }
    }
    GDALRasterBandH first = GDALGetRasterBand(in.pixels, 1);
    const GDALDataType type = GDALGetRasterDataType(first);
    GDALColorTableH table = GDALGetRasterColorTable(first);
    if (rgb[0] != 0 && rgb[1] != 0 && rgb[2] != 0) {
        in.kind = BandKind::rgb;
        in.bands = {rgb[0], rgb[1], rgb[2]};
    } else if (table != nullptr && (type == GDT_Byte || type == GDT_UInt16)) {
        in.kind = BandKind::palette;
        in.bands = {1};
        const int entries = GDALGetColorEntryCount(table);
        in.table.assign(type == GDT_Byte ? 256 : 65536, {0, 0, 0});
        for (int e = 0; e < entries && e < int(in.table.size()); ++e) {
            GDALColorEntry c;
            GDALGetColorEntryAsRGB(table, e, &c);
            in.table[size_t(e)] = {static_cast<uint8_t>(c.c1), static_cast<uint8_t>(c.c2), static_cast<uint8_t>(c.c3)};
        }
    } else if (signed_or_float(type) && count - (in.alphaband != 0) == 1) {
        in.elevations = true;
        in.kind = BandKind::palette;
        in.bands = {1};
        in.alphaband = 0;
    } else if (others.size() >= 3 && in.alphaband == 0 && count >= 3) {
        in.kind = BandKind::rgb;
        in.bands = {others[0], others[1], others[2]};
    } else {
        in.kind = BandKind::grey;
        in.bands = {others.empty() ? 1 : others[0]};
    }
    for (int b : in.bands) {
        const GDALDataType t = GDALGetRasterDataType(GDALGetRasterBand(in.pixels, b));
        if (!in.elevations && t != GDT_Byte && t != GDT_UInt16)
            fail_input(in.name, format_text("no support for bands of %s samples (8 or 16 bits, or elevations in "
                                            "one band)",
                                            GDALGetDataTypeName(t)));
    }
    in.type = in.elevations ? GDT_Byte : GDALGetRasterDataType(GDALGetRasterBand(in.pixels, in.bands[0]));
    int hasnodata = 0;
    const double nodata = GDALGetRasterNoDataValue(GDALGetRasterBand(in.pixels, in.bands[0]), &hasnodata);
    in.hasnodata = hasnodata != 0 && !options.ignorenodata && !in.elevations;
    in.nodata = nodata;
}

// Whether numbers of a grid can only be degrees: every corner within the
// turn of longitudes and the latitudes, pixels a fraction of a degree.
bool only_degrees(const double* t, int width, int height)
{
    for (const int col : {0, width}) {
        for (const int row : {0, height}) {
            const double x = t[0] + col * t[1] + row * t[2];
            const double y = t[3] + col * t[4] + row * t[5];
            if (!(x >= -180 && x <= 360 && y >= -90 && y <= 90))
                return false;
        }
    }
    return std::fabs(t[1]) + std::fabs(t[2]) < 1 && std::fabs(t[4]) + std::fabs(t[5]) < 1;
}

std::string srs_hint(const PaletteOptions& options)
{
    return "\tName it: morvalen-palette --srs EPSG:NNNN " + shell_file_name(options.inputname) + " " +
           shell_file_name(options.outputname) + " (EPSG:326NN for UTM zone NN north, for instance)\n";
}

// The coordinate system in the .prj file beside `name` (ESRI's WKT, or any
// text GDAL takes), which GDAL does not look for beside every format's world
// file. Null when there is none.
OGRSpatialReferenceH read_prj_file(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? name.substr(0, dot) : name;
    for (const char* ext : {".prj", ".PRJ"}) {
        char** lines = CSLLoad2((stem + ext).c_str(), 1000, 100000, nullptr);
        if (lines == nullptr)
            continue;
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        const bool known = OSRImportFromESRI(srs, lines) == OGRERR_NONE;
        CSLDestroy(lines);
        if (known)
            return srs;
        OSRDestroySpatialReference(srs);
    }
    return nullptr;
}

// Where the input lies, and in what coordinate system.
void read_placement(const PaletteOptions& options, GdalInput& in)
{
    double t[6];
    const bool transform = GDALGetGeoTransform(in.ds, t) == CE_None;
    const bool gcps = GDALGetGCPCount(in.ds) > 0;
    char** rpc = GDALGetMetadata(in.ds, "RPC");
    const OGRSpatialReferenceH own = transform ? GDALGetSpatialRef(in.ds) : gcps ? GDALGetGCPSpatialRef(in.ds) : nullptr;
    in.placed = transform || gcps || CSLCount(rpc) > 0;
    if (!options.srs.empty()) {
        in.srs = OSRNewSpatialReference(nullptr);
        if (OSRSetFromUserInput(in.srs, options.srs.c_str()) != OGRERR_NONE)
            fail(format_text("ERROR - --srs: GDAL does not know the coordinate system '%s'\n", options.srs.c_str()));
    } else if (own != nullptr) {
        in.srs = OSRClone(own);
    } else if (transform && (in.srs = read_prj_file(in.name)) != nullptr) {
        // named beside the world file
    } else if (transform && only_degrees(t, GDALGetRasterXSize(in.ds), GDALGetRasterYSize(in.ds))) {
        warn("WARNING - " + in.name + ": its grid names no coordinate system, and its numbers can only be "
             "degrees: taken as latitude and longitude on WGS 84 (EPSG:4326)\n\tIf they are not, name it: --srs EPSG:NNNN\n");
        in.srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(in.srs, 4326);
    } else if (transform || gcps) {
        fail_input(in.name, "its grid names no coordinate system (no .prj or .aux.xml beside a world file), and its "
                            "numbers are not degrees",
                   srs_hint(options));
    } else if (CSLCount(rpc) > 0) {
        in.srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(in.srs, 4326);
    }
    if (in.srs != nullptr) {
        OSRSetAxisMappingStrategy(in.srs, OAMS_TRADITIONAL_GIS_ORDER);
        in.geographic = OSRIsGeographic(in.srs) != 0;
    }
}

// The largest value of the colour samples of a 16-bit image sets the stretch:
// the range of the fewest bits that hold them (0 to 4095 for 12-bit imagery)
// to 0 to 255.
void find_stretch(GdalInput& in)
{
    unsigned top = 255; // the sample read as 255
    if (in.type == GDT_UInt16 && in.kind != BandKind::palette) {
        double largest = 0;
        for (int b : in.bands) {
            double range[2] = {0, 0};
            if (GDALComputeRasterMinMax(GDALGetRasterBand(in.pixels, b), FALSE, range) != CE_None)
                fail_input(in.name, "cannot read its samples: " + gdal_reason());
            largest = std::max(largest, range[1]);
        }
        while (top < largest && top < 65535)
            top = top * 2 + 1;
    }
    in.stretch.resize(in.type == GDT_UInt16 ? 65536 : 256);
    for (unsigned v = 0; v < in.stretch.size(); ++v)
        in.stretch[v] = static_cast<uint8_t>(v >= top ? 255u : (v * 255u + top / 2) / top);
}

// A new transformer from the input's pixels to `wkt` coordinates.
void* make_transformer(const GdalInput& in, const std::string& wkt)
{
    char** options = CSLSetNameValue(nullptr, "DST_SRS", wkt.c_str());
    if (in.srs != nullptr) {
        char* source = nullptr;
        OSRExportToWkt(in.srs, &source);
        options = CSLSetNameValue(options, "SRC_SRS", source);
        CPLFree(source);
    }
    void* transformer = GDALCreateGenImgProjTransformer2(in.pixels, nullptr, options);
    CSLDestroy(options);
    if (transformer == nullptr)
        fail_input(in.name, "GDAL cannot place its pixels on WGS 84: " + gdal_reason());
    return transformer;
}

std::string wkt_of(OGRSpatialReferenceH srs)
{
    char* text = nullptr;
    OSRExportToWkt(srs, &text);
    std::string wkt = text != nullptr ? text : "";
    CPLFree(text);
    return wkt;
}

// The map's extent on WGS 84 from a grid of its pixels: longitudes taken on
// the turn around its middle, so that a map across 180 has its west edge
// below it and its east edge above. Sets the output's grid and coordinate
// system, cut at latitude 85.
void plan_grid(const PaletteOptions& options, GdalInput& in, Warp& warp)
{
    OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(wgs84, 4326);
    OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    void* transformer = make_transformer(in, wkt_of(wgs84));
    OSRDestroySpatialReference(wgs84);
    const int width = GDALGetRasterXSize(in.pixels);
    const int height = GDALGetRasterYSize(in.pixels);
    const size_t n = size_t(extent_steps + 1) * (extent_steps + 1) + 1;
    std::vector<double> x(n), y(n), z(n, 0);
    std::vector<int> ok(n, 0);
    x[0] = width / 2.0;
    y[0] = height / 2.0;
    for (int i = 0; i <= extent_steps; ++i) {
        for (int j = 0; j <= extent_steps; ++j) {
            const size_t k = 1 + size_t(i) * (extent_steps + 1) + size_t(j);
            x[k] = double(width) * j / extent_steps;
            y[k] = double(height) * i / extent_steps;
        }
    }
    GDALGenImgProjTransform(transformer, FALSE, static_cast<int>(n), x.data(), y.data(), z.data(), ok.data());
    GDALDestroyGenImgProjTransformer(transformer);
    double middle = x[0];
    if (!ok[0] || !std::isfinite(middle)) {
        middle = NAN;
        for (size_t k = 1; k < n && std::isnan(middle); ++k)
            middle = ok[k] && std::isfinite(x[k]) ? x[k] : NAN;
    }
    double west = HUGE_VAL, east = -HUGE_VAL, south = HUGE_VAL, north = -HUGE_VAL;
    for (size_t k = 1; k < n; ++k) {
        if (!ok[k] || !std::isfinite(x[k]) || !std::isfinite(y[k]))
            continue;
        const double lon = x[k] - 360 * std::round((x[k] - middle) / 360);
        west = std::min(west, lon);
        east = std::max(east, lon);
        south = std::min(south, y[k]);
        north = std::max(north, y[k]);
    }
    if (!(west < east && south < north))
        fail_input(in.name, "GDAL cannot place its pixels on WGS 84: " + gdal_reason());
    if (east - west > 360) {
        west = middle - 180;
        east = middle + 180;
    }
    if (!(std::max(south, -max_latitude) < std::min(north, max_latitude)))
        fail_input(in.name, format_text("no part of it lies within latitude %g: its latitudes run from %.10g to %.10g",
                                        max_latitude, south, north));
    south = std::max(south, -max_latitude);
    north = std::min(north, max_latitude);
    // Within the turn from -180 to 180: World Mercator. Across 180: a
    // Mercator centred on the map.
    const double turn = west >= 180 ? -360 : east <= -180 ? 360 : 0;
    west += turn;
    east += turn;
    middle += turn;
    warp.grid.central_meridian = west >= -180 && east <= 180 ? 0 : (west + east) / 2;
    OGRSpatialReferenceH mercator = OSRNewSpatialReference(nullptr);
    if (warp.grid.central_meridian == 0)
        OSRImportFromEPSG(mercator, 3395);
    else
        OSRImportFromProj4(mercator, format_text("+proj=merc +lon_0=%.17g +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
                                                 "+no_defs",
                                                 warp.grid.central_meridian)
                                         .c_str());
    warp.wkt = wkt_of(mercator);
    OSRDestroySpatialReference(mercator);
    const double a = wgs84_semi_major;
    const double x0 = a * radians(west - warp.grid.central_meridian);
    const double x1 = a * radians(east - warp.grid.central_meridian);
    const double y0 = a * wgs84_isometric_latitude(radians(north));
    const double y1 = a * wgs84_isometric_latitude(radians(south));
    warp.width = options.width != 0 ? options.width : static_cast<uint32_t>(width);
    warp.grid.pixel = (x1 - x0) / warp.width;
    const double rows = std::round((y0 - y1) / warp.grid.pixel);
    if (rows > max_chart_size)
        fail_input(in.name, format_text("on Mercator, %u pixels wide, it would be %.0f rows high (%u at most)",
                                        warp.width, rows, max_chart_size),
                   format_text("\tMake it narrower: --width %u\n",
                               static_cast<unsigned>(std::floor(warp.width * max_chart_size / rows))));
    warp.height = static_cast<uint32_t>(std::max(1.0, rows));
    warp.grid.x0 = x0;
    warp.grid.y0 = y0;
}

GDALResampleAlg resampling_of(const PaletteOptions& options, const GdalInput& in)
{
    for (size_t r = 0; r < sizeof resamplings / sizeof resamplings[0]; ++r) {
        if (options.resampling == resampling_names[r])
            return resamplings[r];
    }
    // Entries of a table and classes are not numbers to blend.
    return in.kind == BandKind::palette ? GRA_NearestNeighbour : GRA_Bilinear;
}

size_t sample_bytes(const GdalInput& in) { return in.type == GDT_UInt16 ? 2 : 1; }

// The warper writes a band of rows into `samples` itself: an in-memory
// dataset whose bands are its samples, interleaved by pixel.
void start_warp(const PaletteOptions& options, GdalInput& in, Warp& warp, uint32_t bandrows, Samples& samples)
{
    warp.projection = make_transformer(in, warp.wkt);
    warp.approximation = GDALCreateApproxTransformer(GDALGenImgProjTransform, warp.projection, 0.125);
    const int count = static_cast<int>(in.bands.size());
    warp.band = GDALCreate(GDALGetDriverByName("MEM"), "", static_cast<int>(warp.width), static_cast<int>(bandrows), 0,
                           in.type, nullptr);
    const size_t size = sample_bytes(in);
    for (int b = 0; b <= count && warp.band != nullptr; ++b) {
        char** bandoptions = CSLSetNameValue(
            nullptr, "DATAPOINTER", format_text("%p", static_cast<void*>(samples.bytes.data() + b * size)).c_str());
        bandoptions = CSLSetNameValue(bandoptions, "PIXELOFFSET", std::to_string(size * samples.count).c_str());
        bandoptions = CSLSetNameValue(bandoptions, "LINEOFFSET",
                                      std::to_string(size * samples.count * warp.width).c_str());
        const CPLErr added = GDALAddBand(warp.band, in.type, bandoptions);
        CSLDestroy(bandoptions);
        if (added != CE_None) {
            GDALClose(warp.band);
            warp.band = nullptr;
        }
    }
    if (warp.band == nullptr)
        fail_input(in.name, "cannot hold a band of rows: " + gdal_reason());
    GDALWarpOptions* o = GDALCreateWarpOptions();
    o->hSrcDS = in.pixels;
    o->hDstDS = warp.band;
    o->nBandCount = count;
    o->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * size_t(count)));
    o->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * size_t(count)));
    for (int b = 0; b < count; ++b) {
        o->panSrcBands[b] = in.bands[size_t(b)];
        o->panDstBands[b] = b + 1;
    }
    o->nSrcAlphaBand = in.alphaband;
    o->nDstAlphaBand = count + 1;
    o->eResampleAlg = resampling_of(options, in);
    o->eWorkingDataType = in.type;
    o->dfWarpMemoryLimit = warp_memory_bytes;
    o->pfnTransformer = GDALApproxTransform;
    o->pTransformerArg = warp.approximation;
    if (in.hasnodata) {
        o->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * size_t(count)));
        for (int b = 0; b < count; ++b)
            o->padfSrcNoDataReal[b] = in.nodata;
    }
    o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "INIT_DEST", "0");
    o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "UNIFIED_SRC_NODATA", "YES");
    o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "DST_ALPHA_MAX", "255");
    // One thread: with several, a band warped again (the colours are counted
    // in one pass and mapped in the next) did not always come out as the
    // first time, and its pixels then had colours the count never saw.
    o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "NUM_THREADS", "1");
    if (in.alphaband != 0 && in.type == GDT_UInt16)
        o->papszWarpOptions = CSLSetNameValue(o->papszWarpOptions, "SRC_ALPHA_MAX", "65535");
    warp.options = o;
    warp.operation = GDALCreateWarpOperation(o);
    if (warp.operation == nullptr)
        fail_input(in.name, "GDAL cannot warp it: " + gdal_reason());
}

void end_warp(Warp& warp)
{
    if (warp.operation != nullptr)
        GDALDestroyWarpOperation(warp.operation);
    if (warp.options != nullptr)
        GDALDestroyWarpOptions(warp.options);
    if (warp.approximation != nullptr)
        GDALDestroyApproxTransformer(warp.approximation);
    if (warp.projection != nullptr)
        GDALDestroyGenImgProjTransformer(warp.projection);
    if (warp.band != nullptr)
        GDALClose(warp.band);
    warp = Warp();
}

// Rows `first` to `first + rows` of the output's grid, warped, into `samples`.
void warp_rows(const GdalInput& in, Warp& warp, uint32_t first, uint32_t rows)
{
    const double transform[6] = {warp.grid.x0, warp.grid.pixel, 0, warp.grid.y0 - first * warp.grid.pixel, 0,
                                 -warp.grid.pixel};
    GDALSetGenImgProjTransformerDstGeoTransform(warp.projection, transform);
    if (GDALChunkAndWarpImage(warp.operation, 0, 0, static_cast<int>(warp.width), static_cast<int>(rows)) != CE_None)
        fail_input(in.name, format_text("could not warp rows %u to %u: ", first, first + rows - 1) + gdal_reason());
}

// Sample `s` of a pixel of samples of `size` bytes (1 or 2, in the
// machine's byte order).
inline unsigned sample_at(const uint8_t* pixel, int s, size_t size)
{
    if (size == 1)
        return pixel[s];
    uint16_t v;
    std::memcpy(&v, pixel + 2 * s, 2);
    return v;
}

// Rows of the input as they are (it has no grid to warp), alpha from its
// alpha band or no-data value.
void read_rows(const GdalInput& in, uint32_t width, uint32_t first, uint32_t rows, Samples& samples)
{
    const size_t size = sample_bytes(in);
    const int pixelspace = static_cast<int>(size) * samples.count;
    const int colours = static_cast<int>(in.bands.size());
    std::vector<int> bands = in.bands;
    if (in.alphaband != 0)
        bands.push_back(in.alphaband);
    if (GDALDatasetRasterIO(in.pixels, GF_Read, 0, static_cast<int>(first), static_cast<int>(width),
                            static_cast<int>(rows), samples.bytes.data(), static_cast<int>(width),
                            static_cast<int>(rows), in.type, static_cast<int>(bands.size()), bands.data(), pixelspace,
                            pixelspace * static_cast<int>(width), static_cast<int>(size)) != CE_None)
        fail_input(in.name, format_text("could not read row %u: ", first) + gdal_reason());
    const size_t pixels = size_t(width) * rows;
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t* pixel = samples.bytes.data() + p * size_t(pixelspace);
        auto sample = [&](int s) { return sample_at(pixel, s, size); };
        unsigned alpha = in.alphaband != 0 ? sample(colours) : 255;
        if (in.alphaband != 0 && size == 2)
            alpha = (alpha + 128) / 257;
        bool nodata = in.hasnodata;
        for (int c = 0; c < colours && nodata; ++c)
            nodata = sample(c) == in.nodata;
        if (nodata)
            alpha = 0;
        if (size == 1) {
            pixel[colours] = static_cast<uint8_t>(alpha);
        } else {
            const uint16_t v = static_cast<uint16_t>(alpha);
            std::memcpy(pixel + 2 * colours, &v, 2);
        }
    }
}

// Counts the pixels of no data between pixels of data in a row of `width`
// alphas, `step` bytes apart.
uint64_t holes_in_row(const uint8_t* alpha, size_t step, uint32_t width)
{
    uint32_t first = 0;
    while (first < width && alpha[first * step] == 0)
        ++first;
    uint32_t last = width;
    while (last > first && alpha[(last - 1) * step] == 0)
        --last;
    uint64_t holes = 0;
    for (uint32_t x = first; x < last; ++x)
        holes += alpha[x * step] == 0;
    return holes;
}

// The common case: eight-bit RGB or palette entries and alpha, as RGBA over
// the background.
void byte_to_rgba(const GdalInput& in, const std::array<uint8_t, 3>& bg, size_t pixels, const uint8_t* in_pixels,
                  uint8_t* out)
{
    const bool rgb = in.kind == BandKind::rgb;
    const size_t step = rgb ? 4 : 2;
    for (size_t p = 0; p < pixels; ++p, in_pixels += step, out += 4) {
        const uint8_t* c = rgb ? in_pixels : in.table[in_pixels[0]].data();
        const unsigned a = in_pixels[step - 1];
        if (a == 255) {
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        } else {
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<uint8_t>((c[k] * a + bg[size_t(k)] * (255 - a) + 127) / 255);
        }
        out[3] = 255;
    }
}

// The samples of a band of rows as RGBA over the background; counts the
// pixels of no data within the map.
void to_rgba(const GdalInput& in, const std::array<uint8_t, 3>& background, uint32_t width, uint32_t rows,
             Samples& samples, uint8_t* rgba)
{
    const size_t size = sample_bytes(in);
    const int count = samples.count;
    const uint8_t* stretch = in.stretch.data();
    if (size == 1 && (in.kind == BandKind::rgb || in.kind == BandKind::palette) && in.table.size() != 65536) {
        byte_to_rgba(in, background, size_t(width) * rows, samples.bytes.data(), rgba);
        if (in.hasnodata) {
            for (uint32_t r = 0; r < rows; ++r)
                samples.holes += holes_in_row(samples.bytes.data() + (size_t(r) * width + 1) * count - 1,
                                              size_t(count), width);
        }
        return;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = samples.bytes.data() + size_t(r) * width * count * size;
        uint8_t* out = rgba + size_t(r) * width * 4;
        uint32_t lastdata = UINT32_MAX;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const uint8_t* pixel = row + size_t(x) * count * size;
            auto sample = [&](int s) { return sample_at(pixel, s, size); };
            unsigned c[3];
            if (in.kind == BandKind::palette) {
                const std::array<uint8_t, 3>& e = in.table[std::min<size_t>(sample(0), in.table.size() - 1)];
                c[0] = e[0];
                c[1] = e[1];
                c[2] = e[2];
            } else if (in.kind == BandKind::rgb) {
                c[0] = stretch[sample(0)];
                c[1] = stretch[sample(1)];
                c[2] = stretch[sample(2)];
            } else {
                c[0] = c[1] = c[2] = stretch[sample(0)];
            }
            const unsigned a = std::min(255u, sample(count - 1));
            if (a != 0) {
                if (lastdata != UINT32_MAX && x > lastdata + 1)
                    samples.holes += x - lastdata - 1;
                lastdata = x;
            }
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<uint8_t>(a == 255 ? c[k] : (c[k] * a + background[size_t(k)] * (255 - a) + 127) / 255);
            out[3] = 255;
        }
    }
}

// The GDAL library, set up once for the run: quiet (its reasons go into our
// messages), its cache of blocks bounded.
void start_gdal()
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr)
        CPLSetConfigOption("GDAL_CACHEMAX", block_cache_megabytes);
    GDALAllRegister();
}

} // namespace

extern "C" int morvalen_palette_through_gdal(const PaletteOptions* given, PaletteRun* running, int tiffnogrid)
{
    const PaletteOptions& options = *given;
    PaletteRun& run = *running;
    const std::string& name = options.inputname;
    start_gdal();
    GdalInput in;
    if (tiffnogrid) {
        // Placed by a world file and its coordinate system, if at all: read
        // as it is unless that is another grid than Mercator.
        in.ds = GDALOpenEx(name.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
        double t[6];
        OGRSpatialReferenceH srs = nullptr;
        if (in.ds != nullptr && GDALGetGeoTransform(in.ds, t) == CE_None)
            srs = GDALGetSpatialRef(in.ds) != nullptr ? OSRClone(GDALGetSpatialRef(in.ds)) : read_prj_file(name);
        const bool other = srs != nullptr && !mercator_on_wgs84(srs);
        if (srs != nullptr)
            OSRDestroySpatialReference(srs);
        if (!other) {
            if (in.ds != nullptr)
                GDALClose(in.ds);
            GDALDestroy();
            return 0;
        }
        GDALClose(in.ds);
    }
    // What GDAL cannot open either is refused by the libtiff reading, in
    // its words.
    if (!open_with_gdal(name, in)) {
        GDALDestroy();
        return 0;
    }
    read_band_kinds(options, in);
    read_placement(options, in);
    if (in.elevations) {
        std::string error;
        in.pixels = shade_elevations(in.ds, in.geographic, error);
        if (in.pixels == nullptr)
            fail_input(name, "cannot shade its elevations: " + error);
        if (in.srs != nullptr)
            GDALSetSpatialRef(in.pixels, in.srs);
        in.elevations = false;
        read_band_kinds(options, in);
        in.hasnodata = true;
        in.nodata = 0;
    }
    const bool shaded = in.pixels != in.ds;
    find_stretch(in);

    Warp warp;
    uint32_t width = static_cast<uint32_t>(GDALGetRasterXSize(in.pixels));
    uint32_t height = static_cast<uint32_t>(GDALGetRasterYSize(in.pixels));
    if (in.placed) {
        plan_grid(options, in, warp);
        width = warp.width;
        height = warp.height;
    }
    const uint32_t bandrows = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(1, band_pixels / width), height));

    // The output is refused when it is the input file.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    TagCarrier carrier;
    if (open_tag_carrier(carrier, in.placed ? &warp.grid : nullptr, fd) == nullptr)
        fail_input(name, "cannot make the GeoTIFF tags of the output");
    run.image.tiff = carrier.tiff;

    Samples samples;
    samples.count = static_cast<int>(in.bands.size()) + 1;
    samples.bytes.resize(size_t(bandrows) * width * samples.count * sample_bytes(in));
    if (in.placed)
        start_warp(options, in, warp, bandrows, samples);
    bool counting = true; // the first reading of each band counts its holes
    uint32_t counted = 0;
    RowSource source;
    source.name = name;
    source.width = width;
    source.height = height;
    source.bandrows = bandrows;
    source.tags = carrier.tiff;
    source.read = [&](uint32_t first, uint8_t* rgba) {
        const uint32_t rows = std::min(bandrows, height - first);
        if (in.placed)
            warp_rows(in, warp, first, rows);
        else
            read_rows(in, width, first, rows, samples);
        const uint64_t before = samples.holes;
        to_rgba(in, options.background, width, rows, samples, rgba);
        counting = counting && first == counted;
        if (counting)
            counted += rows;
        else
            samples.holes = before;
        return rows;
    };
    write_palette_image(options, run, source);
    TIFFClose(carrier.tiff);
    run.image.tiff = nullptr;
    if (fd >= 0)
        close(fd);
    end_warp(warp);
    if (shaded)
        GDALClose(in.pixels);
    GDALClose(in.ds);
    if (in.srs != nullptr)
        OSRDestroySpatialReference(in.srs);
    // The warper's threads joined and GDAL's caches freed: nothing of GDAL
    // runs after this.
    GDALDestroy();
    // Elevations have no colours of their own.
    if (in.hasnodata && samples.holes > 0 && !shaded)
        warn(format_text("WARNING - %s: %llu pixels within the map are of its no-data value, %.10g, and are left "
                         "as the background: a colour of the map, perhaps\n",
                         name.c_str(), static_cast<unsigned long long>(samples.holes), in.nodata) +
             "\tKeep them as they are: morvalen-palette --nodata none " + shell_file_name(options.inputname) + " " +
             shell_file_name(options.outputname) + "\n");
    return 1;
}
