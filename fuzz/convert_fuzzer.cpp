// Arbitrary bytes as the input TIFF, through the georeferencing reader and the
// whole conversion, with the file's own corners when it has a usable grid and
// fixed corners otherwise. A run either fails through the failure path or
// writes a chart that our own reader decodes whole, at the size the header
// announces.
#include <cstdlib>
#include <string>

#include "driver/conversion.h"
#include "harness.h"
#include "input/georef.h"
#include "kap_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_runs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = scratch_file("morvalen-fuzz", ".tif");
    static const std::string output = scratch_file("morvalen-fuzz", ".kap");
    if (!write_input(input, data, size))
        return 0;

    CommandLine line;
    // Corners whose Mercator proportions are nearly square, so that square-ish
    // images reach the raster; others stop at the tolerance test.
    line.corners = {1, 0, 0, 1.0066};
    bool opened = false;
    const GeoCorners geo = read_georef(input, opened);
    const std::string problem = georef_problem(true, input, geo);
    if (geo.status == GeorefStatus::mercator) {
        if (!corners_agree(geo, line.corners))
            line.corners = geo.corners;
    } else if (geo.status != GeorefStatus::none && problem.empty()) {
        std::abort(); // every grid that is not used is explained
    }
    line.inputname = input;
    line.outputname = output;
    // Every other input with dusk and night palettes, from whatever colours
    // its table holds.
    line.night = size % 2 == 1;
    Conversion run;
    bool finished = false;
    try {
        convert(line, run);
        finished = true;
    } catch (const RunFailed&) {
    }
    if (run.image.tiff != nullptr)
        TIFFClose(run.image.tiff);
    if (run.kap.file != nullptr)
        std::fclose(run.kap.file);
    if (finished) {
        std::FILE* f = std::fopen(output.c_str(), "rb");
        std::vector<uint8_t> chart;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            chart.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        const DecodedKap kap = decode_kap(chart);
        if (!kap.error.empty() || kap.pixels.size() != size_t(kap.width) * kap.height) {
            std::fprintf(stderr, "finished chart does not decode: %s\n", kap.error.c_str());
            std::abort();
        }
        const size_t dark = line.night ? kap.day.size() : 0;
        if (kap.dusk.size() != dark || kap.night.size() != dark) {
            std::fprintf(stderr, "%zu colours, %zu dusk, %zu night\n", kap.day.size(), kap.dusk.size(),
                         kap.night.size());
            std::abort();
        }
    }
    return 0;
}
