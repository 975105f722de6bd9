/*
 * Copies the tags that place an image out of an input TIFF, checks them, and writes them to an
 * output. read_geotiff_tags fills the vectors, then has geokey_directory_problem judge the key
 * directory: first by arithmetic on the values, and last by a trial parse in libgeotiff, which
 * runs only once the bounds hold. A problem drops all the tags, not just the keys. The parser's
 * complaint travels through a variable of the file, so two checks must not run at once.
 */
#include "palette/geotiff_tags.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include <geo_simpletags.h>
#include <geo_tiffp.h>
#include <geotiff.h>
#include <xtiffio.h>

#include "driver/command_line.h"
#include "driver/report.h"

namespace {

// The kind of value a GeoKey holds, as GeoTIFF defines the keys: short
// values, kept in the directory itself, unless listed here.
enum class KeyKind { shorts, doubles, text, unknown };

// Ids with no kind here come back as unknown, and the caller then takes their values from
// whichever tag holds them. An id listed under the wrong kind would have sound files refused as
// damaged.
KeyKind kind_of_key(unsigned key)
{
    switch (key) {
    case 1026: case 2049: case 3073: case 4097: // the citations
        return KeyKind::text;
    case 2053: case 2055: case 2057: case 2058: case 2059: case 2061: case 3077: // unit sizes, ellipsoid, meridian
        return KeyKind::doubles;
    case 1024: case 1025: case 2048: case 2050: case 2051: case 2052: case 2054: case 2056: case 2060: case 3072:
    case 3074: case 3075: case 3076: case 4096: case 4098: case 4099:
        return KeyKind::shorts;
    default:
        // The projection's parameters.
        return key >= 3078 && key <= 3096 ? KeyKind::doubles : KeyKind::unknown;
    }
}

std::string key_name(unsigned key)
{
    return format_text("%s (%u)", GTIFKeyName(static_cast<geokey_t>(key)), key);
}

// libgeotiff's first complaint while it parses the directory.
std::string geotiff_message;

// The signature is libgeotiff's error callback, whose handle and level are not looked at. Later
// messages are dropped, as they tend to follow from the first, and a message is cut at 511
// characters.
void keep_geotiff_message(GTIF*, int, const char* fmt, ...)
{
    if (!geotiff_message.empty())
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    geotiff_message = text;
}

// Whether libgeotiff parses the directory, from the values read: its
// complaint, or empty.
std::string libgeotiff_problem(const GeoTiffTags& tags)
{
    // A tag store in memory, so that the parse sees exactly the copied values and needs no open
    // TIFF. The const_casts below are there because ST_SetKey's parameter is not const.
    ST_TIFF* st = ST_Create();
    if (st == nullptr)
        fail("ERROR - mem malloc\n");
    ST_SetKey(st, TIFFTAG_GEOKEYDIRECTORY, static_cast<int>(tags.keys.size()), STT_SHORT,
              const_cast<uint16_t*>(tags.keys.data()));
    // An empty vector stands for an absent tag, and is left out of the store rather than set with
    // a count of 0.
    if (!tags.doubleparams.empty())
        ST_SetKey(st, TIFFTAG_GEODOUBLEPARAMS, static_cast<int>(tags.doubleparams.size()), STT_DOUBLE,
                  const_cast<double*>(tags.doubleparams.data()));
    if (tags.hasascii && !tags.ascii.empty())
        ST_SetKey(st, TIFFTAG_GEOASCIIPARAMS, static_cast<int>(tags.ascii.size()), STT_ASCII,
                  const_cast<char*>(tags.ascii.data()));
    TIFFMethod methods;
    GTIFSetSimpleTagsMethods(&methods);
    // Without this, a complaint about an earlier directory would be kept and reported for this
    // one.
    geotiff_message.clear();
    GTIF* gt = GTIFNewWithMethodsEx(st, &methods, keep_geotiff_message, nullptr);
    std::string problem;
    // Only a null handle counts as damage: a complaint made during a parse that succeeds is
    // dropped.
    if (gt == nullptr)
        problem = geotiff_message.empty() ? "libgeotiff cannot parse it" : "libgeotiff: " + geotiff_message;
    else
        GTIFFree(gt);
    // The store goes after the handle that was made on it.
    ST_Destroy(st);
    return problem;
}

template <class T>
bool read_values(TIFF* tif, uint32_t tag, std::vector<T>& values)
{
    // libtiff writes the count through this pointer, so its width must be the one the tag is
    // registered with: 16 bits for these, 32 for GeoAsciiParams. The data stays libtiff's, hence
    // the copy below.
    uint16_t count = 0;
    const T* data = nullptr;
    if (!TIFFGetField(tif, tag, &count, &data) || count == 0 || data == nullptr)
        return false;
    values.assign(data, data + count);
    return true;
}

template <class T>
bool set_values(TIFF* out, uint32_t tag, const std::vector<T>& values)
{
    // Nothing to set is a success, so an absent tag stays absent in the output. The cast loses
    // nothing for vectors filled by read_values, whose counts were 16 bits wide.
    return values.empty() || TIFFSetField(out, tag, static_cast<uint16_t>(values.size()), values.data()) == 1;
}

} // namespace

