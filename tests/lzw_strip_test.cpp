// The palette output's LZW encoder, checked by libtiff's decoder: strips
// written by the encoder as they are and read back through libtiff must give
// the bytes put in, also after their entries are renumbered in place.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <tiffio.h>

#include "palette/lzw_strip.h"
#include "support.h"
#include "tiff_fixture.h"

namespace {

// A grey LZW TIFF open for writing.
TIFF* open_lzw_tiff(const std::string& path, uint32_t width, uint32_t rows, uint32_t rowsperstrip)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
    return tif;
}

// The strips of `rows` rows of `width` bytes, `rowsperstrip` a strip, in an
// LZW TIFF written by the encoder, then renumbered by `map` when given.
bool write_strips(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t width, uint32_t rowsperstrip,
                  const std::array<uint8_t, 256>* map = nullptr, size_t encoderbytes = 0)
{
    const uint32_t rows = static_cast<uint32_t>(bytes.size() / width);
    TIFF* tif = open_lzw_tiff(path, width, rows, rowsperstrip);
    if (tif == nullptr)
        return false;
    LzwStrip lzw = make_lzw_strip(encoderbytes != 0 ? encoderbytes : size_t(width) * rowsperstrip);
    bool ok = true;
    for (uint32_t row = 0; row < rows && ok; row += rowsperstrip) {
        start_lzw_strip(lzw);
        // Row by row, as the output is written.
        for (uint32_t r = row; r < std::min(rows, row + rowsperstrip); ++r)
            add_lzw_bytes(lzw, bytes.data() + size_t(r) * width, width);
        finish_lzw_strip(lzw);
        if (map != nullptr)
            renumber_lzw_bytes(lzw.out.get(), lzw.size, *map);
        ok = TIFFWriteRawStrip(tif, row / rowsperstrip, lzw.out.get(), static_cast<tmsize_t>(lzw.size)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

std::vector<uint8_t> read_strips(const std::string& path)
{
    std::vector<uint8_t> bytes;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return bytes;
    const tmsize_t stripsize = TIFFStripSize(tif);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<uint8_t> strip(static_cast<size_t>(stripsize));
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), stripsize);
        if (n < 0)
            break;
        bytes.insert(bytes.end(), strip.begin(), strip.begin() + n);
    }
    TIFFClose(tif);
    return bytes;
}

// The strips as libtiff's own LZW encoder writes them, and as ours does.
std::vector<std::vector<uint8_t>> raw_strips(const std::string& path)
{
    std::vector<std::vector<uint8_t>> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return strips;
    const uint64_t* sizes = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<uint8_t> strip(static_cast<size_t>(sizes[s]));
        if (TIFFReadRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
            break;
        strips.push_back(strip);
    }
    TIFFClose(tif);
    return strips;
}

bool write_with_libtiff(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t width,
                        uint32_t rowsperstrip)
{
    TiffFixture f;
    f.width = width;
    f.height = static_cast<uint32_t>(bytes.size() / width);
    f.photometric = PHOTOMETRIC_MINISBLACK;
    f.colormap = false;
    f.compression = COMPRESSION_LZW;
    f.rowsperstrip = rowsperstrip;
    f.pixels = bytes;
    return write_tiff_fixture(path, f);
}

std::vector<uint8_t> random_bytes(size_t n, unsigned values, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random() % values);
    return bytes;
}

// Runs of random lengths up to `longest`.
std::vector<uint8_t> random_runs(size_t n, unsigned values, size_t longest, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    while (bytes.size() < n)
        bytes.resize(std::min(n, bytes.size() + 1 + random() % longest), static_cast<uint8_t>(random() % values));
    return bytes;
}

struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t width;
    uint32_t rowsperstrip;
};

