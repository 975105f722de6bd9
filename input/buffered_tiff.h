// Reading a TIFF through a read-ahead buffer of its own.
#pragma once

#include <tiffio.h>

// TIFFOpenExt(name, mode, options) for reading, except that libtiff's seeks and reads go
// through a buffer: libtiff reads every strip or tile with a seek and a read
// of its own, two system calls, which on an image of small strips cost more
// than the bytes they bring. libtiff sees the same bytes, and says the same
// things about them. A file that cannot be opened, or that is not a regular
// file, goes to TIFFOpenExt, which reads it its own way or says why it
// cannot.
TIFF* open_buffered_tiff(const char* name, const char* mode, TIFFOpenOptions* options);
