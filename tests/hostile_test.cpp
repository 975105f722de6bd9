// Damaged, lying and unusable inputs: each must end with a clear "ERROR - "
// message and status 1, leave the input as it was, and leave nothing that
// looks like a finished chart.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>

#include <geokeys.h>

#include "geotiff_fixture.h"
#include "kap_reader.h"
#include "platform/folder.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Classic little-endian TIFF, as libtiff writes it on this machine.
uint32_t get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Position of the first directory's entry for `tag`.
size_t entry_of(const Bytes& b, uint16_t tag)
{
    const size_t ifd = get32(b, 4);
    const uint16_t count = get16(b, ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (get16(b, at) == tag)
            return at;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Sets every value of an integer tag (SHORT or LONG, inline or not).
void set_tag(Bytes& b, uint16_t tag, uint32_t value)
{
    const size_t at = entry_of(b, tag);
    const uint16_t type = get16(b, at + 2);
    const uint32_t count = get32(b, at + 4);
    const size_t width = type == 3 ? 2 : 4;
    const size_t values = count * width <= 4 ? at + 8 : get32(b, at + 8);
    for (size_t i = 0; i < count; ++i) {
        if (width == 2)
            put16(b, values + 2 * i, static_cast<uint16_t>(value));
        else
            put32(b, values + 4 * i, value);
    }
}

Bytes fixture_bytes(const TiffFixture& f)
{
    ScratchDir dir;
    EXPECT_TRUE(write_tiff_fixture(dir.path("f.tif"), f));
    return read_file(dir.path("f.tif"));
}

// 40 x 40 pixels: square corners near the equator fit it without stretch.
TiffFixture square(uint16_t compression = 1, uint32_t rowsperstrip = 0)
{
    TiffFixture f = palette_fixture(40, 40, 8, 9);
    f.compression = compression;
    f.rowsperstrip = rowsperstrip;
    for (uint32_t i = 0; i < 1600; ++i)
        f.pixels.push_back(static_cast<uint8_t>(i / 7 % 9));
    return f;
}

struct HostileCase {
    const char* what;
    std::function<Bytes()> make;
};

TEST(Hostile, DamagedAndUnusableInputs)
{
    const HostileCase cases[] = {
        {"cut in the header", [] { Bytes b = fixture_bytes(square()); b.resize(5); return b; }},
        {"cut in the directory", [] { Bytes b = fixture_bytes(square()); b.resize(get32(b, 4) + 30); return b; }},
        {"cut in a strip",
         [] {
             Bytes b = fixture_bytes(square(1, 4));
             // The last strip now starts 40 bytes before the end of the file.
             const size_t at = entry_of(b, 273);
             const uint32_t count = get32(b, at + 4);
             put32(b, get32(b, at + 8) + 4 * (count - 1), static_cast<uint32_t>(b.size() - 40));
             return b;
         }},
        {"strip offsets past the end",
         [] { Bytes b = fixture_bytes(square()); set_tag(b, 273, static_cast<uint32_t>(b.size() + 1000)); return b; }},
        {"strip byte counts past the end",
         [] { Bytes b = fixture_bytes(square(5)); set_tag(b, 279, 0x7FFFFFF0u); return b; }},
        {"LZW strip of garbage",
         [] {
             Bytes b = fixture_bytes(square(5, 40));
             const uint32_t start = get32(b, entry_of(b, 273) + 8);
             for (size_t i = start + 2; i < get32(b, 4) && i < start + 200; ++i)
                 b[i] = static_cast<uint8_t>(i * 151);
             return b;
         }},
        {"declared size far beyond the data",
         [] {
             Bytes b = fixture_bytes(square(1, 40));
             set_tag(b, 256, 60000);
             set_tag(b, 257, 60000);
             set_tag(b, 278, 60000);
             return b;
         }},
        {"zero width", [] { Bytes b = fixture_bytes(square()); set_tag(b, 256, 0); return b; }},
        {"zero height", [] { Bytes b = fixture_bytes(square()); set_tag(b, 257, 0); return b; }},
        {"4-bit palette without colour map",
         [] { TiffFixture f = square(); f.bits = 4; f.colormap = false; return fixture_bytes(f); }},
        {"8-bit palette without colour map",
         [] { TiffFixture f = square(); f.colormap = false; return fixture_bytes(f); }},
        {"short colour map",
         [] { Bytes b = fixture_bytes(square()); put32(b, entry_of(b, 320) + 4, 3 * 256 - 30); return b; }},
        {"16-bit palette", [] { TiffFixture f = square(); f.bits = 16; f.pixels.clear(); return fixture_bytes(f); }},
        {"two samples per pixel", [] { TiffFixture f = square(); f.samples = 2; f.pixels.clear(); return fixture_bytes(f); }},
        {"separate planes",
         [] { TiffFixture f = square(); f.samples = 2; f.planar = 2; f.pixels.clear(); return fixture_bytes(f); }},
        {"tile width not whole bytes",
         [] {
             TiffFixture f = square();
             f.bits = 1;
             set_palette(f, 2);
             for (uint8_t& p : f.pixels)
                 p &= 1;
             f.tilewidth = f.tilelength = 16;
             Bytes b = fixture_bytes(f);
             set_tag(b, 322, 3);
             return b;
         }},
        {"empty file", [] { return Bytes{}; }},
        {"not a TIFF", [] { const char* t = "P6\n40 40\n255\n"; return Bytes(t, t + std::strlen(t)); }},
        {"big-endian magic, nothing else", [] { return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}; }},
    };
    for (const HostileCase& c : cases) {
        ScratchDir dir;
        const Bytes input = c.make();
        write_bytes(dir.path("in.tif"), input);
        const RunResult r = run_morvalen({"in.tif", "1", "0", "0", "1.0066", "out.kap"}, dir.dir);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("ERROR - "), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(read_file(dir.path("in.tif")), input) << c.what << ": input changed";
        if (file_exists(dir.path("out.kap"))) {
            EXPECT_NE(decode_kap(read_file(dir.path("out.kap"))).error, "") << c.what << ": looks finished";
        }
    }
}

TEST(Hostile, InputsThatAreNotFiles)
{
    ScratchDir dir;
    make_folder(dir.path("folder.tif"));
    // /proc/self/mem opens but cannot be read from its start, even as root.
    for (const std::string& input : {dir.path("folder.tif"), dir.path("missing.tif"), std::string("/proc/self/mem")}) {
        const RunResult r = run_morvalen({input, "1", "0", "0", "1", dir.path("out.kap")});
        EXPECT_EQ(r.status, 1) << input;
        const std::string ours = "ERROR - Could not open Tiff file\"" + input + "\"\n";
        EXPECT_NE(r.err.find(ours), std::string::npos) << input << ": " << r.err;
        EXPECT_FALSE(file_exists(dir.path("out.kap"))) << input;
    }
}

// A tag whose values lie past the end of the file: libtiff warns that it
// could not read it and would go on without it (a palette image without its
// colour table turning grey, GeoKeys without their parameters). Both
// programs end the run instead, naming the tag, and write nothing.
TEST(Hostile, TagsThatCannotBeReadEndTheRun)
{
    GeoTiffFixture geo = projected_fixture(square(), 3395, 0, 0, 2800, 2800);
    geo.doublekeys = {{ProjNatOriginLongGeoKey, 0.0}, {ProjFalseEastingGeoKey, 0.0}};
    geo.asciikeys = {{GTCitationGeoKey, "WGS 84 / World Mercator"}};
    ScratchDir scratch;
    ASSERT_TRUE(write_geotiff_fixture(scratch.path("geo.tif"), geo));
    const Bytes good = read_file(scratch.path("geo.tif"));

    struct Tag {
        uint16_t tag;
        const char* name;
        const char* module; // libtiff's function that warns
    };
    const Tag tags[] = {{320, "ColorMap", "TIFFReadDirectory"},
                        {34736, "GeoDoubleParams", "TIFFFetchNormalTag"},
                        {34737, "GeoASCIIParams", "TIFFFetchNormalTag"}};
    const std::vector<std::string> runs[] = {
        {MORVALEN_EXE, "in.tif", "1", "0", "0", "1.0066", "out.kap"},
        {MORVALEN_EXE, "in.tif", "out.kap"},
        {MORVALEN_PALETTE_EXE, "in.tif", "out.tif"},
    };
    for (const auto& [tag, name, module] : tags) {
        Bytes b = good;
        put32(b, entry_of(b, tag) + 8, static_cast<uint32_t>(b.size() + 1000));
        for (const std::vector<std::string>& run : runs) {
            ScratchDir dir;
            write_bytes(dir.path("in.tif"), b);
            const RunResult r = run_program(run[0], std::vector<std::string>(run.begin() + 1, run.end()), dir.dir);
            EXPECT_EQ(r.status, 1) << name << " " << run[0];
            EXPECT_EQ(r.err, std::string(module) + ": Warning, IO error during reading of \"" + name +
                                 "\"; tag ignored.\n"
                                 "ERROR - Could not read the " + name + " tag of Tiff file \"in.tif\"\n")
                << run[0];
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << name << " " << run[0];
        }
    }
}

// The bytes of `tag` (out of line) in the first directory.
Bytes tag_bytes(const Bytes& b, uint16_t tag)
{
    const size_t at = entry_of(b, tag);
    const size_t from = get32(b, at + 8);
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + get32(b, at + 4)));
}

