/*
 * Loads libraries and finds their symbols through the Windows loader, with null for failure.
 */
#include "platform/library.h"

#include <cstring>
#include <windows.h>

#include "platform/windows/wide.h"

void* open_library(const char* name)
{
    return LoadLibraryW(widen(name).c_str());
}

void* library_symbol(void* library, const char* symbol)
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
    void* pointer = nullptr;
    static_assert(sizeof pointer == sizeof address, "function pointers are data pointers here");
    // The bits are copied because static_cast cannot turn a function pointer into a void*.
    std::memcpy(&pointer, &address, sizeof pointer);
    return pointer;
}