std::string geokey_directory_problem(const GeoTiffTags& tags)
{
    const std::vector<uint16_t>& k = tags.keys;
    if (k.empty())
        return std::string();
    // A header of four values (version, revision, minor revision, number
    // of keys), then four a key: its id, the tag that holds its values (0:
    // the one value is the fourth), their count and where they start.
    if (k.size() < 4)
        return format_text("%zu values, fewer than its header's 4", k.size());
    if (k[0] != 1)
        return format_text("version %u, where GeoTIFF's is 1", k[0]);
    // With 5 keys declared in 20 values, 4 + 4 * 5 = 24 is more than 20, and the message says that
    // they hold (20 - 4) / 4 = 4. Values beyond the declared entries are allowed: keys of several
    // shorts keep theirs there.
    const size_t keys = k[3];
    if (4 + 4 * keys > k.size())
        return format_text("%zu keys in %zu values, which hold %zu", keys, k.size(), (k.size() - 4) / 4);
    // libtiff keeps the NUL that ends GeoAsciiParams; a key's text may
    // count it, or stand for one left out.
    const size_t textlength = tags.ascii.size() + (!tags.ascii.empty() && tags.ascii.back() == '\0' ? 0 : 1);
    std::set<unsigned> seen;
    for (size_t i = 0; i < keys; ++i) {
        const uint16_t* e = &k[4 + 4 * i];
        const unsigned id = e[0], location = e[1], count = e[2], offset = e[3];
        const std::string which = format_text("key %zu of %zu, ", i + 1, keys) + key_name(id);
        // insert gives false for an id already seen, whether or not the two entries agree.
        if (!seen.insert(id).second)
            return which + ", given twice";
        KeyKind kind = KeyKind::unknown;
        if (location == 0) {
            if (count != 1)
                return which + format_text(", has %u values in the directory's place for one", count);
            kind = KeyKind::shorts;
        } else if (location == TIFFTAG_GEOKEYDIRECTORY) {
            // The messages count from 1: offset 20 and count 3 in a directory of 22 values reads
            // as "values 21 to 23 of the directory's 22".
            if (size_t(offset) + count > k.size())
                return which + format_text(", has values %u to %u of the directory's %zu", offset + 1,
                                           offset + count, k.size());
            kind = KeyKind::shorts;
        } else if (location == TIFFTAG_GEODOUBLEPARAMS) {
            if (size_t(offset) + count > tags.doubleparams.size())
                return which + format_text(", has values %u to %u of GeoDoubleParams, which holds %zu", offset + 1,
                                           offset + count, tags.doubleparams.size());
            kind = KeyKind::doubles;
        } else if (location == TIFFTAG_GEOASCIIPARAMS) {
            // "WGS 84|" takes 8 bytes with its NUL and 7 without, and textlength is 8 for both, so
            // a key that counts 8 characters passes either way.
            if (!tags.hasascii || size_t(offset) + count > textlength)
                return which + format_text(", has characters %u to %u of GeoAsciiParams, which holds %zu",
                                           offset + 1, offset + count, tags.hasascii ? tags.ascii.size() : 0);
            kind = KeyKind::text;
        } else {
            return which + format_text(", points into tag %u, which holds no GeoKeys", location);
        }
        // The kind follows from where the values are, and must match what the id calls for. A
        // citation with location 0, say, is refused, since it would give a number where a reader
        // expects text.
        const KeyKind expected = kind_of_key(id);
        if (expected != KeyKind::unknown && expected != kind)
            return which + format_text(", has its values in tag %u, which holds values of another type",
                                       location == 0 ? unsigned(TIFFTAG_GEOKEYDIRECTORY) : location);
    }
    return libgeotiff_problem(tags);
}

GeoTiffTags read_geotiff_tags(TIFF* tif, const std::string& inputname, const std::string& outputname)
{
    GeoTiffTags tags;
    // The results are not looked at: a tag that is missing leaves its vector empty, which the
    // check and set_geotiff_tags both take as absent.
    read_values(tif, TIFFTAG_GEOPIXELSCALE, tags.pixelscale);
    read_values(tif, TIFFTAG_GEOTIEPOINTS, tags.tiepoints);
    read_values(tif, TIFFTAG_GEOTRANSMATRIX, tags.transformation);
    read_values(tif, TIFFTAG_GEOKEYDIRECTORY, tags.keys);
    read_values(tif, TIFFTAG_GEODOUBLEPARAMS, tags.doubleparams);
    uint32_t count = 0;
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &count, &text) == 1 && text != nullptr) {
        // Kept apart from the text, so that a tag present but empty differs from no tag. The
        // count, not a NUL, ends the copy.
        tags.hasascii = true;
        tags.ascii.assign(text, count);
    }
    const std::string problem = geokey_directory_problem(tags);
    // An absent directory is no problem either, so an image with only a pixel scale and tiepoints
    // keeps them.
    if (problem.empty())
        return tags;
    // The pixels are sound, but not what the keys say of them: the output
    // is written without any of the tags, and charted with corners typed.
    warn("WARNING - " + inputname + ": its GeoKeyDirectory is damaged (" + problem +
         "): the output has no GeoTIFF tags\n\tGive morvalen the chart's corners: morvalen " +
         shell_file_name(outputname) + " lat0 lon0 lat1 lon1\n");
    return GeoTiffTags();
}

bool set_geotiff_tags(TIFF* out, const GeoTiffTags& tags)
{
    // The first refusal stops the rest, and tags set before it stay on the output.
    bool set = set_values(out, TIFFTAG_GEOPIXELSCALE, tags.pixelscale) &&
               set_values(out, TIFFTAG_GEOTIEPOINTS, tags.tiepoints) &&
               set_values(out, TIFFTAG_GEOTRANSMATRIX, tags.transformation) &&
               set_values(out, TIFFTAG_GEOKEYDIRECTORY, tags.keys) &&
               set_values(out, TIFFTAG_GEODOUBLEPARAMS, tags.doubleparams);
    if (set && tags.hasascii)
        set = TIFFSetField(out, TIFFTAG_GEOASCIIPARAMS, static_cast<uint32_t>(tags.ascii.size()),
                           tags.ascii.data()) == 1;
    return set;
}
