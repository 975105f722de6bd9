// The output chart file: buffered binary writes that keep count of the offset,
// into a temporary file that becomes the chart once complete (or, for a
// device or FIFO, into the name itself).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "driver/report.h"
#include "output/atomic_file.h"

struct KapFile {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer; // stdio's buffer for `file`, outlives it
    std::string name;
    uint64_t offset = 0; // bytes written so far: the current position in the file
    OutputFile output;   // its descriptor is `file`'s
};

// Opens `name` for writing: a temporary beside it, or the name itself for a
// device or FIFO. Refuses, before anything is written, when `name` is the
// very file `input_fd` has open (same device and inode, whatever the spelling
// or link). Ends the run on failure; until the chart is complete, a failure
// or an interruption leaves whatever `name` was before. `alongside`: the
// charts already being written stay so (a set of charts written at once).
KapFile create_kap_file(const std::string& name, int input_fd, bool alongside = false);

void kap_write(KapFile& kap, const void* bytes, size_t count);
void kap_printf(KapFile& kap, const char* fmt, ...) MORVALEN_PRINTF(2, 3);

// Empties the file to write it again from its first byte. Ends the run when
// the file cannot be rewound (a pipe, say) or the bytes so far fail to flush.
void rewind_kap_file(KapFile& kap);

// Moves the write position to `offset` (to write a part again, then back to
// the end). Ends the run when the file cannot seek.
void seek_kap_file(KapFile& kap, uint64_t offset);

// Flushes, syncs and closes, then puts the chart in place under its name; a
// failed write surfaces here at the latest.
void close_kap_file(KapFile& kap);

// Flushes what the buffer holds and ends the file after the chart's bytes
// (end_output_file), as close_kap_file does first: 0 or an errno value.
int end_kap_file(KapFile& kap);

// close_kap_file for a chart ended and synced already: `error` is 0, or
// the errno value of end_kap_file or of the sync, reported as
// close_kap_file reports a failure.
void close_synced_kap_file(KapFile& kap, int error);
