#include "palette/palette_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/file_identity.h"

namespace {

// The temporary file's name, kept where a signal handler can reach it.
char pending[8192];
volatile std::sig_atomic_t have_pending = 0;

[[noreturn]] void fail_output(const PaletteOutput& output, const std::string& what)
{
    fail("ERROR - " + output.name + ": " + what + "\n");
}

void on_signal(int signal)
{
    remove_temporary_output();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string folder_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string base_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The GeoTIFF tags that place the image: copied as they are.
void copy_geotiff_tags(TIFF* in, TIFF* out)
{
    for (const uint32_t tag : {TIFFTAG_GEOPIXELSCALE, TIFFTAG_GEOTIEPOINTS, TIFFTAG_GEOTRANSMATRIX,
                               TIFFTAG_GEODOUBLEPARAMS}) {
        uint16_t count = 0;
        const double* values = nullptr;
        if (TIFFGetField(in, tag, &count, &values) && count > 0 && values != nullptr)
            TIFFSetField(out, tag, count, values);
    }
    uint16_t count = 0;
    const uint16_t* keys = nullptr;
    if (TIFFGetField(in, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) && count > 0 && keys != nullptr)
        TIFFSetField(out, TIFFTAG_GEOKEYDIRECTORY, count, keys);
    const char* text = nullptr;
    if (TIFFGetField(in, TIFFTAG_GEOASCIIPARAMS, &text) && text != nullptr)
        TIFFSetField(out, TIFFTAG_GEOASCIIPARAMS, text);
}

// The output's TIFF on `fd`, with the image's fields and the input's
// GeoTIFF tags.
void open_output_tiff(PaletteOutput& output, int fd, TIFF* input)
{
    output.tiff = XTIFFFdOpen(fd, output.temporary.c_str(), "w");
    if (output.tiff == nullptr) {
        close(fd);
        fail_output(output, "cannot create the output");
    }
    TIFF* tif = output.tiff;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, output.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, output.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The strips are compressed here (write_output_row) and handed to
    // libtiff as they are.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    output.rowsperstrip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, output.rowsperstrip);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "morvalen-palette");
    copy_geotiff_tags(input, tif);
}

} // namespace

std::string output_folder(const PaletteOutput& output)
{
    return folder_of(output.name);
}

void remove_temporary_output()
{
    if (have_pending) {
        unlink(pending);
        have_pending = 0;
    }
}

void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, uint32_t width,
                           uint32_t height)
{
    output.name = name;
    output.width = width;
    if (names_same_file(name, TIFFFileno(input)))
        fail_output(output, "the output is the input file");
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail_output(output, std::string("cannot create the output: ") + std::strerror(EISDIR));

    std::string temporary = folder_of(name) + "/." + base_of(name) + ".XXXXXX";
    if (temporary.size() >= sizeof pending)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(ENAMETOOLONG));
    // An interruption removes the temporary file: the signals wait while
    // it is created and recorded.
    sigset_t interruptions;
    sigset_t previous;
    sigemptyset(&interruptions);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&interruptions, signal);
        // A signal the run was started to ignore (nohup, a background job)
        // stays ignored.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            std::signal(signal, on_signal);
    }
    sigprocmask(SIG_BLOCK, &interruptions, &previous);
    std::memcpy(pending, temporary.c_str(), temporary.size() + 1);
    const int fd = mkstemp(pending);
    const int error = errno;
    have_pending = fd >= 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(error));
    output.temporary = pending;
    // The mode a newly created file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    output.height = height;
    open_output_tiff(output, fd, input);
    output.lzw = make_lzw_strip(size_t(output.rowsperstrip) * width);
}

void write_output_row(PaletteOutput& output, uint32_t row, const uint8_t* entries)
{
    LzwStrip& lzw = output.lzw;
    if (row % output.rowsperstrip == 0)
        start_lzw_strip(lzw);
    add_lzw_bytes(lzw, entries, output.width);
    if ((row + 1) % output.rowsperstrip != 0 && row + 1 != output.height)
        return;
    finish_lzw_strip(lzw);
    if (TIFFWriteRawStrip(output.tiff, row / output.rowsperstrip, lzw.out.get(), static_cast<tmsize_t>(lzw.size)) < 0)
        fail_output(output, "cannot write the output");
}

void restart_palette_output(PaletteOutput& output, TIFF* input)
{
    // libtiff writes out what it holds of the first image when it lets go of
    // it; the file is emptied afterwards.
    const int fd = TIFFFileno(output.tiff);
    TIFFCleanup(output.tiff);
    output.tiff = nullptr;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        fail_output(output, "cannot write the output");
    }
    open_output_tiff(output, fd, input);
}

void renumber_output_entries(PaletteOutput& output, const std::array<uint8_t, 256>& map)
{
    TIFF* tif = output.tiff;
    const uint64_t* offsets = nullptr;
    const uint64_t* sizes = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes))
        fail_output(output, "cannot write the output");
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const int fd = TIFFFileno(tif);
    // Strips that follow each other in the file are read and written back
    // together, some 256 KiB at a time.
    constexpr uint64_t chunk = uint64_t(1) << 18;
    std::vector<uint8_t> bytes;
    for (uint32_t s = 0; s < strips;) {
        uint32_t end = s + 1;
        while (end < strips && offsets[end] == offsets[end - 1] + sizes[end - 1] &&
               offsets[end] + sizes[end] - offsets[s] <= chunk)
            ++end;
        const size_t size = static_cast<size_t>(offsets[end - 1] + sizes[end - 1] - offsets[s]);
        const off_t at = static_cast<off_t>(offsets[s]);
        bytes.resize(size);
        if (pread(fd, bytes.data(), size, at) != static_cast<ssize_t>(size))
            fail_output(output, "cannot write the output");
        for (uint32_t k = s; k < end; ++k)
            renumber_lzw_bytes(bytes.data() + (offsets[k] - offsets[s]), static_cast<size_t>(sizes[k]), map);
        if (pwrite(fd, bytes.data(), size, at) != static_cast<ssize_t>(size))
            fail_output(output, "cannot write the output");
        s = end;
    }
}

void finish_palette_output(PaletteOutput& output, const ColourPlan& plan)
{
    std::vector<uint16_t> red(256), green(256), blue(256);
    for (unsigned i = 0; i < 256; ++i) {
        red[i] = static_cast<uint16_t>(plan.red[i] * 257);
        green[i] = static_cast<uint16_t>(plan.green[i] * 257);
        blue[i] = static_cast<uint16_t>(plan.blue[i] * 257);
    }
    TIFF* tif = output.tiff;
    if (!TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()))
        fail_output(output, "cannot write the output");
    const bool flushed = TIFFFlush(tif) == 1;
    // fsync surfaces a write the system accepted but could not place.
    const bool synced = fsync(TIFFFileno(tif)) == 0;
    TIFFClose(tif);
    output.tiff = nullptr;
    if (!flushed || !synced)
        fail_output(output, "cannot write the output");
    if (std::rename(output.temporary.c_str(), output.name.c_str()) != 0)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(errno));
    have_pending = 0;
    output.temporary.clear();
}
