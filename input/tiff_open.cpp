#include "input/tiff_open.h"

#include <xtiffio.h>

TIFF* open_input_tiff(const std::string& name)
{
    // Read, not memory-mapped: a mapped input that shrinks while it is read
    // would kill the process, and mapped pages would count against memory
    // in proportion to the file.
    return XTIFFOpen(name.c_str(), "rbm");
}
