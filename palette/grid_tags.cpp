/*
 * Makes a one-pixel TIFF in memory whose only purpose is its tags. open_tag_carrier writes it
 * through libtiff's client callbacks into the carrier's string, closes it, and opens the same
 * bytes again for reading. Both handles hold the carrier's address, so the carrier must neither
 * move nor go away while the returned handle is open.
 */
#include "palette/grid_tags.h"

#include <algorithm>
#include <cstring>

#include <geotiffio.h>
#include <xtiffio.h>

namespace {

constexpr unsigned short epsg_world_mercator = 3395;
constexpr unsigned short epsg_wgs84 = 4326;
constexpr unsigned short epsg_metre = 9001;

TagCarrier& carrier_of(thandle_t handle) { return *static_cast<TagCarrier*>(handle); }

// A read at or past the end gives 0 bytes, and one that crosses it gives what is left, which
// libtiff takes as a short read.
tmsize_t read_bytes(thandle_t handle, void* buffer, tmsize_t size)
{
    TagCarrier& c = carrier_of(handle);
    const uint64_t left = c.at < c.bytes.size() ? c.bytes.size() - c.at : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(size)));
    std::memcpy(buffer, c.bytes.data() + c.at, n);
    c.at += n;
    return static_cast<tmsize_t>(n);
}

// Grows the string only when the write goes past its end. Writes inside it replace bytes, which
// libtiff needs when it goes back to fill in the offset of the directory.
tmsize_t write_bytes(thandle_t handle, void* buffer, tmsize_t size)
{
    TagCarrier& c = carrier_of(handle);
    const size_t n = static_cast<size_t>(size);
    if (c.bytes.size() < c.at + n)
        c.bytes.resize(static_cast<size_t>(c.at + n));
    std::memcpy(&c.bytes[static_cast<size_t>(c.at)], buffer, n);
    c.at += n;
    return size;
}

// The position is not held to the size: a write beyond the end makes resize fill the gap with
// zeros.
toff_t seek_to(thandle_t handle, toff_t offset, int whence)
{
    TagCarrier& c = carrier_of(handle);
    const uint64_t base = whence == SEEK_CUR ? c.at : whence == SEEK_END ? c.bytes.size() : 0;
    c.at = base + offset;
    return c.at;
}

// The bytes belong to the carrier and must outlast the writing handle, as the second open reads
// them.
int close_nothing(thandle_t) { return 0; }

toff_t size_of(thandle_t handle) { return carrier_of(handle).bytes.size(); }

// 0 tells libtiff that there is no mapping, so it goes through read_bytes.
int map_nothing(thandle_t, void**, toff_t*) { return 0; }

void unmap_nothing(thandle_t, void*, toff_t) {}

// Starts from the first byte, since writing leaves the position elsewhere. The XTIFF call makes
// the GeoTIFF tags known to the handle.
TIFF* open_in_memory(TagCarrier& carrier, const char* mode)
{
    carrier.at = 0;
    return XTIFFClientOpen("grid tags", mode, &carrier, read_bytes, write_bytes, seek_to, close_nothing, size_of,
                           map_nothing, unmap_nothing);
}

// GTIFKeySet takes a single value as a variadic argument and reads it by the type named, so type
// and argument must agree.
void set_short(GTIF* gt, geokey_t key, unsigned short value) { GTIFKeySet(gt, key, TYPE_SHORT, 1, value); }

void set_double(GTIF* gt, geokey_t key, double value) { GTIFKeySet(gt, key, TYPE_DOUBLE, 1, value); }

// The GeoKeys of the grid: World Mercator by its EPSG code, any other
// central meridian as a Mercator (variant A) of its own on WGS 84.
bool write_grid_keys(TIFF* tif, const MercatorGrid& grid)
{
    const double scale[3] = {grid.pixel, grid.pixel, 0};
    // Ties the raster's corner (0, 0) to (x0, y0). The scale is positive though y falls as rows go
    // down: with x0 1000, y0 5000 and a pixel of 10, column 2 of row 3 starts at 1020, 4970.
    const double tie[6] = {0, 0, 0, grid.x0, grid.y0, 0};
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    GTIF* gt = GTIFNew(tif);
    if (gt == nullptr)
        return false;
    set_short(gt, GTModelTypeGeoKey, ModelTypeProjected);
    set_short(gt, GTRasterTypeGeoKey, RasterPixelIsArea);
    // An exact comparison: any other meridian, however small, is spelled out in full, since a
    // user-defined system has no code to take its parameters from.
    if (grid.central_meridian == 0) {
        set_short(gt, ProjectedCSTypeGeoKey, epsg_world_mercator);
    } else {
        set_short(gt, GeographicTypeGeoKey, epsg_wgs84);
        set_short(gt, ProjectedCSTypeGeoKey, KvUserDefined);
        set_short(gt, ProjectionGeoKey, KvUserDefined);
        set_short(gt, ProjCoordTransGeoKey, CT_Mercator);
        set_short(gt, ProjLinearUnitsGeoKey, epsg_metre);
        set_double(gt, ProjNatOriginLatGeoKey, 0);
        set_double(gt, ProjNatOriginLongGeoKey, grid.central_meridian);
        set_double(gt, ProjScaleAtNatOriginGeoKey, 1);
        set_double(gt, ProjFalseEastingGeoKey, 0);
        set_double(gt, ProjFalseNorthingGeoKey, 0);
    }
    // This hands the keys to the TIFF's tags. They reach the bytes when the directory is written.
    const bool written = GTIFWriteKeys(gt) != 0;
    GTIFFree(gt);
    return written;
}

} // namespace

TIFF* open_tag_carrier(TagCarrier& carrier, const MercatorGrid* grid, int input_fd)
{
    carrier.bytes.clear();
    TIFF* tif = open_in_memory(carrier, "w");
    if (tif == nullptr)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    uint8_t pixel = 0;
    // The order matters: tags set after TIFFWriteDirectory would not be in this directory. A
    // failure at one step skips the rest.
    const bool written = (grid == nullptr || write_grid_keys(tif, *grid)) && TIFFWriteScanline(tif, &pixel, 0, 0) == 1 &&
                         TIFFWriteDirectory(tif) == 1;
    // Closed on failure too, and before the bytes are opened again.
    TIFFClose(tif);
    if (!written)
        return nullptr;
    carrier.tiff = open_in_memory(carrier, "r");
    // Changes only the number the handle reports: the reading still goes through the callbacks.
    if (carrier.tiff != nullptr)
        TIFFSetFileno(carrier.tiff, input_fd);
    return carrier.tiff;
}