TEST(Hostile, GeoAsciiParamsWithANulAreCopiedWhole)
{
    GeoTiffFixture geo = projected_fixture(square(), 3395, 0, 0, 2800, 2800);
    geo.asciikeys = {{GTCitationGeoKey, "WGS 84 / World Mercator"}};
    ScratchDir dir;
    ASSERT_TRUE(write_geotiff_fixture(dir.path("geo.tif"), geo));
    Bytes b = read_file(dir.path("geo.tif"));
    b[get32(b, entry_of(b, 34737) + 8) + 6] = 0; // "WGS 84\0/ World Mercator|"
    write_bytes(dir.path("in.tif"), b);
    const RunResult r = run_program(MORVALEN_PALETTE_EXE, {"in.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Read with its length, once: libtiff's reading as a C string, which
    // stops there and says so, is not used.
    EXPECT_EQ(r.err, "");
    const Bytes copied = tag_bytes(read_file(dir.path("out.tif")), 34737);
    EXPECT_EQ(copied, tag_bytes(b, 34737));
    EXPECT_EQ(std::string(copied.begin(), copied.end()), std::string("WGS 84\0/ World Mercator|\0", 25));
}

// libtiff reads an 8-bit palette image without its ColorMap as greyscale:
// morvalen-palette looks at what the file says and refuses it, in either
// byte order, classic or BigTIFF; a greyscale image is still one.
TEST(Hostile, PaletteImageWithoutColourMapIsNotGrey)
{
    for (const char* mode : {"wl", "wb", "w8l", "w8b"}) {
        for (const uint16_t photometric : {PHOTOMETRIC_PALETTE, PHOTOMETRIC_MINISBLACK}) {
            ScratchDir dir;
            TiffFixture f;
            f.photometric = photometric;
            f.colormap = false;
            f.mode = mode;
            f.pixels = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f)) << mode;
            const RunResult r = run_program(MORVALEN_PALETTE_EXE, {"in.tif", "out.tif"}, dir.dir);
            if (photometric == PHOTOMETRIC_PALETTE) {
                EXPECT_EQ(r.status, 1) << mode;
                EXPECT_EQ(r.err, "ERROR - in.tif: no ColorMap in a palette image\n") << mode;
                EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"}) << mode;
            } else {
                EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
                EXPECT_EQ(r.err, "") << mode;
            }
        }
    }
}

