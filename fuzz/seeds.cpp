// Writes a small seed corpus for the conversion harness: tiny palette TIFFs
// in every bit depth and layout, proportioned for the harness's corners, and
// GeoTIFFs on every kind of grid the georeferencing reader tells apart.
#include <cstdio>
#include <string>

#include <geotiffio.h>

#include "geotiff_fixture.h"
#include "tiff_fixture.h"

namespace {

// Takes n by reference to go on with main's numbering, and stops at the first file that cannot be
// written. Most variants start as a copy of seeds[0], the plain 3395 grid, and change only what
// sets them apart.
bool write_geotiff_seeds(const std::string& dir, int& n)
{
    TiffFixture image = palette_fixture(16, 16, 4, 9);
    for (uint32_t i = 0; i < 16 * 16; ++i)
        image.pixels.push_back(static_cast<uint8_t>((i / 5) % 9));
    // Square pixels of a square Mercator extent from the equator north.
    const double side = 110000;
    std::vector<GeoTiffFixture> seeds;
    seeds.push_back(projected_fixture(image, 3395, 0, side, side / 16, side / 16));
    seeds.push_back(projected_fixture(image, 3857, 0, side, side / 16, side / 16));
    // The origin is moved by 1000 and 2000, the same as the false easting and northing given
    // below; less those, the extent is that of the first seed.
    GeoTiffFixture custom = projected_fixture(image, KvUserDefined, 1000, side + 2000, side / 16, side / 16);
    custom.shortkeys.insert(custom.shortkeys.end(), {{GeographicTypeGeoKey, 4326},
                                                     {ProjectionGeoKey, KvUserDefined},
                                                     {ProjCoordTransGeoKey, CT_Mercator},
                                                     {ProjLinearUnitsGeoKey, 9001}});
    custom.doublekeys = {{ProjNatOriginLongGeoKey, 20}, {ProjStdParallel1GeoKey, 30},
                         {ProjFalseEastingGeoKey, 1000}, {ProjFalseNorthingGeoKey, 2000}};
    seeds.push_back(custom);
    GeoTiffFixture point = seeds[0];
    // Found by position: this relies on projected_fixture placing the raster type second among the
    // short keys.
    point.shortkeys[1].second = RasterPixelIsPoint;
    seeds.push_back(point);
    GeoTiffFixture geographic = seeds[0];
    // Sixteen pixels of 1/16 degree from longitude 0, latitude 1 make one square degree down to
    // the equator. The short keys are replaced whole, so that no projected key is left from the
    // copy.
    geographic.pixelscale = {1.0 / 16, 1.0 / 16, 0};
    geographic.tiepoints = {0, 0, 0, 0, 1, 0};
    geographic.shortkeys = {{GTModelTypeGeoKey, ModelTypeGeographic}, {GeographicTypeGeoKey, 4326}};
    seeds.push_back(geographic);
    // EPSG 32631 is UTM zone 31 north, a projected grid but a transverse one; 500000 is the
    // easting of its central meridian.
    seeds.push_back(projected_fixture(image, 32631, 500000, side, side / 16, side / 16));
    GeoTiffFixture rotated = seeds[0];
    rotated.pixelscale.clear();
    rotated.tiepoints.clear();
    // The matrix, in rows of four, stands in for the scale and tiepoint cleared above. With side /
    // 16 = 6875, x = 6875 * column + 10 * row and y = 10 * column - 6875 * row + 110000, so the
    // two 10s tilt the grid.
    rotated.transformation = {side / 16, 10, 0, 0, 10, -side / 16, 0, side, 0, 0, 0, 0, 0, 0, 0, 1};
    seeds.push_back(rotated);
    GeoTiffFixture damaged = seeds[0];
    // After the header, which announces three keys, come four numbers a key. The first two keys
    // hold their value in place; the citation points into tag 34737, the ASCII parameters.
    damaged.rawdirectory = {1, 1, 0, 3, GTModelTypeGeoKey, 0, 1, 1, ProjectedCSTypeGeoKey, 0, 1, 3395,
                            GTCitationGeoKey, 34737, 40, 0}; // 40 characters of 15
    damaged.rawascii = "World Mercator|";
    seeds.push_back(damaged);
    for (const GeoTiffFixture& f : seeds) {
        if (!write_geotiff_fixture(dir + "/seed-" + std::to_string(n++) + ".tif", f))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // One counter runs through every group, so no seed overwrites another: 0 to 31 for depths and
    // layouts, 32 and 33 for the black entry, 34 to 41 for the other images, then the GeoTIFFs.
    int n = 0;
    for (uint16_t bits : {1, 2, 3, 4, 5, 6, 7, 8}) {
        for (int layout = 0; layout < 4; ++layout) {
            TiffFixture f;
            // Sides of 17 to 24 pixels, so that the tiled layout needs two 16-pixel tiles each
            // way, the outer ones only partly filled.
            f.width = 16 + bits;
            f.height = 16 + bits;
            f.bits = bits;
            const unsigned colours = bits == 8 ? 100 : (1u << bits);
            set_palette(f, colours);
            // TIFF's compression codes: layout 0 is uncompressed, 1 is LZW, 2 is PackBits with one
            // row to a strip, 3 is Deflate in tiles.
            f.compression = layout == 1 ? 5 : layout == 2 ? 32773 : layout == 3 ? 8 : 1;
            f.rowsperstrip = layout == 2 ? 1 : 0;
            if (layout == 3)
                f.tilewidth = f.tilelength = 16;
            for (uint32_t i = 0; i < f.width * f.height; ++i)
                f.pixels.push_back(static_cast<uint8_t>((i / 3 + i / 40) % colours));
            if (!write_tiff_fixture(dir + "/seed-" + std::to_string(n++) + ".tif", f))
                return 1;
        }
    }
    // Palettes whose black entry 3 the pixels use, so that it is a colour
    // and the chart is written again: strips and tiles.
    for (int layout = 0; layout < 2; ++layout) {
        TiffFixture f;
        f.width = f.height = 20;
        set_palette(f, 12);
        f.red[3] = f.green[3] = f.blue[3] = 0;
        f.compression = layout == 0 ? 5 : 8;
        if (layout == 1)
            f.tilewidth = f.tilelength = 16;
        // Values run from 0 to 9 in runs of seven, so entry 3 first appears at pixel 21, while
        // entries 10 and 11 stay unused.
        for (uint32_t i = 0; i < f.width * f.height; ++i)
            f.pixels.push_back(static_cast<uint8_t>(i / 7 % 10));
        if (!write_tiff_fixture(dir + "/seed-" + std::to_string(n++) + ".tif", f))
            return 1;
    }
    // Images that are not palettes, for morvalen-palette: RGB, RGB with
    // alpha, greyscale, bilevel under CCITT, 16-bit, tiled, in separate planes.
    struct Other {
        // These hold TIFF's own codes: photometric 0 and 1 are grey with white or black as zero, 2
        // is RGB; planar 2 keeps each sample in its own plane. A tile of 0 leaves the image in
        // strips.
        uint16_t photometric, samples, bits, compression, planar;
        uint32_t tile;
    };
    for (const Other& o : {Other{2, 3, 8, 8, 1, 0}, Other{2, 4, 8, 5, 1, 0}, Other{1, 1, 8, 1, 1, 0},
                           Other{0, 1, 1, 4, 1, 0}, Other{1, 1, 16, 8, 1, 0}, Other{2, 3, 8, 5, 1, 16},
                           Other{2, 3, 16, 1, 2, 0}, Other{2, 3, 8, 5, 2, 16}}) {
        TiffFixture f;
        f.width = f.height = 24;
        f.photometric = o.photometric;
        f.samples = o.samples;
        f.bits = o.bits;
        f.compression = o.compression;
        f.planar = o.planar;
        f.tilewidth = f.tilelength = o.tile;
        f.colormap = false;
        // Counts samples rather than pixels; the values are multiples of 40 up to 240, which still
        // fit a byte.
        for (uint32_t i = 0; i < f.width * f.height * f.samples; ++i)
            f.pixels.push_back(static_cast<uint8_t>(i / 5 % 7 * 40));
        if (!write_tiff_fixture(dir + "/seed-" + std::to_string(n++) + ".tif", f))
            return 1;
    }
    return write_geotiff_seeds(dir, n) ? 0 : 1;
}
