/*
 * Builds the georeferencing of a test TIFF as plain values and stores it from a callback that
 * write_tiff_fixture is given. The model tags go in first, then either the raw GeoKey directory or
 * the key lists, which libgeotiff encodes. XTIFFInitialize has to run before the file is opened,
 * since libtiff rejects tags it has no definition for.
 */
#include "geotiff_fixture.h"

#include <geotiffio.h>
#include <xtiffio.h>

GeoTiffFixture projected_fixture(const TiffFixture& image, int pcs, double x0, double y0, double dx, double dy)
{
    GeoTiffFixture f;
    f.image = image;
    f.pixelscale = {dx, dy, 0};
    // Raster point (0, 0) is pinned to (x0, y0), and y falls as rows go down: with dy 2800, row 10
    // starts at y0 - 28000.
    f.tiepoints = {0, 0, 0, x0, y0, 0};
    f.shortkeys = {{GTModelTypeGeoKey, ModelTypeProjected},
                   {GTRasterTypeGeoKey, RasterPixelIsArea},
                   {ProjectedCSTypeGeoKey, pcs}};
    return f;
}

namespace {

void set_doubles(TIFF* tif, ttag_t tag, const std::vector<double>& values)
{
    if (!values.empty())
        TIFFSetField(tif, tag, static_cast<uint16_t>(values.size()), values.data());
}

void set_georeferencing(TIFF* tif, const GeoTiffFixture& f)
{
    set_doubles(tif, TIFFTAG_GEOPIXELSCALE, f.pixelscale);
    set_doubles(tif, TIFFTAG_GEOTIEPOINTS, f.tiepoints);
    set_doubles(tif, TIFFTAG_GEOTRANSMATRIX, f.transformation);
    if (!f.rawdirectory.empty()) {
        TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, static_cast<uint16_t>(f.rawdirectory.size()),
                     f.rawdirectory.data());
        set_doubles(tif, TIFFTAG_GEODOUBLEPARAMS, f.rawdoubles);
        if (!f.rawascii.empty())
            TIFFSetField(tif, TIFFTAG_GEOASCIIPARAMS, f.rawascii.c_str());
        return;
    }
    if (f.shortkeys.empty() && f.doublekeys.empty() && f.doublearrays.empty() && f.asciikeys.empty())
        return;
    GTIF* gt = GTIFNew(tif);
    for (const auto& [key, value] : f.shortkeys)
        GTIFKeySet(gt, static_cast<geokey_t>(key), TYPE_SHORT, 1, value);
    for (const auto& [key, value] : f.doublekeys)
        GTIFKeySet(gt, static_cast<geokey_t>(key), TYPE_DOUBLE, 1, value);
    // For doubles, GTIFKeySet takes a pointer when the count is above 1 but the number itself when
    // it is 1, so single values belong in doublekeys.
    for (const auto& [key, values] : f.doublearrays)
        GTIFKeySet(gt, static_cast<geokey_t>(key), TYPE_DOUBLE, static_cast<int>(values.size()), values.data());
    for (const auto& [key, value] : f.asciikeys)
        GTIFKeySet(gt, static_cast<geokey_t>(key), TYPE_ASCII, 0, value.c_str());
    // Until this call the keys are held in gt alone; it puts them into the TIFF's tags, so it must
    // come before GTIFFree.
    GTIFWriteKeys(gt);
    GTIFFree(gt);
}

} // namespace

bool write_geotiff_fixture(const std::string& path, const GeoTiffFixture& f)
{
    XTIFFInitialize(); // the GeoTIFF tags known to libtiff's writer
    return write_tiff_fixture(path, f.image, [&f](TIFF* tif) { set_georeferencing(tif, f); });
}
