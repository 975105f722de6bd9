#include "palette/palette_output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/tiff_open.h"
#include "platform/positional_io.h"

namespace {

[[noreturn]] void fail_output(const PaletteOutput& output, const std::string& what)
{
    fail("ERROR - " + output.file.name + ": " + what + "\n");
}

OutputIo& io_of(thandle_t handle) { return *static_cast<OutputIo*>(handle); }

tmsize_t read_output(thandle_t handle, void* buffer, tmsize_t size)
{
    OutputIo& io = io_of(handle);
    const ssize_t n = read(io.fd, buffer, static_cast<size_t>(size));
    if (n < 0 && io.error == 0)
        io.error = errno;
    return n;
}

tmsize_t write_output(thandle_t handle, void* buffer, tmsize_t size)
{
    OutputIo& io = io_of(handle);
    const int error = write_whole(io.fd, static_cast<const char*>(buffer), static_cast<size_t>(size));
    if (error == 0)
        return size;
    if (io.error == 0)
        io.error = error;
    return -1;
}

toff_t seek_output(thandle_t handle, toff_t offset, int whence)
{
    OutputIo& io = io_of(handle);
    const off_t at = lseek(io.fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        if (io.error == 0)
            io.error = errno;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(at);
}

// The descriptor is the output writer's, which closes it and reports what
// close says.
int keep_output_open(thandle_t) { return 0; }

toff_t output_size(thandle_t handle)
{
    struct stat st {};
    return fstat(io_of(handle).fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// The output's TIFF on output.io, with the image's fields and the input's
// GeoTIFF tags.
void open_output_tiff(PaletteOutput& output)
{
    output.tiff = create_output_tiff(output.file.name, &output.io, read_output, write_output, seek_output,
                                     keep_output_open, output_size);
    if (output.tiff == nullptr)
        fail_output(output, "cannot create the output");
    TIFF* tif = output.tiff;
    bool set = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, output.width) == 1 &&
               TIFFSetField(tif, TIFFTAG_IMAGELENGTH, output.height) == 1 &&
               TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1 && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
               TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) == 1 &&
               TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
               // The strips are compressed here (write_output_rows) and
               // handed to libtiff as they are.
               TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1;
    output.rowsperstrip = TIFFDefaultStripSize(tif, 0);
    set = set && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, output.rowsperstrip) == 1 &&
          TIFFSetField(tif, TIFFTAG_SOFTWARE, "morvalen-palette") == 1 && set_geotiff_tags(tif, output.geotags);
    if (!set)
        fail_output(output, "cannot write the output");
}

} // namespace

std::string output_folder(const PaletteOutput& output)
{
    // Beside the temporary file, which is beside a link's target; an output
    // written in place has none.
    return folder_of(output_in_place(output.file) ? output.file.name : output.file.temporary);
}

void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, const std::string& inputname,
                           uint32_t width, uint32_t height)
{
    output.width = width;
    output.height = height;
    const OutputOpening opening = open_output_file(output.file, name, TIFFFileno(input));
    if (opening.refusal == OutputRefusal::input)
        fail_output(output, "the output is the input file");
    if (opening.refusal != OutputRefusal::none)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(opening.error));
    const int fd = output.file.fd;
    // A TIFF is written with seeks back to its start: a pipe cannot take one,
    // nor a file open for appending or past its start (`>> log`).
    if (lseek(fd, 0, SEEK_CUR) < 0)
        fail_output(output, std::string("cannot write the output: ") + std::strerror(errno));
    struct stat st {};
    if (!output_positioned(output.file) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        fail_output(output, std::string("cannot write the output: ") + std::strerror(ESPIPE));

    // The world file's temporary beside the image's, before the image is
    // read; none beside an output written in place.
    if (!output.world.name.empty() && output_in_place(output.file)) {
        warn("WARNING - " + output.world.source + ": not copied: " + name +
             " is written in place, and no file is made beside it\n");
        output.world = WorldCopy();
    }
    open_world_copy(output.world, TIFFFileno(input));

    output.io = OutputIo();
    output.io.fd = fd;
    output.geotags = read_geotiff_tags(input, inputname, name);
    open_output_tiff(output);
    output.lzw = make_lzw_strip(size_t(output.rowsperstrip) * width);
}

