#include "palette/source_image.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "driver/command_line.h"
#include "driver/report.h"
#include "input/palette_tiff.h"
#include "input/row_reader.h"
#include "input/tiff_open.h"
#include "palette/gis_input.h"

namespace {

// A band holds about this many pixels (4 MiB of RGBA), whatever the height.
constexpr uint64_t band_pixels = 1u << 20;
// Colour, alpha and extra samples a pixel may have.
constexpr unsigned max_samples = 16;
// Bands of whole rows of tiles while their buffers (RGBA, entries and
// decoded rows) stay within this; taller tiles are taken in slices.
constexpr uint64_t max_tile_band_bytes = uint64_t(32) << 20;

// `more`: lines that follow, each beginning with a tab.
[[noreturn]] void fail_image(const SourceImage& image, const std::string& what, const std::string& more = "")
{
    fail("ERROR - " + image.name + ": " + what + "\n" + more);
}

// Sample `index` of a decoded row of `bits`-bit samples, packed most
// significant bit first (16-bit samples come in the machine's byte order).
inline unsigned sample_at(const uint8_t* row, size_t index, unsigned bits)
{
    switch (bits) {
    case 8: return row[index];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    default: {
        const uint64_t bit = uint64_t(index) * bits;
        const size_t byte = static_cast<size_t>(bit >> 3);
        // A sample of at most 7 bits lies within two bytes; the second is
        // read only when the sample reaches into it.
        const unsigned end = static_cast<unsigned>(bit & 7) + bits;
        const unsigned window = end > 8 ? (unsigned(row[byte]) << 8 | row[byte + 1]) : unsigned(row[byte]) << 8;
        return (window >> (16 - end)) & ((1u << bits) - 1);
    }
    }
}

// A sample of `bits` bits as eight bits: the full range kept, rounded.
inline uint8_t scale_sample(unsigned v, unsigned bits)
{
    const unsigned max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255u + max / 2) / max);
}

// A 16-bit ColorMap value as eight bits.
inline uint8_t colormap_8(uint16_t v) { return static_cast<uint8_t>((unsigned(v) * 255u + 32767u) / 65535u); }

// Sample s of pixel x of a decoded row, in one plane or in separate planes
// (`planestep` bytes apart).
inline unsigned pixel_sample(const SourceImage& image, bool contiguous, const uint8_t* plane0, size_t planestep,
                             uint32_t x, unsigned s)
{
    return contiguous ? sample_at(plane0, size_t(x) * image.samples + s, image.bits)
                      : sample_at(plane0 + s * planestep, x, image.bits);
}

// No-data pixels become the background; the largest colour sample of the
// others is kept, for 16-bit MinIsBlack grey and RGB images, in the rows
// not yet looked at.
void look_at_samples(BandReader& reader, uint32_t first, uint32_t rows, uint8_t* rgba)
{
    const SourceImage& image = *reader.image;
    // Low values are dark in these (in a MinIsWhite image they are light).
    const bool track = first >= reader.examined && image.bits == 16 &&
                       (image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_RGB);
    if (!image.hasnodata && !track)
        return;
    const bool contiguous = reader.planes == 1;
    const size_t planestep = size_t(reader.bandrows) * reader.scanlinebytes;
    unsigned largest = reader.largest;
    if (!image.hasnodata && contiguous) {
        // Only the largest sample: 16-bit samples in one plane, in a plain loop.
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* row = reader.raw.get() + size_t(r) * reader.scanlinebytes;
            for (uint32_t x = 0; x < image.width; ++x) {
                for (unsigned c = 0; c < image.colourchannels; ++c) {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * (size_t(x) * image.samples + c), 2);
                    largest = std::max<unsigned>(largest, v);
                }
            }
        }
        reader.largest = largest;
        reader.examined = first + rows;
        return;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* plane0 = reader.raw.get() + size_t(r) * reader.scanlinebytes;
        uint8_t* out = rgba + size_t(r) * image.width * 4;
        for (uint32_t x = 0; x < image.width; ++x, out += 4) {
            bool nodata = image.hasnodata;
            unsigned top = 0;
            for (unsigned c = 0; c < image.colourchannels; ++c) {
                const unsigned v = pixel_sample(image, contiguous, plane0, planestep, x, c);
                nodata = nodata && v == image.nodata;
                top = std::max(top, v);
            }
            if (nodata) {
                out[0] = image.background[0];
                out[1] = image.background[1];
                out[2] = image.background[2];
            } else if (track) {
                largest = std::max(largest, top);
            }
        }
    }
    if (track) {
        reader.largest = largest;
        reader.examined = first + rows;
    }
}

