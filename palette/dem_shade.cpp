/*
 * Turns a grid of heights into a paletted image by combining two readings of it. GDAL's hillshade
 * gives the light on each cell, and the heights themselves decide whether a cell is no data, sea
 * or land. Both are read a row at a time and merged into one byte per cell, whose meaning the
 * colour table attached at the end supplies. The input dataset stays open; the intermediate
 * hillshade is closed on every path, and the result is the caller's to close.
 */
#include "palette/dem_shade.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_utils.h>

namespace {

// The sea's colour, and the land's in full light.
constexpr GDALColorEntry sea = {170, 211, 223, 255};
constexpr GDALColorEntry land = {236, 224, 190, 255};
// Metres in a degree of latitude, for heights on a latitude/longitude grid.
constexpr const char* metres_per_degree = "111120";

std::string last_error()
{
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? message : "GDAL gives no reason";
}

// Returns an in-memory dataset the caller must close, or null with `error` set. Edges are computed
// too, as the outermost cells would otherwise come out as no data.
GDALDatasetH hillshade(GDALDatasetH dem, bool degrees, std::string& error)
{
    char** argv = nullptr;
    argv = CSLAddString(argv, "-of");
    argv = CSLAddString(argv, "MEM");
    argv = CSLAddString(argv, "-compute_edges");
    argv = CSLAddString(argv, "-q");
    // The slope needs heights and distances in one unit: with this scale, a rise of 1111.2 m over
    // 0.01 degree counts as 1 in 1.
    if (degrees) {
        argv = CSLAddString(argv, "-s");
        argv = CSLAddString(argv, metres_per_degree);
    }
    GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(argv, nullptr);
    CSLDestroy(argv);
    int usage = 0;
    GDALDatasetH shaded =
        options != nullptr ? GDALDEMProcessing("", dem, "hillshade", nullptr, options, &usage) : nullptr;
    GDALDEMProcessingOptionsFree(options);
    if (shaded == nullptr)
        error = last_error();
    return shaded;
}

} // namespace

GDALDatasetH shade_elevations(GDALDatasetH dem, bool degrees, std::string& error)
{
    GDALDatasetH shaded = hillshade(dem, degrees, error);
    if (shaded == nullptr)
        return nullptr;
    const int width = GDALGetRasterXSize(dem);
    const int height = GDALGetRasterYSize(dem);
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 1, GDT_Byte, nullptr);
    // The reason is copied before anything is closed, since closing may itself change GDAL's last
    // error.
    if (out == nullptr) {
        error = last_error();
        GDALClose(shaded);
        return nullptr;
    }
    double transform[6];
    // Placement is copied only where the input has it, so ground control points carry over as well
    // as a transform.
    if (GDALGetGeoTransform(dem, transform) == CE_None)
        GDALSetGeoTransform(out, transform);
    if (const OGRSpatialReferenceH srs = GDALGetSpatialRef(dem))
        GDALSetSpatialRef(out, srs);
    if (GDALGetGCPCount(dem) > 0)
        GDALSetGCPs2(out, GDALGetGCPCount(dem), GDALGetGCPs(dem), GDALGetGCPSpatialRef(dem));

    GDALRasterBandH heights = GDALGetRasterBand(dem, 1);
    GDALRasterBandH light = GDALGetRasterBand(shaded, 1);
    GDALRasterBandH entries = GDALGetRasterBand(out, 1);
    int hasnodata = 0;
    const double nodata = GDALGetRasterNoDataValue(heights, &hasnodata);
    std::vector<double> z(static_cast<size_t>(width));
    std::vector<uint8_t> shade(static_cast<size_t>(width));
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        if (GDALRasterIO(heights, GF_Read, 0, y, width, 1, z.data(), width, 1, GDT_Float64, 0, 0) != CE_None ||
            GDALRasterIO(light, GF_Read, 0, y, width, 1, shade.data(), width, 1, GDT_Byte, 0, 0) != CE_None) {
            error = last_error();
            GDALClose(shaded);
            GDALClose(out);
            return nullptr;
        }
        for (int x = 0; x < width; ++x) {
            const double h = z[static_cast<size_t>(x)];
            // Tested before the sea: a no-data value of -9999 would otherwise pass for a height
            // below 0.
            const bool none = std::isnan(h) || (hasnodata && h == nodata);
            // The hillshade's own no-data is 0; its light 1 to 255.
            const unsigned s = shade[static_cast<size_t>(x)];
            // Light 1 gives entry 2, 128 gives 128 and 255 gives 255. Land whose light is 0 is
            // raised to 1, so it takes the darkest land entry, not no data.
            row[static_cast<size_t>(x)] = static_cast<uint8_t>(none ? 0 : h <= 0 ? 1 : 2 + (std::max(s, 1u) - 1) * 253 / 254);
        }
        if (GDALRasterIO(entries, GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0) != CE_None) {
            error = last_error();
            GDALClose(shaded);
            GDALClose(out);
            return nullptr;
        }
    }
    GDALClose(shaded);

    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    const GDALColorEntry none = {255, 255, 255, 0};
    GDALSetColorEntry(table, 0, &none);
    GDALSetColorEntry(table, 1, &sea);
    for (int e = 2; e < 256; ++e) {
        // From a third of the land's colour in shadow to all of it in light.
        const double f = (1 + 2.0 * (e - 2) / 253) / 3;
        // Entry 2 has f = 1/3, so red 236 becomes 79; entry 255 has f = 1 and keeps 236.
        const GDALColorEntry c = {static_cast<short>(std::lround(land.c1 * f)), static_cast<short>(std::lround(land.c2 * f)),
                                  static_cast<short>(std::lround(land.c3 * f)), 255};
        GDALSetColorEntry(table, e, &c);
    }
    // The band keeps its own copy, so the table is destroyed here.
    GDALSetRasterColorTable(entries, table);
    GDALDestroyColorTable(table);
    GDALSetRasterColorInterpretation(entries, GCI_PaletteIndex);
    GDALSetRasterNoDataValue(entries, 0);
    return out;
}