void write_output_rows(PaletteOutput& output, uint32_t first, uint32_t rows, const uint8_t* entries)
{
    LzwStrip& lzw = output.lzw;
    for (uint32_t row = first; row < first + rows; ++row, entries += output.width) {
        if (row % output.rowsperstrip == 0)
            start_lzw_strip(lzw);
        add_lzw_bytes(lzw, entries, output.width);
        if ((row + 1) % output.rowsperstrip != 0 && row + 1 != output.height)
            continue;
        finish_lzw_strip(lzw);
        const tmsize_t size = static_cast<tmsize_t>(lzw.size);
        if (TIFFWriteRawStrip(output.tiff, row / output.rowsperstrip, lzw.out.get(), size) < 0)
            fail_output(output, "cannot write the output");
    }
}

void restart_palette_output(PaletteOutput& output)
{
    // libtiff writes out what it holds of the first image when it lets go of
    // it; the file is emptied afterwards, and all of it written again.
    const int fd = output.io.fd;
    TIFFCleanup(output.tiff);
    output.tiff = nullptr;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        fail_output(output, "cannot write the output");
    output.io.error = 0;
    open_output_tiff(output);
}

void renumber_output_entries(PaletteOutput& output, const std::array<uint8_t, 256>& map)
{
    TIFF* tif = output.tiff;
    const uint64_t* offsets = nullptr;
    const uint64_t* sizes = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes))
        fail_output(output, "cannot write the output");
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const int fd = output.io.fd;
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
        const uint64_t at = offsets[s];
        bytes.resize(size);
        if (read_at(fd, bytes.data(), size, at) != static_cast<ssize_t>(size))
            fail_output(output, "cannot write the output");
        for (uint32_t k = s; k < end; ++k)
            renumber_lzw_bytes(bytes.data() + (offsets[k] - offsets[s]), static_cast<size_t>(sizes[k]), map);
        if (write_at(fd, bytes.data(), size, at) != static_cast<ssize_t>(size))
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
    // libtiff's own result, and what it may have gone on from.
    const bool flushed = TIFFFlush(tif) == 1 && output.io.error == 0;
    // fsync surfaces a write the system accepted but could not place.
    const bool synced = flushed && sync_output_file(output.file) == 0;
    TIFFClose(tif);
    output.tiff = nullptr;
    if (!flushed || !synced || output.io.error != 0)
        fail_output(output, "cannot write the output");

    // Both files are written whole before either is put in place.
    WorldCopy& world = output.world;
    int error = write_world_copy(world);
    if (error != 0)
        fail("ERROR - " + world.name + ": cannot write the world file: " + std::strerror(error) + "\n");
    error = commit_output_file(output.file);
    if (error == EBUSY)
        fail_output(output, "the output is open in another program: close it there and run again (the file is left "
                            "as it was)");
    if (error != 0)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(error));
    error = world.name.empty() ? 0 : commit_output_file(world.file);
    if (error != 0)
        fail("ERROR - " + world.name + ": cannot write the world file: " + std::strerror(error) + "\n\t" +
             output.file.name + " is the new image; " +
             (world.file.place.exists ? world.name + " is the world file of the image it replaced\n"
                                      : "it has no world file beside it\n"));
}

void release_palette_output(PaletteOutput& output)
{
    if (output.tiff != nullptr)
        TIFFClose(output.tiff);
    output.tiff = nullptr;
    discard_output_file(output.world.file);
    discard_output_file(output.file);
    remove_pending_output();
}
