#include "input/tiff_open.h"

#include <xtiffio.h>

TIFF* open_input_tiff(const std::string& name)
{
    // Read, not memory-mapped: a mapped input that shrinks while it is read
    // would kill the process, and mapped pages would count against memory
    // in proportion to the file.
    return XTIFFOpen(name.c_str(), "rbm");
}

namespace {

int ignore_message(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

TIFF* open_input_tiff_quietly(const std::string& name)
{
    XTIFFInitialize();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignore_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_message, nullptr);
    TIFF* tif = TIFFOpenExt(name.c_str(), "rbm", options);
    TIFFOpenOptionsFree(options);
    return tif;
}