// A row of `width` pixels of eight-bit samples, `step` a pixel, the first
// three red, green and blue: as opaque RGBA.
inline void copy_rgb(const uint8_t* in, unsigned step, uint8_t* out, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, in += step, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void rgb_to_rgba_ssse3(const uint8_t* in, uint8_t* out, uint32_t width)
{
    // Four pixels a step: their twelve bytes spread to sixteen, the fourth
    // of each set.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t x = 0;
    // Sixteen bytes read for twelve: not for the last pixels of the row.
    for (; x + 6 <= width; x += 4, in += 12, out += 16) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(rgb, spread), opaque));
    }
    copy_rgb(in, 3, out, width - x);
}
#endif

// A row of `width` RGB pixels, `step` bytes each, as opaque RGBA.
void rgb_to_rgba(const uint8_t* in, unsigned step, uint8_t* out, uint32_t width)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && step == 3) {
        rgb_to_rgba_ssse3(in, out, width);
        return;
    }
#endif
    // Three bytes a pixel, the common case, as a loop of its own.
    if (step == 3)
        copy_rgb(in, 3, out, width);
    else
        copy_rgb(in, step, out, width);
}

void decode_rows_from_strips(BandReader& reader, uint32_t first, uint32_t rows)
{
    SourceImage& image = *reader.image;
    for (uint16_t plane = 0; plane < reader.planes; ++plane) {
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* at = reader.raw.get() + (size_t(plane) * reader.bandrows + r) * reader.scanlinebytes;
            if (TIFFReadScanline(image.tiff, at, first + r, plane) < 0)
                fail_image(image, format_text("could not read row %u", first + r));
        }
    }
}

// Rows `from` to `to` - 1 of one row of tiles (starting at image row `top`)
// of `plane`, into `out`, scanlines `scanlinebytes` apart: each tile across
// decoded unless it is the one held (the only one across, in one plane).
void copy_from_tiles(BandReader& reader, uint16_t plane, uint32_t top, uint32_t from, uint32_t to, uint8_t* out)
{
    SourceImage& image = *reader.image;
    const unsigned pixelbits = image.bits * (reader.planes == 1 ? image.samples : 1u);
    const size_t tilerowbytes = static_cast<size_t>(TIFFTileRowSize64(image.tiff));
    for (uint32_t x = 0; x < image.width; x += image.tilewidth) {
        if (reader.tilex != x || reader.tiley != top || reader.tileplane != plane) {
            reader.tilex = UINT32_MAX;
            if (TIFFReadTile(image.tiff, reader.tile.get(), x, top, 0, plane) < 0)
                fail_image(image, format_text("could not read row %u", top));
            reader.tilex = x;
            reader.tiley = top;
            reader.tileplane = plane;
        }
        const size_t offset = static_cast<size_t>(uint64_t(x) * pixelbits / 8);
        const size_t bytes = std::min(tilerowbytes, reader.scanlinebytes - offset);
        for (uint32_t r = from; r < to; ++r)
            std::memcpy(out + (r - from) * reader.scanlinebytes + offset,
                        reader.tile.get() + (r - top) * tilerowbytes, bytes);
    }
}

void decode_rows_from_tiles(BandReader& reader, uint32_t first, uint32_t rows)
{
    SourceImage& image = *reader.image;
    const unsigned pixelbits = image.bits * (reader.planes == 1 ? image.samples : 1u);
    if (!reader.slices) {
        for (uint32_t y = first; y < first + rows; y += image.tilelength) {
            const uint32_t tilerows = std::min(image.tilelength, first + rows - y);
            for (uint16_t plane = 0; plane < reader.planes; ++plane) {
                uint8_t* band =
                    reader.raw.get() + (size_t(plane) * reader.bandrows + (y - first)) * reader.scanlinebytes;
                if (!read_tile_band(image.tiff, image.width, pixelbits, y, tilerows, plane, reader.tile.get(), band,
                                    reader.scanlinebytes))
                    fail_image(image, format_text("could not read row %u", y));
            }
        }
        return;
    }
    // A slice may reach into the next row of tiles.
    const uint32_t length = image.tilelength;
    for (uint32_t y = first; y < first + rows;) {
        const uint32_t top = y - y % length;
        const uint32_t end = std::min(top + length, first + rows);
        const uint32_t tilerows = std::min(length, image.height - top);
        if (reader.tilerow != nullptr && reader.tilerowfirst != top) {
            reader.tilerowfirst = UINT32_MAX;
            for (uint16_t plane = 0; plane < reader.planes; ++plane) {
                if (!read_tile_band(image.tiff, image.width, pixelbits, top, tilerows, plane, reader.tile.get(),
                                    reader.tilerow.get() + size_t(plane) * tilerows * reader.scanlinebytes,
                                    reader.scanlinebytes))
                    fail_image(image, format_text("could not read row %u", top));
            }
            reader.tilerowfirst = top;
        }
        for (uint16_t plane = 0; plane < reader.planes; ++plane) {
            uint8_t* out = reader.raw.get() + (size_t(plane) * reader.bandrows + (y - first)) * reader.scanlinebytes;
            if (reader.tilerow != nullptr)
                std::memcpy(out,
                            reader.tilerow.get() + (size_t(plane) * tilerows + (y - top)) * reader.scanlinebytes,
                            (end - y) * reader.scanlinebytes);
            else
                copy_from_tiles(reader, plane, top, y, end, out);
        }
        y = end;
    }
}