TEST(LzwStrip, LibtiffDecodesEveryStrip)
{
    std::vector<uint8_t> ramp;
    for (unsigned n = 1; ramp.size() < 60000; ++n)
        ramp.insert(ramp.end(), n, static_cast<uint8_t>(n % 127 + 1));
    ramp.resize(60000);
    const Case cases[] = {
        {"one byte", {5}, 1, 1},
        {"one value", std::vector<uint8_t>(100000, 7), 100000, 1},
        // The table fills (and is cleared) many times within a strip.
        {"noise, all values", random_bytes(200000, 128, 1), 20000, 2},
        {"noise, two values", random_bytes(100000, 2, 2), 10000, 3},
        {"runs up to 5", random_runs(120000, 9, 5, 3), 12000, 1},
        {"runs up to 300", random_runs(240000, 9, 300, 4), 12000, 2},
        {"runs of every length", ramp, 600, 7},
        {"rows of 3, strips of 5", random_runs(3000, 4, 4, 5), 3, 5},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.path("strips.tif");
        ASSERT_TRUE(write_strips(path, c.bytes, c.width, c.rowsperstrip)) << c.name;
        EXPECT_EQ(read_strips(path), c.bytes) << c.name;
    }
    // Strips longer than the encoder was made for: its runs are cut short,
    // its output grows.
    const std::vector<uint8_t> long_runs = random_runs(200000, 3, 30000, 11);
    ASSERT_TRUE(write_strips(dir.path("strips.tif"), long_runs, 50000, 2, nullptr, 10));
    EXPECT_EQ(read_strips(dir.path("strips.tif")), long_runs);
}

// Every length of noise across each widening of the codes and the first
// filling of the table, one strip each: some end on the code that widens
// them or fills the table, where the end code is wider or narrower. Strips
// below 10000 bytes, where libtiff's own encoder never clears the table
// early, come out as libtiff writes them, byte for byte (libtiff's decoder
// stops at the strip's last byte, end code or not).
TEST(LzwStrip, SameBytesAsLibtiffAroundEachWidening)
{
    const std::vector<uint8_t> noise = random_bytes(4400, 128, 6);
    std::vector<size_t> lengths;
    for (const auto& [from, to] : {std::pair<size_t, size_t>{240, 300}, {760, 860}, {1780, 1960}, {4000, 4400}})
        for (size_t n = from; n <= to; ++n)
            lengths.push_back(n);
    ScratchDir dir;
    for (const size_t n : lengths) {
        const std::vector<uint8_t> bytes(noise.begin(), noise.begin() + static_cast<long>(n));
        ASSERT_TRUE(write_strips(dir.path("ours.tif"), bytes, static_cast<uint32_t>(n), 1));
        ASSERT_TRUE(write_with_libtiff(dir.path("libtiff.tif"), bytes, static_cast<uint32_t>(n), 1));
        const std::vector<std::vector<uint8_t>> ours = raw_strips(dir.path("ours.tif"));
        ASSERT_EQ(ours.size(), 1u);
        ASSERT_EQ(ours, raw_strips(dir.path("libtiff.tif"))) << n << " bytes";
        ASSERT_EQ(read_strips(dir.path("ours.tif")), bytes) << n << " bytes";
    }
    // Runs, strips of several rows.
    const std::vector<uint8_t> runs = random_runs(9000 * 6, 9, 200, 10);
    ASSERT_TRUE(write_strips(dir.path("ours.tif"), runs, 3000, 3));
    ASSERT_TRUE(write_with_libtiff(dir.path("libtiff.tif"), runs, 3000, 3));
    EXPECT_EQ(raw_strips(dir.path("ours.tif")), raw_strips(dir.path("libtiff.tif")));
}

TEST(LzwStrip, RenumberedInPlace)
{
    // As the output renumbers its entries when the image has no black: each
    // entry from 2 one lower. And a shuffle of all the values in use.
    std::array<uint8_t, 256> down{};
    std::array<uint8_t, 256> shuffle{};
    for (unsigned v = 0; v < 256; ++v) {
        down[v] = static_cast<uint8_t>(v >= 2 ? v - 1 : v);
        shuffle[v] = static_cast<uint8_t>(v < 128 ? (v * 37 + 11) % 128 : v);
    }
    const std::pair<std::vector<uint8_t>, const std::array<uint8_t, 256>*> cases[] = {
        {random_runs(120000, 12, 40, 7), &down},
        {random_bytes(100000, 126, 8), &down},
        // Every entry an image of 127 colours without black meets: up to 128.
        {random_bytes(100000, 129, 10), &down},
        {random_runs(120000, 128, 8, 9), &shuffle},
    };
    ScratchDir dir;
    for (const auto& [original, map] : cases) {
        std::vector<uint8_t> bytes = original;
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(b == 1 && map == &down ? 2 : b); // no 1 when it is renumbered down
        std::vector<uint8_t> want = bytes;
        for (uint8_t& b : want)
            b = (*map)[b];
        const std::string path = dir.path("renumbered.tif");
        ASSERT_TRUE(write_strips(path, bytes, 10000, 2, map));
        EXPECT_EQ(read_strips(path), want);
    }
}

} // namespace
