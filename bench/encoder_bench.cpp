// The row encoder alone, in input pixels per second, through each scan this
// processor runs: rows of the sample map scaled up (realistic runs), with and
// without a width stretch, the rows of the detailed archipelago map, the whole
// archipelago map taken tile by tile as a tiled file is (archipelago_tiles,
// less archipelago_tile_copies, the copying of its tiles alone), and the
// worst case where no two neighbours are equal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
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

// The whole of a palette TIFF of 8 bits a pixel, cut into 256 x 256 tiles as
// a tiled file holds it: tile after tile across, tile row after tile row.
struct Tiles {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // tile (tx, ty) at (ty * across + tx) * 65536
};
constexpr uint32_t tile_side = 256;

Tiles map_tiles(const char* name)
{
    Tiles tiles;
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(name, "r");
    if (tif == nullptr)
        return tiles;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tiles.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tiles.height);
    const uint32_t across = (tiles.width + tile_side - 1) / tile_side;
    const uint32_t down = (tiles.height + tile_side - 1) / tile_side;
    tiles.pixels.assign(size_t(across) * down * tile_side * tile_side, 0);
    std::vector<uint8_t> line(tiles.width);
    for (uint32_t y = 0; y < tiles.height; ++y) {
        TIFFReadScanline(tif, line.data(), y, 0);
        for (uint32_t x = 0; x < tiles.width; ++x) {
            const size_t tile = size_t(y / tile_side) * across + x / tile_side;
            tiles.pixels[tile * tile_side * tile_side + (y % tile_side) * tile_side + x % tile_side] = line[x];
        }
    }
    TIFFClose(tif);
    return tiles;
}

// The whole map encoded as morvalen encodes a tiled file: each tile copied
// into the one tile buffer (as if just decoded there), then taken into the
// runs of its rows. Items are the map's pixels.
void encode_tiles(benchmark::State& state, BsbScan scan, const Tiles& tiles, bool encode = true)
{
    if (tiles.pixels.empty()) {
        state.SkipWithError("no map to encode");
        return;
    }
    const uint32_t across = (tiles.width + tile_side - 1) / tile_side;
    const size_t capacity = bsb_row_capacity(tiles.width);
    std::unique_ptr<uint8_t[]> encoded(new uint8_t[tile_side * capacity]);
    std::unique_ptr<uint8_t[]> tile(new uint8_t[tile_side * tile_side + 64]());
    std::vector<BsbRowState> rows(tile_side);
    size_t bytes = 0;
    for (auto _ : state) {
        for (uint32_t y = 0; y < tiles.height; y += tile_side) {
            const uint32_t count = std::min(tile_side, tiles.height - y);
            for (uint32_t r = 0; r < count; ++r)
                rows[r] = bsb_row_begin(encoded.get() + r * capacity, 4, tiles.width, tiles.width);
            for (uint32_t x = 0; x < tiles.width; x += tile_side) {
                const size_t t = size_t(y / tile_side) * across + x / tile_side;
                std::memcpy(tile.get(), tiles.pixels.data() + t * tile_side * tile_side, tile_side * tile_side);
                benchmark::DoNotOptimize(tile.get());
                if (encode)
                    bsb_rows_take_with(scan, rows.data(), count, tile.get(), tile_side,
                                       std::min(tile_side, tiles.width - x));
            }
            for (uint32_t r = 0; r < count; ++r)
                bytes += bsb_row_end(rows[r]);
            benchmark::DoNotOptimize(encoded.get());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * tiles.width * tiles.height);
    state.counters["bytes_per_map"] = double(bytes) / double(state.iterations());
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
    static const auto tiles = map_tiles(MORVALEN_ARCHIPELAGO);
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
        benchmark::RegisterBenchmark(("archipelago_tiles" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_tiles(st, s, tiles); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("worst_case" + suffix).c_str(),
                                     [s](benchmark::State& st) { encode_rows(st, s, worst, 4, 20000); });
    }
    // What copying the tiles alone takes, to be taken from archipelago_tiles.
    benchmark::RegisterBenchmark("archipelago_tile_copies",
                                 [](benchmark::State& st) { encode_tiles(st, BsbScan::portable, tiles, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