// A row of tiles too large to hold decoded: the command that retiles the
// image (GDAL's default tiles, 256 by 256), then morvalen-palette again.
[[noreturn]] void refuse_tile_row(const SourceImage& image, uint64_t tilerowbytes)
{
    const std::string retiled = replace_extension(image.name, "-tiled.tif");
    fail_image(image,
               format_text("unsupported tile layout (%ux%u tiles): a row of them takes %llu MiB decoded "
                           "(%llu MiB max.)",
                           image.tilewidth, image.tilelength,
                           static_cast<unsigned long long>((tilerowbytes + (1 << 20) - 1) >> 20),
                           static_cast<unsigned long long>(max_tile_bytes >> 20)),
               "\tRetile it first: gdal_translate -co TILED=YES " + shell_file_name(image.name) + " " +
                   shell_file_name(retiled) + " && morvalen-palette " + shell_file_name(retiled) + " " +
                   shell_file_name(image.outputname) + "\n");
}

} // namespace

void open_source_image(const std::string& name, SourceImage& image)
{
    image.name = name;
    image.tiff = open_input_tiff_counting_geoascii(name);
    if (image.tiff == nullptr)
        fail_image(image, "cannot open it as a TIFF file");
    TIFF* tif = image.tiff;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    if (image.width == 0 || image.height == 0)
        fail_image(image, format_text("invalid image size (width=%u,height=%u)", image.width, image.height));
    if (image.width > max_chart_size || image.height > max_chart_size)
        fail_image(image, format_text("image too large for a chart (width=%u,height=%u > %u max.)", image.width,
                                      image.height, max_chart_size));

    uint16_t compression = 0;
    uint16_t sampleformat = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleformat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric))
        image.photometric = image.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // A palette image is never taken for a greyscale one for want of its colours.
    uint16_t stored = 0;
    if (image.photometric != PHOTOMETRIC_PALETTE && read_stored_photometric(tif, stored) &&
        stored == PHOTOMETRIC_PALETTE)
        fail_image(image, "no ColorMap in a palette image");

    // JPEG in YCbCr, as GIS tools write photographs: libtiff's codec hands
    // the rows over as RGB.
    if (image.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && image.bits == 8) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        image.photometric = PHOTOMETRIC_RGB;
    }
    // One band of floating-point or signed samples: elevations, most likely.
    const bool elevations =
        image.samples == 1 && (sampleformat == SAMPLEFORMAT_IEEEFP || sampleformat == SAMPLEFORMAT_INT);
    const std::string hint =
        elevations ? elevation_hint(image.name, image.outputname, on_latitude_longitude_grid(tif)) : std::string();
    if ((image.bits == 0 || image.bits > 8) && image.bits != 16)
        fail_image(image, format_text("no support for %u bits per sample (1 to 8, or 16)", image.bits), hint);
    if (sampleformat != SAMPLEFORMAT_UINT)
        fail_image(image, format_text("no support for SAMPLEFORMAT=%u (unsigned integer samples only)", sampleformat),
                   hint);
    if (image.photometric > PHOTOMETRIC_PALETTE)
        fail_image(image, format_text("no support for PHOTOMETRIC=%u (RGB, greyscale, bilevel and palette "
                                      "images only)",
                                      image.photometric));
    if (image.planar != PLANARCONFIG_CONTIG && image.planar != PLANARCONFIG_SEPARATE)
        fail_image(image, format_text("no support for PLANARCONFIG=%u", image.planar));
    image.colourchannels = image.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (image.samples > max_samples)
        fail_image(image, format_text("no support for %u samples per pixel (%u max.)", image.samples, max_samples));
    if (image.samples < image.colourchannels)
        fail_image(image, format_text("%u samples per pixel are too few for PHOTOMETRIC=%u", image.samples,
                                      image.photometric));
    if (image.photometric == PHOTOMETRIC_PALETTE &&
        !TIFFGetField(tif, TIFFTAG_COLORMAP, &image.red, &image.green, &image.blue))
        fail_image(image, "no ColorMap in a palette image");

    // The first extra sample, when it is alpha, is composited over white;
    // other extra samples are ignored.
    uint16_t extras = 0;
    const uint16_t* extratypes = nullptr;
    if (image.samples > image.colourchannels && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &extratypes) &&
        extras > 0 && (extratypes[0] == EXTRASAMPLE_ASSOCALPHA || extratypes[0] == EXTRASAMPLE_UNASSALPHA))
        image.alpha = extratypes[0];

    image.hasnodata = read_nodata(tif, image.bits, image.nodata);

    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &image.tilewidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &image.tilelength);
        const uint64_t pixelbits = uint64_t(image.bits) * (image.planar == PLANARCONFIG_CONTIG ? image.samples : 1);
        if (image.tilewidth == 0 || image.tilelength == 0 || (uint64_t(image.tilewidth) * pixelbits) % 8 != 0 ||
            TIFFTileSize64(tif) == 0 || TIFFTileSize64(tif) > max_tile_bytes)
            fail_image(image, format_text("unsupported tile layout (%ux%u tiles)", image.tilewidth, image.tilelength));
    }
}

