/*
 * Opens files and sets the standard streams in binary mode, so the C runtime leaves line ends
 * untranslated.
 */
#include "platform/descriptors.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

int open_for_reading(const char* name)
{
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void use_binary_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
