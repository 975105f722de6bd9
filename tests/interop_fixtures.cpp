// Writes the fixtures that the GDAL interoperability test converts: one TIFF
// per case and a manifest line each (name, corners, sizes the chart must have).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/chart_geometry.h"
#include "geometry/mercator.h"
#include "tiff_fixture.h"

namespace {

// Corners are in degrees and may come in either order. The bits are those stored per sample in the
// TIFF, while colours sets the chart's depth: "depth3" stores 4 bits but uses 7 colours, which fit
// in 3.
struct Case {
    const char* name;
    uint16_t bits;
    unsigned colours;
    double lat0, lon0, lat1, lon1;
    uint32_t width;
    double stretch; // image height = Mercator height * stretch
    uint16_t compression;
    uint32_t rowsperstrip; // 0: libtiff's default
    uint32_t tile;         // 0: strips
};

// Corners and layouts: each case changes one thing from a plain 8-bit chart
// north-east of the equator.
const Case cases[] = {
    {"depth1", 1, 2, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth2", 2, 4, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth3", 4, 7, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth4", 4, 16, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth5", 8, 32, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth6", 8, 64, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"depth7", 8, 128, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"bits3", 3, 8, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"bits5", 5, 20, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"bits6", 6, 50, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"bits7", 7, 100, 48, -5, 47, -4, 120, 1, 1, 0, 0},
    {"widthstretch", 8, 9, 48, -5, 47, -4, 200, 1.03, 1, 0, 0},
    {"heightstretch", 8, 9, 48, -5, 47, -4, 200, 0.96, 1, 0, 0},
    {"south-west", 8, 9, -33, -72, -34.5, -70, 150, 1, 1, 0, 0},
    {"north-east", 8, 9, 60.25, 4.5, 59.75, 5.75, 150, 1, 1, 0, 0},
    {"prime-meridian", 8, 9, 51, -1, 50, 1.5, 150, 1, 1, 0, 0},
    {"equator", 8, 9, 1, 100, -1, 102, 150, 1, 1, 0, 0},
    {"lat0-south", 8, 9, 47, -5, 48, -4, 120, 1, 1, 0, 0},
    {"lon0-east", 8, 9, 48, -4, 47, -5, 120, 1, 1, 0, 0},
    {"both-swapped", 8, 9, -34.5, -70, -33, -72, 150, 1, 1, 0, 0},
    {"antimeridian", 8, 9, -16, 177, -19, -177, 150, 1, 1, 0, 0},
    {"lzw", 8, 9, 48, -5, 47, -4, 120, 1, 5, 0, 0},
    {"deflate", 8, 9, 48, -5, 47, -4, 120, 1, 8, 0, 0},
    {"packbits", 4, 9, 48, -5, 47, -4, 120, 1, 32773, 0, 0},
    {"strips-of-one-row", 8, 9, 48, -5, 47, -4, 120, 1, 5, 1, 0},
    {"strips-of-seven-rows", 8, 9, 48, -5, 47, -4, 120, 1, 1, 7, 0},
    {"one-strip", 8, 9, 48, -5, 47, -4, 120, 1, 8, 100000, 0},
    {"tiled", 8, 9, 48, -5, 47, -4, 120, 1, 5, 0, 32},
    {"tiled-1bit-stretched", 1, 2, 48, -5, 47, -4, 130, 0.97, 8, 0, 16},
};

// Returns one byte per pixel, row after row, with each value below `colours`, which must not be 0
// because it is used as a divisor.
std::vector<uint8_t> map_like(uint32_t width, uint32_t height, unsigned colours)
{
    // Bands of colour with edges that wander, a diagonal line, a noisy patch:
    // long runs, short runs and runs of one.
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Bands are 9 pixels wide and move 3 pixels left every two rows: at x = 0 the second
            // colour begins at row 6, where 3 * 6 / 2 is 9.
            unsigned v = (x + 3 * y / 2) / 9 % colours;
            // Two pixels a row in the last colour: row 5 has them at x = 4 and 5.
            if (x == y || x + 1 == y)
                v = colours - 1;
            // Tested last, so the patch in the lower right quarter also breaks up the diagonal. It
            // takes two columns in five, never side by side: where y is a multiple of 5, those
            // with x ending in 0, 3, 5 or 8.
            if (x > width / 2 && y > height / 2 && ((x * 7 + y * 13) % 5) < 2)
                v = (x + y) % colours;
            pixels[size_t(y) * width + x] = static_cast<uint8_t>(v);
        }
    }
    return pixels;
}

} // namespace

// Exits with 2 for wrong usage and 1 when a file cannot be written, so the calling test can stop
// before converting an incomplete set.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: interop_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::FILE* manifest = std::fopen((dir + "/manifest.tsv").c_str(), "w");
    if (manifest == nullptr)
        return 1;
    for (const Case& c : cases) {
        // Corners more than half a turn apart, lon0 east: a chart across 180.
        const double dlon = c.lon0 - c.lon1 > 180 ? radians(c.lon1 + 360 - c.lon0)
                                                  : std::fabs(radians(c.lon1) - radians(c.lon0));
        // The ratio to dlon below needs both in the same unit, radians on a unit sphere. Across
        // 180 the span stays short: 177 to -177 gives 6 degrees, not 354.
        const double dy = std::fabs(mercator_y(c.lat0) - mercator_y(c.lat1));
        // With a stretch of 1 the pixels are square on the Mercator plane: the "equator" case
        // spans 2 degrees each way, so 150 columns give about 150 rows. A stretch of 1.03 adds 3
        // percent to the rows.
        const auto height = static_cast<uint32_t>(std::lround(c.width * dy / dlon * c.stretch));
        TiffFixture f = palette_fixture(c.width, height, c.bits, c.colours);
        f.compression = c.compression;
        f.rowsperstrip = c.rowsperstrip;
        // TIFF wants tile sides in multiples of 16, which the 16 and 32 in the table respect.
        f.tilewidth = f.tilelength = c.tile;
        f.pixels = map_like(f.width, f.height, c.colours);
        const std::string file = dir + "/" + c.name + ".tif";
        if (!write_tiff_fixture(file, f))
            return 1;

        // Nothing is opened here: the size alone is filled in for plan_output_size. The chart
        // sizes in the manifest therefore follow the project's own geometry code and change with
        // it.
        PaletteImage image;
        image.widthin = f.width;
        image.heightin = f.height;
        const ChartGeometry g = plan_output_size({c.lat0, c.lon0, c.lat1, c.lon1}, image);
        // Seventeen significant digits bring each double back exactly when read, so the converter
        // gets the same corners as were used here. The reader depends on the column order: name,
        // corners, image size, chart size, colours.
        std::fprintf(manifest, "%s\t%.17g\t%.17g\t%.17g\t%.17g\t%u\t%u\t%u\t%u\t%u\n", c.name, c.lat0, c.lon0,
                     c.lat1, c.lon1, f.width, f.height, g.widthout, g.heightout, c.colours);
    }
    // Buffered lines may reach the disk only at this point, so a failed close counts as a failed
    // run.
    return std::fclose(manifest) == 0 ? 0 : 1;
}
