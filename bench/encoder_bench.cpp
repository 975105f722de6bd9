// The row encoder alone, in input pixels per second: rows of the sample map
// scaled up (realistic runs), with and without a width stretch, and the worst
// case where no two neighbours are equal.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <tiffio.h>

#include "kap/bsb_encoder.h"

namespace {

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

void encode_rows(benchmark::State& state, const std::vector<std::vector<uint8_t>>& rows, uint16_t depth,
                 uint32_t widthout)
{
    const uint32_t widthin = static_cast<uint32_t>(rows[0].size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[bsb_row_capacity(widthout)]);
    size_t k = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes += bsb_encode_row(rows[k].data(), out.get(), depth, static_cast<uint16_t>(k), widthin, widthout);
        benchmark::DoNotOptimize(out.get());
        k = (k + 1) % rows.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * widthin);
    state.counters["bytes_per_row"] = double(bytes) / double(state.iterations());
}

void BM_sample_rows(benchmark::State& state)
{
    static const auto rows = sample_rows(20000);
    encode_rows(state, rows, 4, 20000);
}

void BM_sample_rows_stretched(benchmark::State& state)
{
    static const auto rows = sample_rows(20000);
    encode_rows(state, rows, 4, 20900);
}

void BM_worst_case(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> rows(2, std::vector<uint8_t>(20000));
    for (uint32_t x = 0; x < 20000; ++x) {
        rows[0][x] = static_cast<uint8_t>(1 + x % 8);
        rows[1][x] = static_cast<uint8_t>(1 + (x + 1) % 8);
    }
    encode_rows(state, rows, 4, 20000);
}

void BM_one_colour(benchmark::State& state)
{
    const std::vector<std::vector<uint8_t>> rows(1, std::vector<uint8_t>(20000, 3));
    encode_rows(state, rows, 4, 20000);
}

} // namespace

BENCHMARK(BM_one_colour);
BENCHMARK(BM_sample_rows);
BENCHMARK(BM_sample_rows_stretched);
BENCHMARK(BM_worst_case);
BENCHMARK_MAIN();
