// Loading a shared library when it is first needed.
#pragma once

// The library `name` (a soname, or a DLL's file name), its symbols kept to
// itself; null when it is not there.
void* open_library(const char* name);

// The address of `symbol` in `library`; null when it has none.
void* library_symbol(void* library, const char* symbol);