BandReader make_band_reader(SourceImage& image)
{
    BandReader reader;
    reader.image = &image;
    reader.planes = image.planar == PLANARCONFIG_CONTIG ? 1 : image.samples;
    reader.scanlinebytes = static_cast<size_t>(TIFFScanlineSize64(image.tiff));
    const uint64_t perplane = image.planar == PLANARCONFIG_CONTIG ? image.samples : 1;
    if (reader.scanlinebytes < (uint64_t(image.width) * perplane * image.bits + 7) / 8)
        fail_image(image, "cannot work out the size of a row");

    uint64_t rows = std::max<uint64_t>(1, band_pixels / image.width);
    if (image.tilelength != 0) {
        // Whole bands of tiles, so that no tile is decoded twice, unless
        // the tiles are so tall that the band's buffers would grow with them.
        const uint64_t whole = std::min<uint64_t>((rows + image.tilelength - 1) / image.tilelength * image.tilelength,
                                                  image.height);
        const uint64_t rowbytes = uint64_t(image.width) * 5 + uint64_t(reader.scanlinebytes) * reader.planes;
        const uint64_t tilerowbytes =
            uint64_t(std::min(image.tilelength, image.height)) * reader.scanlinebytes * reader.planes;
        if (whole * rowbytes <= max_tile_band_bytes) {
            rows = whole;
        } else {
            reader.slices = true;
            // One tile across, in one plane, is decoded once and kept while
            // its rows are used. Several are held as their row, decoded, so
            // that each is decoded once whatever the slices: a row of them
            // larger than a tile may be is refused, as morvalen refuses it.
            const bool onetile = image.tilewidth >= image.width && reader.planes == 1;
            if (!onetile) {
                if (tilerowbytes > max_tile_bytes)
                    refuse_tile_row(image, tilerowbytes);
                reader.tilerow = allocate_buffer<uint8_t>(static_cast<size_t>(tilerowbytes));
            }
        }
        reader.tile = allocate_buffer<uint8_t>(static_cast<size_t>(TIFFTileSize64(image.tiff)));
    } else if (reader.planes > 1) {
        // Planes are read one after the other within a band; bands that
        // hold whole strips spare libtiff decoding a strip again.
        uint32_t rowsperstrip = 0;
        TIFFGetFieldDefaulted(image.tiff, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
        if (rowsperstrip > 0 && rowsperstrip <= 4 * rows)
            rows = (rows + rowsperstrip - 1) / rowsperstrip * rowsperstrip;
    }
    reader.bandrows = static_cast<uint32_t>(std::min<uint64_t>(rows, image.height));
    reader.raw = allocate_buffer<uint8_t>(reader.scanlinebytes * reader.planes * reader.bandrows + 1);

    const size_t entries = size_t(1) << image.bits;
    if (image.photometric == PHOTOMETRIC_PALETTE) {
        reader.lut_red = allocate_buffer<uint8_t>(entries);
        reader.lut_green = allocate_buffer<uint8_t>(entries);
        reader.lut_blue = allocate_buffer<uint8_t>(entries);
        // A table of 8-bit values holds the colours' bytes themselves.
        const bool bytes = colour_map_holds_bytes(image.red, image.green, image.blue, entries);
        const auto byte_of = [bytes](uint16_t v) { return bytes ? static_cast<uint8_t>(v) : colormap_8(v); };
        for (size_t i = 0; i < entries; ++i) {
            reader.lut_red[i] = byte_of(image.red[i]);
            reader.lut_green[i] = byte_of(image.green[i]);
            reader.lut_blue[i] = byte_of(image.blue[i]);
        }
    } else {
        reader.lut_red = allocate_buffer<uint8_t>(entries);
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t v = scale_sample(static_cast<unsigned>(i), image.bits);
            reader.lut_red[i] = image.photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - v) : v;
        }
    }
    return reader;
}

