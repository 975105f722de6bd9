#include "platform/library.h"

#include <dlfcn.h>

void* open_library(const char* name)
{
    // Local: the library's symbols stay out of the program's namespace.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* symbol)
{
    return dlsym(library, symbol);
}
