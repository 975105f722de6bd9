// The colours of an image's pixels, run by run, kept aside while its colours
// are counted, so that writing its pixels once they are chosen need not
// decode the image again. Kept in an unnamed file in the output's folder
// (nothing of it outlives the run, whatever ends it), and only while the
// runs are 8 pixels long on average, half a byte a pixel; otherwise the
// image is read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct RunRecord {
    int fd = -1;                      // -1: nothing kept
    std::unique_ptr<uint32_t[]> runs; // a run: colour number << 14 | length - 1
    size_t held = 0;                  // runs in `runs` not yet written, or not yet taken
    size_t next = 0;                  // reading back: the next run in `runs`
    uint64_t written = 0;             // runs in the file
    uint64_t pixels = 0;              // pixels in the runs kept
    uint64_t readat = 0;              // reading back: runs taken from the file
};

// Starts keeping the runs of the image, from its first row, in `folder`.
// Nothing is kept where the file system cannot make an unnamed file.
void start_run_record(RunRecord& record, const std::string& folder);

// Keeps a run of `length` pixels of colour number `colour` (below 2^18).
// Drops the whole record, for good, when it grows too large or cannot be
// written.
void record_run(RunRecord& record, uint32_t colour, size_t length);

// True when the record holds every run of the image.
bool end_run_record(RunRecord& record);

// Reading back, from the first run: the colour numbers of the next `pixels`
// pixels, as entries through `entry` (an entry for each colour number).
// False when the file cannot be read.
bool read_recorded_band(RunRecord& record, const uint8_t* entry, uint8_t* entries, size_t pixels);

// Closes the file; safe to call more than once.
void drop_run_record(RunRecord& record);
