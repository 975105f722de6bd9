#include "kap/kap_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "driver/report.h"

namespace {

// Large enough that the write calls cost nothing beside the copying (109 of
// them for a 28 MB chart); small enough that faulting in its fresh pages
// (some 4 microseconds each on a virtual machine) costs nothing either: a
// 1 MiB buffer took 0.7 to 1 ms of a 35 ms conversion.
constexpr size_t output_buffer_bytes = 1u << 18;

[[noreturn]] void fail_write(const KapFile& kap)
{
    fail(format_text("ERROR - Can't write KAP file %s: %s\n", kap.name.c_str(), std::strerror(errno)));
}

} // namespace

KapFile create_kap_file(const std::string& name, int input_fd, bool alongside)
{
    KapFile kap;
    kap.name = name;
    const OutputOpening opening = alongside ? open_further_output_file(kap.output, name, input_fd)
                                            : open_output_file(kap.output, name, input_fd);
    if (opening.refusal == OutputRefusal::input)
        fail(format_text("ERROR - KAP file %s is the input file\n", name.c_str()));
    if (opening.refusal != OutputRefusal::none)
        fail(format_text("ERROR - Can't open KAP file %s\n\t%s\n", name.c_str(), std::strerror(opening.error)));

    kap.file = fdopen(kap.output.fd, "wb");
    if (kap.file == nullptr)
        fail(format_text("ERROR - Can't open KAP file %s\n\t%s\n", name.c_str(), std::strerror(errno)));
    // glibc ignores the size unless it is given the buffer itself.
    kap.buffer = allocate_buffer<char>(output_buffer_bytes);
    std::setvbuf(kap.file, kap.buffer.get(), _IOFBF, output_buffer_bytes);
    return kap;
}

void kap_write(KapFile& kap, const void* bytes, size_t count)
{
    // A chart is written from one thread only: stdio's lock, taken for each
    // row (5 % of morvalen-set's time, whose charts are synced on threads of
    // their own), is left out where the library allows.
#if defined(__GLIBC__)
    const size_t written = fwrite_unlocked(bytes, 1, count, kap.file);
#else
    const size_t written = std::fwrite(bytes, 1, count, kap.file);
#endif
    if (written != count)
        fail_write(kap);
    kap.offset += count;
}

void kap_printf(KapFile& kap, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int written = std::vfprintf(kap.file, fmt, args);
    va_end(args);
    if (written < 0)
        fail_write(kap);
    kap.offset += static_cast<uint64_t>(written);
}

void rewind_kap_file(KapFile& kap)
{
    if (std::fflush(kap.file) != 0 || std::fseek(kap.file, 0, SEEK_SET) != 0 ||
        !truncate_regular_file(fileno(kap.file)))
        fail_write(kap);
    kap.offset = 0;
}

void seek_kap_file(KapFile& kap, uint64_t offset)
{
    if (std::fflush(kap.file) != 0 || fseeko(kap.file, static_cast<off_t>(offset), SEEK_SET) != 0)
        fail_write(kap);
    kap.offset = offset;
}

int end_kap_file(KapFile& kap)
{
    return std::fflush(kap.file) == 0 ? end_output_file(kap.output, kap.offset) : errno;
}

void close_kap_file(KapFile& kap)
{
    int error = end_kap_file(kap);
    if (error == 0)
        error = sync_output_file(kap.output);
    close_synced_kap_file(kap, error);
}

void close_synced_kap_file(KapFile& kap, int error)
{
    // The first failure is the one reported.
    if (std::fclose(kap.file) != 0 && error == 0)
        error = errno;
    kap.file = nullptr;
    kap.output.fd = -1; // closed with `file`
    if (error == 0)
        error = commit_output_file(kap.output);
    if (error == EBUSY)
        fail(format_text("ERROR - KAP file %s is open in another program: close it there and run again (the file "
                         "is left as it was)\n",
                         kap.name.c_str()));
    if (error != 0) {
        errno = error;
        fail_write(kap);
    }
}
