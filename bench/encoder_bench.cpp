// The row encoder alone, in input pixels per second, through each scan this
// processor runs: rows of the sample map scaled up (realistic runs), with and
// without a width stretch, the rows of the detailed archipelago map, and the
// worst case where no two neighbours are equal.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <tiffio.h>

#include "kap/bsb_encoder.h"
#include "kap/bsb_scan.h"

namespace {

// 256 neighbouring rows from the middle of a palette TIFF of 8 bits a pixel:
// few enough to stay in the processor's caches, as a row just decoded is when
// morvalen encodes it, and too many runs for the branch predictor to learn.
std::vector<std::vector<uint8_t>> map_rows(const char* name)
{
    std::vector<std::vector<uint8_t>> rows;
    TIFFSetWarningHandler(nullptr); // GeoTIFF tags
    TIFF* tif = TIFFOpen(name, "r");
    if (tif == nullptr)
        return rows;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> line(width);
    for (uint32_t y = 0; y < height; ++y) {
        TIFFReadScanline(tif, line.data(), y, 0);
        if (y >= height / 2 - 128 && y < height / 2 + 128)
            rows.push_back(line);
    }
    TIFFClose(tif);
    return rows;
}

std::vector<std::vector<uint8_t>> sample_rows(uint32_t width)
{
    std::vector<std::vector<uint8_t>> rows;
    TIFF* tif = TIFFOpen(MORVALEN_SAMPLE, "r");
    if (tif == nullptr)
        return rows;
    uint32_t sw = 0, sh = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &sw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &sh);
    std::vector<uint8_t> line(sw);
    for (uint32_t y = 0; y < sh; ++y) {
        TIFFReadScanline(tif, line.data(), y, 0);
        if (y % 13 != 0)
            continue;
        std::vector<uint8_t> row(width);
        for (uint32_t x = 0; x < width; ++x)
            row[x] = line[x / 4 % sw];
        rows.push_back(row);
    }
    TIFFClose(tif);
    return rows;
}

void encode_rows(benchmark::State& state, BsbScan scan, const std::vector<std::vector<uint8_t>>& rows,
                 uint16_t depth, uint32_t widthout)
{
    if (rows.empty()) {
        state.SkipWithError("no rows to encode");
        return;
    }
    const uint32_t widthin = static_cast<uint32_t>(rows[0].size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[bsb_row_capacity(widthout)]);
    size_t k = 0;
    size_t bytes = 0;
    uint8_t largest = 0;
    for (auto _ : state) {
        bytes += bsb_encode_runs_with(scan, rows[k].data(), out.get(), depth, widthin, widthout, &largest);
        benchmark::DoNotOptimize(out.get());
        benchmark::DoNotOptimize(largest);
        k = (k + 1) % rows.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * widthin);
    state.counters["bytes_per_row"] = double(bytes) / double(state.iterations());
}

std::vector<std::vector<uint8_t>> worst_rows()
{
    std::vector<std::vector<uint8_t>> rows(2, std::vector<uint8_t>(20000));
    for (uint32_t x = 0; x < 20000; ++x) {
        rows[0][x] = static_cast<uint8_t>(1 + x % 8);
        rows[1][x] = static_cast<uint8_t>(1 + (x + 1) % 8);
    }
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    static const auto sample = sample_rows(20000);
    static const auto archipelago = map_rows(MORVALEN_ARCHIPELAGO);
    static const auto worst = worst_rows();
    static const std::vector<std::vector<uint8_t>> one(1, std::vector<uint8_t>(20000, 3));
    const std::pair<BsbScan, const char*> scans[] = {
        {BsbScan::portable, "portable"}, {BsbScan::sse2, "sse2"}, {BsbScan::avx2, "avx2"}};
    for (const auto& [scan, scanname] : scans) {
        if (!bsb_scan_supported(scan))
            continue;
        const std::string suffix = std::string("/") + scanname;
        const BsbScan s = scan;
        benchmark::RegisterBenchmark(("one_colour" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_rows(st, s, one, 4, 20000); });
        benchmark::RegisterBenchmark(("sample_rows" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_rows(st, s, sample, 4, 20000); });
        benchmark::RegisterBenchmark(("sample_rows_stretched" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_rows(st, s, sample, 4, 20900); });
        if (!archipelago.empty()) {
            const uint32_t width = static_cast<uint32_t>(archipelago[0].size());
            benchmark::RegisterBenchmark(("archipelago_rows" + suffix).c_str(),
                                         [s, width](benchmark::State& st) {
                                             encode_rows(st, s, archipelago, 4, width);
                                         });
        }
        benchmark::RegisterBenchmark(("worst_case" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_rows(st, s, worst, 4, 20000); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