// A tile of more than 256 MiB decoded is refused, as morvalen refuses it;
// one of 256 MiB passes the check and is decoded (then found short of data).
TEST(Hostile, PaletteRefusesTilesPast256MiB)
{
    struct Case {
        uint32_t tilewidth, tilelength;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {16384, 16400, 1, "ERROR - in.tif: unsupported tile layout (16384x16400 tiles)\n"},
        {16384, 16384, 1, "ZIPDecode: Decoding error at scanline 0.\nERROR - in.tif: could not read row 0\n"},
    };
    for (const Case& c : cases) {
        TiffFixture f;
        f.width = f.height = 16;
        f.photometric = 1;
        f.colormap = false;
        f.tilewidth = f.tilelength = 16;
        f.compression = 8;
        Bytes b = fixture_bytes(f);
        // One tile still, of the size given, and the few bytes of the small one.
        set_tag(b, 322, c.tilewidth);
        set_tag(b, 323, c.tilelength);
        ScratchDir dir;
        write_bytes(dir.path("in.tif"), b);
        const RunResult r = run_program(MORVALEN_PALETTE_EXE, {"in.tif", "out.tif"}, dir.dir);
        EXPECT_EQ(r.status, c.status) << c.tilelength << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.tilelength;
    }
}

} // namespace
