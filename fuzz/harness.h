// What the whole-run harnesses share: a run's failure turned into an
// exception the harness catches, libtiff kept quiet, and scratch files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <tiffio.h>

#include "driver/report.h"

struct RunFailed {};

[[noreturn]] inline void throw_failure(const std::string&) { throw RunFailed{}; }

// libtiff's messages off, and every failure thrown as RunFailed.
inline void quiet_runs()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    set_failure_handler(throw_failure);
}

// A file name of this process's own in $TMPDIR.
inline std::string scratch_file(const char* stem, const char* suffix)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "-" + std::to_string(getpid()) + suffix;
}

// Writes the fuzzer's bytes to `name`; false when the file cannot be made.
inline bool write_input(const std::string& name, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}
