#include "input/tiff_open.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/buffered_tiff.h"
#include "platform/positional_io.h"

namespace {

// GDAL's own tags (its metadata and no-data value), which the GeoTIFFs it
// writes carry: known to libtiff, they are read without a warning.
TIFFExtendProc parent_extender = nullptr;

void register_gdal_tags(TIFF* tif)
{
    static const TIFFFieldInfo fields[] = {
        {42112, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
    if (parent_extender != nullptr)
        parent_extender(tif);
}

// The GeoTIFF tags (through libgeotiff's extender) and GDAL's, once.
void register_input_tags()
{
    static const bool registered = [] {
        XTIFFInitialize();
        parent_extender = TIFFSetTagExtender(register_gdal_tags);
        return true;
    }();
    (void)registered;
}

int ignore_message(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// GeoASCIIParams as text with its length, in place of libgeotiff's C string
// (which stops at a NUL inside the text): registered ahead of it, for the
// files opened while `counting_outer` is set.
TIFFExtendProc counting_outer = nullptr;

void register_counted_geoascii(TIFF* tif)
{
    static const TIFFFieldInfo field[] = {{TIFFTAG_GEOASCIIPARAMS, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII,
                                           FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoASCIIParams")}};
    TIFFMergeFieldInfo(tif, field, 1);
    if (counting_outer != nullptr)
        counting_outer(tif);
}

template <class Open>
TIFF* open_counting_geoascii(Open open)
{
    register_input_tags();
    counting_outer = TIFFSetTagExtender(register_counted_geoascii);
    TIFF* tif = open();
    TIFFSetTagExtender(counting_outer);
    counting_outer = nullptr;
    return tif;
}

// The first tag libtiff could not read from the file being opened: it warns
// "IO error during reading of "TAG"; tag ignored" (a read error, or values
// past the end of the file) and goes on as if the tag were not there, which
// turns a palette image without its colour table into a greyscale one. Kept
// here rather than in the handler's own data, which libtiff hands to every
// warning for as long as the file stays open.
std::string unreadable_tag;

void note_unreadable_tag(const char* fmt, va_list ap)
{
    static const char kind[] = "IO error during reading of";
    if (!unreadable_tag.empty() || std::strncmp(fmt, kind, sizeof kind - 1) != 0)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const char* open = std::strchr(text, '"');
    const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
    unreadable_tag = close != nullptr ? std::string(open + 1, close) : std::string("?");
}

// Every warning goes on to libtiff's own handler, as before.
int watch_warning(TIFF*, void*, const char*, const char* fmt, va_list ap)
{
    note_unreadable_tag(fmt, ap);
    return 0;
}

int watch_warning_quietly(TIFF*, void*, const char*, const char* fmt, va_list ap)
{
    note_unreadable_tag(fmt, ap);
    return 1;
}

// Read, not memory-mapped: a mapped input that shrinks while it is read
// would kill the process, and mapped pages would count against memory in
// proportion to the file. A file with a tag that could not be read is
// closed again.
TIFF* open_watched(const std::string& name, bool quiet)
{
    register_input_tags();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    if (quiet)
        TIFFOpenOptionsSetErrorHandlerExtR(options, ignore_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet ? watch_warning_quietly : watch_warning, nullptr);
    unreadable_tag.clear();
    TIFF* tif = open_buffered_tiff(name.c_str(), "rbm", options);
    TIFFOpenOptionsFree(options);
    if (tif != nullptr && !unreadable_tag.empty()) {
        TIFFClose(tif);
        return nullptr;
    }
    return tif;
}

// A file that open_watched closed again for a tag it could not read ends
// the run.
TIFF* refuse_unreadable_tag(TIFF* tif, const std::string& name)
{
    if (tif == nullptr && !unreadable_tag.empty())
        fail(format_text("ERROR - Could not read the %s tag of Tiff file \"%s\"\n", unreadable_tag.c_str(),
                         name.c_str()));
    return tif;
}

} // namespace

TIFF* open_input_tiff(const std::string& name)
{
    return refuse_unreadable_tag(open_watched(name, false), name);
}

TIFF* open_input_tiff_quietly(const std::string& name)
{
    return open_watched(name, true);
}

TIFF* open_input_tiff_counting_geoascii(const std::string& name)
{
    // The run may end only once the tag extender is restored.
    return refuse_unreadable_tag(open_counting_geoascii([&name] { return open_watched(name, false); }), name);
}

TIFF* create_output_tiff(const std::string& name, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                         TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size)
{
    // Never mapped: the client procedures see every byte written.
    const auto no_map = [](thandle_t, void**, toff_t*) { return 0; };
    const auto no_unmap = [](thandle_t, void*, toff_t) {};
    return open_counting_geoascii([&] {
        return TIFFClientOpen(name.c_str(), "w", handle, read, write, seek, close, size, no_map, no_unmap);
    });
}

bool read_stored_photometric(TIFF* tif, uint16_t& photometric)
{
    const int fd = TIFFFileno(tif);
    const bool big = TIFFIsBigTIFF(tif) != 0;
    const bool bigendian = TIFFIsBigEndian(tif) != 0;
    // An unsigned value of `size` bytes at `offset` in the file, in the
    // file's byte order.
    auto value = [&](uint64_t offset, unsigned size, uint64_t& out) {
        uint8_t bytes[8];
        if (read_at(fd, bytes, size, offset) != static_cast<ssize_t>(size))
            return false;
        out = 0;
        for (unsigned i = 0; i < size; ++i)
            out |= uint64_t(bytes[bigendian ? i : size - 1 - i]) << (8 * (size - 1 - i));
        return true;
    };
    const uint64_t directory = TIFFCurrentDirOffset(tif);
    const unsigned countsize = big ? 8 : 2;
    const unsigned entrysize = big ? 20 : 12;
    uint64_t entries = 0;
    if (!value(directory, countsize, entries))
        return false;
    for (uint64_t i = 0; i < entries && i < 65536; ++i) {
        const uint64_t at = directory + countsize + i * entrysize;
        uint64_t tag = 0;
        uint64_t type = 0;
        if (!value(at, 2, tag) || !value(at + 2, 2, type))
            return false;
        if (tag == TIFFTAG_PHOTOMETRIC) {
            uint64_t v = 0;
            if (type != TIFF_SHORT || !value(at + (big ? 12 : 8), 2, v))
                return false;
            photometric = static_cast<uint16_t>(v);
            return true;
        }
        if (tag > TIFFTAG_PHOTOMETRIC)
            return false; // entries are sorted by tag
    }
    return false;
}
