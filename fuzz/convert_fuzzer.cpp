// Arbitrary bytes as the input TIFF, through the georeferencing reader and the
// whole conversion, with the file's own corners when it has a usable grid and
// fixed corners otherwise. A run either fails through the failure path or
// writes a chart that our own reader decodes whole, at the size the header
// announces.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/conversion.h"
#include "driver/report.h"
#include "input/georef.h"
#include "kap_reader.h"

namespace {

struct RunFailed {};

[[noreturn]] void throw_failure(const std::string&) { throw RunFailed{}; }

std::string scratch(const char* suffix)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/morvalen-fuzz-" + std::to_string(getpid()) + suffix;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    set_failure_handler(throw_failure);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = scratch(".tif");
    static const std::string output = scratch(".kap");
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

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
        f = std::fopen(output.c_str(), "rb");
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
    }
    return 0;
}
