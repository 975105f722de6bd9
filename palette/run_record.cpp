/*
 * Packs runs of equal colour into 32-bit words, gathers them in a buffer and appends each full
 * buffer to a temporary file, then expands them again through a lookup table. Calls go in order:
 * start, record for each run, end, then band reads. The one buffer serves both directions, so
 * ending must flush it before reading refills it. A negative descriptor marks a dropped record,
 * which later record calls ignore and the end call reports as false.
 */
#include "palette/run_record.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "driver/report.h"
#include "platform/positional_io.h"
#include "platform/unnamed_temporary.h"

namespace {

// Runs shorter than this on average are not worth keeping: decoding the
// image again costs little more than reading them back.
constexpr uint64_t shortest_average = 8;

// Held runs count too: a full first buffer of 65536 runs must cover at least 524288 pixels.
inline bool too_short(const RunRecord& record)
{
    return (record.written + record.held) * shortest_average > record.pixels;
}

constexpr size_t buffer_runs = size_t(1) << 16; // 256 KiB
constexpr unsigned length_bits = 14;
constexpr size_t longest_run = size_t(1) << length_bits;

bool write_all(int fd, const uint32_t* runs, size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(runs);
    size_t left = count * sizeof(uint32_t);
    // A write may take only part of the bytes, so the rest is offered again.
    while (left > 0) {
        const ssize_t n = write(fd, bytes, left);
        if (n <= 0)
            return false;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool flush(RunRecord& record)
{
    if (!write_all(record.fd, record.runs.get(), record.held))
        return false;
    record.written += record.held;
    record.held = 0;
    return true;
}

} // namespace

void start_run_record(RunRecord& record, const std::string& folder)
{
    drop_run_record(record);
    record.fd = open_unnamed_temporary(folder);
    if (record.fd >= 0 && record.runs == nullptr)
        record.runs = allocate_buffer<uint32_t>(buffer_runs);
}

void record_run(RunRecord& record, uint32_t colour, size_t length)
{
    if (record.fd < 0)
        return;
    record.pixels += length;
    // A run of 40000 pixels becomes pieces of 16384, 16384 and 7232, stored as 16383, 16383 and
    // 7231.
    for (; length > 0; length -= std::min(length, longest_run)) {
        if (record.held == buffer_runs && (too_short(record) || !flush(record))) {
            drop_run_record(record);
            return;
        }
        record.runs[record.held++] = colour << length_bits | static_cast<uint32_t>(std::min(length, longest_run) - 1);
    }
}

bool end_run_record(RunRecord& record)
{
    if (record.fd < 0 || too_short(record) || !flush(record)) {
        drop_run_record(record);
        return false;
    }
    // The flush left `held` at 0, so the first band read finds the buffer used up and loads from
    // the file's start.
    record.next = 0;
    record.readat = 0;
    return true;
}

// On false, `entries` may already be partly filled.
bool read_recorded_band(RunRecord& record, const uint8_t* entry, uint8_t* entries, size_t pixels)
{
    for (size_t i = 0; i < pixels;) {
        if (record.next == record.held) {
            const uint64_t left = record.written - record.readat;
            if (left == 0)
                return false;
            const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer_runs));
            const size_t bytes = count * sizeof(uint32_t);
            if (read_at(record.fd, record.runs.get(), bytes, record.readat * sizeof(uint32_t)) !=
                static_cast<ssize_t>(bytes))
                return false;
            record.readat += count;
            record.held = count;
            record.next = 0;
        }
        const uint32_t run = record.runs[record.next++];
        const size_t length = (run & (longest_run - 1)) + 1;
        if (length > pixels - i) // runs are kept band by band: the record does not fit this band
            return false;
        std::memset(entries + i, entry[run >> length_bits], length);
        i += length;
    }
    return true;
}

void drop_run_record(RunRecord& record)
{
    if (record.fd >= 0)
        close(record.fd);
    // The buffer stays allocated for a later start to reuse.
    record.fd = -1;
    record.held = 0;
    record.next = 0;
    record.written = 0;
    record.pixels = 0;
}
