// UTF-8, the programs' own encoding of names, to and from the UTF-16 of the
// Windows calls, and the system's error codes as errno values.
#pragma once

#include <string>

std::wstring widen(const std::string& text);

// errno's value for a GetLastError() code.
int errno_of(unsigned long error);

std::string narrow(const std::wstring& text);
