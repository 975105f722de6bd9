// The output chart file: buffered binary writes that keep count of the offset,
// into a temporary file that becomes the chart once complete (or, for a
// device or FIFO, into the name itself).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/uio.h>

#include "output/atomic_file.h"

struct KapFile {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer; // stdio's buffer for `file`, outlives it
    std::string name;
    uint64_t offset = 0; // bytes written so far (kept ones too): the position in the file
    OutputFile output;   // its descriptor is `file`'s
    // Bytes given to kap_write_kept and not yet written: where they are, and
    // the short ones copied.
    std::unique_ptr<struct iovec[]> kept;
    std::unique_ptr<uint8_t[]> keptcopies;
    int keptcount = 0;
};

// Opens `name` for writing: a temporary beside it, or the name itself for a
// device or FIFO. Refuses, before anything is written, when `name` is the
// very file `input_fd` has open (same device and inode, whatever the spelling
// or link). Ends the run on failure; until the chart is complete, a failure
// or an interruption leaves whatever `name` was before.
KapFile create_kap_file(const std::string& name, int input_fd);

void kap_write(KapFile& kap, const void* bytes, size_t count);

// Writes `count` bytes after everything before them without copying them
// through the file's buffer: the caller keeps them as they are until
// kap_write_kept_now (or the next kap_write, kap_printf or close_kap_file),
// except those of kap_kept_copied bytes or fewer, which are copied.
constexpr size_t kap_kept_copied = 8;
void kap_write_kept(KapFile& kap, const void* bytes, size_t count);

// Writes the kept bytes: after this the caller may change them.
void kap_write_kept_now(KapFile& kap);
void kap_printf(KapFile& kap, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Empties the file to write it again from its first byte. Ends the run when
// the file cannot be rewound (a pipe, say) or the bytes so far fail to flush.
void rewind_kap_file(KapFile& kap);

// Flushes, syncs and closes, then puts the chart in place under its name; a
// failed write surfaces here at the latest.
void close_kap_file(KapFile& kap);
