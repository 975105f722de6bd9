// Arbitrary bytes as morvalen-palette's input. A run either fails through the
// failure path, leaving no file behind, or writes a palette TIFF that morvalen
// can take: eight bits a pixel, entries 1 to 127 only, black after the last
// entry used and nowhere before it but at entry 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "palette/palette_run.h"

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "finished output is wrong: %s\n", what);
    std::abort();
}

void check_output(const std::string& name)
{
    TIFF* tif = TIFFOpen(name.c_str(), "r");
    if (tif == nullptr)
        broken("libtiff cannot open it");
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bits != 8 || photometric != PHOTOMETRIC_PALETTE || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        broken("not an 8-bit palette image");
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
    unsigned last = 0;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
            broken("a row does not decode");
        for (uint32_t x = 0; x < width; ++x) {
            if (row[x] == 0 || row[x] > 127)
                broken("a pixel outside entries 1 to 127");
            last = row[x] > last ? row[x] : last;
        }
    }
    for (unsigned e = 2; e < 256; ++e) {
        const bool black = (red[e] | green[e] | blue[e]) == 0;
        if (black != (e > last))
            broken("black entries are not exactly those after the last used");
    }
    TIFFClose(tif);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_runs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = scratch_file("morvalen-palette-fuzz", ".tif");
    static const std::string output = scratch_file("morvalen-palette-fuzz", "-out.tif");
    if (!write_input(input, data, size))
        return 0;
    std::remove(output.c_str());
    // Huge images that decode from a few bytes (CCITT, Deflate) only cost time.
    if (TIFF* tif = TIFFOpen(input.c_str(), "rm")) {
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFClose(tif);
        if (uint64_t(width) * height > (uint64_t(1) << 22))
            return 0;
    }

    PaletteOptions options;
    options.inputname = input;
    options.outputname = output;
    // The last byte picks the options, so that quantising and dithering are
    // reached as well as exact colours.
    if (size > 0) {
        options.colours = 2 + data[size - 1] % 126;
        options.dither = (data[size - 1] & 0x80) != 0;
    }
    PaletteRun run;
    bool finished = false;
    try {
        make_palette_tiff(options, run);
        finished = true;
    } catch (const RunFailed&) {
    }
    release_palette_run(run);
    if (finished) {
        check_output(output);
    } else if (access(output.c_str(), F_OK) == 0) {
        broken("a failed run left an output");
    }
    return 0;
}
