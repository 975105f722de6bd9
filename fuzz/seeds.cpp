// Writes a small seed corpus for the conversion harness: tiny palette TIFFs
// in every bit depth and layout, proportioned for the harness's corners.
#include <cstdio>
#include <string>

#include "tiff_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    for (uint16_t bits : {1, 2, 3, 4, 5, 6, 7, 8}) {
        for (int layout = 0; layout < 4; ++layout) {
            TiffFixture f;
            f.width = 16 + bits;
            f.height = 16 + bits;
            f.bits = bits;
            const unsigned colours = bits == 8 ? 100 : (1u << bits);
            set_palette(f, colours);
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
    // Images that are not palettes, for morvalen-palette: RGB, RGB with
    // alpha, greyscale, bilevel under CCITT, 16-bit, tiled, in separate planes.
    struct Other {
        uint16_t photometric, samples, bits, compression, planar;
        uint32_t tile;
    };
    for (const Other& o : {Other{2, 3, 8, 8, 1, 0}, Other{2, 4, 8, 5, 1, 0}, Other{1, 1, 8, 1, 1, 0},
                           Other{0, 1, 1, 4, 1, 0}, Other{1, 1, 16, 8, 1, 0}, Other{2, 3, 8, 5, 1, 16},
                           Other{2, 3, 16, 1, 2, 0}}) {
        TiffFixture f;
        f.width = f.height = 24;
        f.photometric = o.photometric;
        f.samples = o.samples;
        f.bits = o.bits;
        f.compression = o.compression;
        f.planar = o.planar;
        f.tilewidth = f.tilelength = o.tile;
        f.colormap = false;
        for (uint32_t i = 0; i < f.width * f.height * f.samples; ++i)
            f.pixels.push_back(static_cast<uint8_t>(i / 5 % 7 * 40));
        if (!write_tiff_fixture(dir + "/seed-" + std::to_string(n++) + ".tif", f))
            return 1;
    }
    return 0;
}