uint32_t read_band(BandReader& reader, uint32_t first, uint8_t* rgba)
{
    const SourceImage& image = *reader.image;
    const uint32_t rows = std::min(reader.bandrows, image.height - first);
    if (image.tilelength != 0)
        decode_rows_from_tiles(reader, first, rows);
    else
        decode_rows_from_strips(reader, first, rows);

    const bool contiguous = reader.planes == 1;
    const unsigned bits = image.bits;
    const uint8_t* scale = reader.lut_red.get(); // grey and colour samples
    if (contiguous && bits == 8 && image.alpha == 0) {
        // The common case, eight bits a sample in one plane, without alpha.
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* in = reader.raw.get() + size_t(r) * reader.scanlinebytes;
            uint8_t* out = rgba + size_t(r) * image.width * 4;
            const unsigned step = image.samples;
            if (image.photometric == PHOTOMETRIC_RGB) {
                rgb_to_rgba(in, step, out, image.width);
            } else if (image.photometric == PHOTOMETRIC_PALETTE) {
                for (uint32_t x = 0; x < image.width; ++x, in += step, out += 4) {
                    out[0] = reader.lut_red[*in];
                    out[1] = reader.lut_green[*in];
                    out[2] = reader.lut_blue[*in];
                    out[3] = 255;
                }
            } else {
                for (uint32_t x = 0; x < image.width; ++x, in += step, out += 4) {
                    out[0] = out[1] = out[2] = scale[*in];
                    out[3] = 255;
                }
            }
        }
        look_at_samples(reader, first, rows, rgba);
        return rows;
    }
    // Alpha is scaled on its own: a MinIsWhite image's alpha is not inverted.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* plane0 = reader.raw.get() + size_t(r) * reader.scanlinebytes;
        const size_t planestep = size_t(reader.bandrows) * reader.scanlinebytes;
        uint8_t* out = rgba + size_t(r) * image.width * 4;
        for (uint32_t x = 0; x < image.width; ++x, out += 4) {
            auto sample = [&](unsigned s) { return pixel_sample(image, contiguous, plane0, planestep, x, s); };
            unsigned red, green, blue;
            if (image.photometric == PHOTOMETRIC_PALETTE) {
                const unsigned index = sample(0);
                red = reader.lut_red[index];
                green = reader.lut_green[index];
                blue = reader.lut_blue[index];
            } else if (image.photometric == PHOTOMETRIC_RGB) {
                red = scale[sample(0)];
                green = scale[sample(1)];
                blue = scale[sample(2)];
            } else {
                red = green = blue = scale[sample(0)];
            }
            if (image.alpha != 0) {
                const unsigned a = scale_sample(sample(image.colourchannels), bits);
                const std::array<uint8_t, 3>& under = image.background;
                if (image.alpha == EXTRASAMPLE_UNASSALPHA) {
                    red = (red * a + under[0] * (255 - a) + 127) / 255;
                    green = (green * a + under[1] * (255 - a) + 127) / 255;
                    blue = (blue * a + under[2] * (255 - a) + 127) / 255;
                } else { // premultiplied: the colour is already scaled by alpha
                    red = std::min(255u, red + (under[0] * (255 - a) + 127) / 255);
                    green = std::min(255u, green + (under[1] * (255 - a) + 127) / 255);
                    blue = std::min(255u, blue + (under[2] * (255 - a) + 127) / 255);
                }
            }
            out[0] = static_cast<uint8_t>(red);
            out[1] = static_cast<uint8_t>(green);
            out[2] = static_cast<uint8_t>(blue);
            out[3] = 255;
        }
    }
    look_at_samples(reader, first, rows, rgba);
    return rows;
}
