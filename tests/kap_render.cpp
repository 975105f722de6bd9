// kap_render: draws a chart in its day, dusk or night palette, to look at a
// chart before it goes on board.
//
//   kap_render [--width N] chart.kap picture.ppm day|dusk|night...
//
// Each palette named is drawn N pixels wide (nearest pixel; the chart's own
// width by default), side by side in the order given, with a gap between.
// The picture is a binary PPM; gdal_translate -of PNG turns it into a PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kap_reader.h"
#include "platform/descriptors.h"

namespace {

constexpr unsigned gap = 12;
constexpr uint8_t gapgrey = 96;

// Returns the exit status for a bad command line, 2, so that main can return the call directly;
// failure does the same with 1.
int usage()
{
    std::fputs("Usage: kap_render [--width N] chart.kap picture.ppm day|dusk|night...\n", stderr);
    return 2;
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "kap_render: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    use_binary_standard_streams();
    unsigned panelwidth = 0;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--width") == 0) {
        char* end = nullptr;
        const long value = std::strtol(argv[2], &end, 10);
        // An empty argument leaves end at its terminator but gives 0, so the range test rejects
        // it.
        if (*end != '\0' || value < 1 || value > 65535)
            return usage();
        panelwidth = static_cast<unsigned>(value);
        first = 3;
    }
    // At least one palette must be named, which also keeps palettes.size() - 1 below from
    // wrapping.
    if (argc - first < 3)
        return usage();
    const std::string chartname = argv[first];
    const std::string picturename = argv[first + 1];

    FILE* in = std::fopen(chartname.c_str(), "rb");
    if (in == nullptr)
        return failure("cannot open " + chartname);
    std::vector<uint8_t> file;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        file.insert(file.end(), buffer, buffer + n);
    std::fclose(in);
    const DecodedKap kap = decode_kap(file);
    if (!kap.error.empty())
        return failure(chartname + ": " + kap.error);
    // The scaling below divides by the width.
    if (kap.width == 0 || kap.height == 0)
        return failure(chartname + ": an empty chart");

    std::vector<const std::vector<std::array<uint8_t, 3>>*> palettes;
    // All the names and pixel values are checked before the picture is created, so a bad request
    // leaves an existing picture untouched. The pixel check is also what lets the drawing loop
    // index the palette directly.
    for (int i = first + 2; i < argc; ++i) {
        const std::string name = argv[i];
        const auto* palette = name == "day" ? &kap.day : name == "dusk" ? &kap.dusk : name == "night" ? &kap.night : nullptr;
        if (palette == nullptr)
            return usage();
        if (palette->empty())
            return failure(chartname + " has no " + name + " palette");
        for (uint8_t pixel : kap.pixels) {
            if (pixel >= palette->size())
                return failure(chartname + ": pixel value " + std::to_string(pixel) + " has no colour in the " +
                               name + " palette");
        }
        palettes.push_back(palette);
    }

    const unsigned w = panelwidth != 0 ? panelwidth : kap.width;
    // Keeps the chart's proportions, rounded to the nearest row: 100 by 148 drawn 33 wide gives
    // (4884 + 50) / 100 = 49 rows. The product is taken in 64 bits because it can exceed 32.
    const unsigned h = static_cast<unsigned>((uint64_t(kap.height) * w + kap.width / 2) / kap.width);
    const size_t total = size_t(w) * palettes.size() + size_t(gap) * (palettes.size() - 1);
    // Filling everything with the gap's grey first means the panels only have to draw over their
    // own part.
    std::vector<uint8_t> picture(total * h * 3, gapgrey);
    for (size_t p = 0; p < palettes.size(); ++p) {
        for (unsigned y = 0; y < h; ++y) {
            // Takes the chart row under the middle of output row y: 4 rows drawn as 2 show rows 1
            // and 3. At the chart's own size this gives y itself.
            const size_t sy = std::min<size_t>((2 * uint64_t(y) + 1) * kap.height / (2 * uint64_t(h)), kap.height - 1);
            // Panel p starts p * (w + gap) pixels into the row, so with panels 100 wide the second
            // starts at pixel 112.
            uint8_t* out = &picture[(size_t(y) * total + p * (w + gap)) * 3];
            for (unsigned x = 0; x < w; ++x) {
                const size_t sx = std::min<size_t>((2 * uint64_t(x) + 1) * kap.width / (2 * uint64_t(w)), kap.width - 1);
                const std::array<uint8_t, 3>& colour = (*palettes[p])[kap.pixels[sy * kap.width + sx]];
                std::memcpy(out + 3 * size_t(x), colour.data(), 3);
            }
        }
    }

    FILE* out = std::fopen(picturename.c_str(), "wb");
    if (out == nullptr)
        return failure("cannot create " + picturename);
    std::fprintf(out, "P6\n%zu %u\n255\n", total, h);
    // The result is kept until after fclose, so the file is closed even when the write fell short.
    // Buffered bytes may reach the disk only on closing, so a failing fclose counts as a failed
    // write too.
    const bool written = std::fwrite(picture.data(), 1, picture.size(), out) == picture.size();
    if (std::fclose(out) != 0 || !written)
        return failure("cannot write " + picturename);
    return 0;
}
