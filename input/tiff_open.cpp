#include "input/tiff_open.h"

#include <xtiffio.h>

#include "input/buffered_tiff.h"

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

} // namespace

TIFF* open_input_tiff(const std::string& name)
{
    register_input_tags();
    // Read, not memory-mapped: a mapped input that shrinks while it is read
    // would kill the process, and mapped pages would count against memory
    // in proportion to the file.
    return open_buffered_tiff(name.c_str(), "rbm");
}

TIFF* open_input_tiff_quietly(const std::string& name)
{
    register_input_tags();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignore_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_message, nullptr);
    TIFF* tif = TIFFOpenExt(name.c_str(), "rbm", options);
    TIFFOpenOptionsFree(options);
    return tif;
}
