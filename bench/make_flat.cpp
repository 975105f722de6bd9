// Writes a flat coastline map, the kind of chart whose rows are mostly long
// runs of sea: the land and sea of the archipelago sample's south-western
// corner (open sea with a few islands), scaled up four times (nearest
// neighbour) to 12000 pixels wide, in three colours (sea, land, and a
// coastline one pixel wide drawn along the land's edge at the new scale).
// Prints the corners that give the image its exact Mercator proportions.
//
//   make_flat ARCHIPELAGO OUT LAYOUT [HEIGHT]
//   LAYOUT: strips8 (LZW, eight rows a strip) | tiled-deflate (256 x 256 tiles)
//   HEIGHT: at most 11752 (default 11749)
#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>

#include "geometry/mercator.h"
#include "palette_writer.h"

namespace {

constexpr uint32_t width = 12000;
constexpr uint32_t scale = 4;
constexpr uint8_t sea = 1, land = 2, coast = 3;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_flat ARCHIPELAGO OUT strips8|tiled-deflate [HEIGHT]\n");
        return 2;
    }
    const std::string layout = argv[3];
    const uint32_t height = argc > 4 ? static_cast<uint32_t>(std::stoul(argv[4])) : 11749;

    TIFFSetWarningHandler(nullptr); // the GeoTIFF tags it does not know
    TIFF* in = TIFFOpen(argv[1], "r");
    if (in == nullptr)
        return 1;
    uint32_t sw = 0, sh = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &sw);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &sh);
    // The window: the left third, bottom rows.
    const uint32_t ww = width / scale;
    const uint32_t wh = (height + scale - 1) / scale;
    if (sw < ww || sh < wh) {
        std::fprintf(stderr, "make_flat: %s is smaller than %u x %u\n", argv[1], ww, wh);
        return 1;
    }
    const uint32_t y0 = sh - wh;
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(in)));
    std::vector<uint8_t> island(size_t(ww) * wh);
    for (uint32_t y = 0; y < sh; ++y) {
        if (TIFFReadScanline(in, line.data(), y, 0) < 0)
            return 1;
        if (y < y0)
            continue;
        for (uint32_t x = 0; x < ww; ++x) // entries 6 and 7 are land and its coastline
            island[size_t(y - y0) * ww + x] = line[x] == 6 || line[x] == 7;
    }
    TIFFClose(in);

    const auto land_at = [&](int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= int64_t(width) || y >= int64_t(height))
            return false;
        return island[size_t(y / scale) * ww + size_t(x / scale)] != 0;
    };
    const auto pixel = [&](uint32_t x, uint32_t y) -> uint8_t {
        if (!land_at(x, y))
            return sea;
        const bool edge = !land_at(int64_t(x) - 1, y) || !land_at(int64_t(x) + 1, y) ||
                          !land_at(x, int64_t(y) - 1) || !land_at(x, int64_t(y) + 1);
        const bool border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
        return edge && !border ? coast : land;
    };

    // White entry 0 left free, then sea, land, coastline; the rest black.
    std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
    const uint16_t colours[4][3] = {{255, 255, 255}, {170, 211, 223}, {242, 239, 233}, {40, 40, 40}};
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint16_t>(colours[i][0] * 257);
        g[i] = static_cast<uint16_t>(colours[i][1] * 257);
        b[i] = static_cast<uint16_t>(colours[i][2] * 257);
    }
    PaletteLayout how;
    if (layout == "strips8") {
        how.compression = COMPRESSION_LZW;
        how.rowsperstrip = 8;
    } else if (layout == "tiled-deflate") {
        how.compression = COMPRESSION_ADOBE_DEFLATE;
        how.tile = 256;
    } else {
        std::fprintf(stderr, "make_flat: unknown layout %s\n", layout.c_str());
        return 2;
    }
    if (!write_palette_tiff(argv[2], width, height, r, g, b, how, pixel))
        return 1;

    // The archipelago sample spans 21 E to 22.5 E over its 9000 pixels, and
    // ends at 60 N: the window keeps its bottom-left corner.
    const double lon0 = 21;
    const double lon1 = lon0 + 1.5 * ww / sw;
    const double lat1 = 60;
    const double dy = (radians(lon1) - radians(lon0)) * height / width;
    const double lat0 = mercator_latitude(mercator_y(lat1) + dy);
    std::printf("%.10f %.10f %.10f %.10f\n", lat0, lon0, lat1, lon1);
    return 0;
}
