#include "palette/palette_output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/tiff_open.h"

namespace {

[[noreturn]] void fail_output(const PaletteOutput& output, const std::string& what)
{
    fail("ERROR - " + output.file.name + ": " + what + "\n");
}

// The GeoTIFF tags that place the image: copied as they are.
void copy_geotiff_tags(const PaletteOutput& output, TIFF* in, TIFF* out)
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
    if (output.hasgeoascii)
        TIFFSetField(out, TIFFTAG_GEOASCIIPARAMS, static_cast<uint32_t>(output.geoascii.size()),
                     output.geoascii.data());
}

// The output's TIFF on `fd`, with the image's fields and the input's
// GeoTIFF tags.
void open_output_tiff(PaletteOutput& output, int fd, TIFF* input)
{
    output.tiff = create_output_tiff(fd, output.file.name);
    if (output.tiff == nullptr)
        fail_output(output, "cannot create the output");
    TIFF* tif = output.tiff;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, output.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, output.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The strips are compressed here (write_output_rows) and handed to
    // libtiff as they are.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    output.rowsperstrip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, output.rowsperstrip);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "morvalen-palette");
    copy_geotiff_tags(output, input, tif);
}

} // namespace

std::string output_folder(const PaletteOutput& output)
{
    // Beside the temporary file, which is beside a link's target; an output
    // written in place has none.
    return folder_of(output_in_place(output.file) ? output.file.name : output.file.temporary);
}

void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, uint32_t width,
                           uint32_t height)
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

    // With its length: libtiff's own reading of the text stops at a NUL.
    output.hasgeoascii = read_geoascii_params(TIFFFileName(input), output.geoascii);
    open_output_tiff(output, fd, input);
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

void restart_palette_output(PaletteOutput& output, TIFF* input)
{
    // libtiff writes out what it holds of the first image when it lets go of
    // it; the file is emptied afterwards.
    const int fd = TIFFFileno(output.tiff);
    TIFFCleanup(output.tiff);
    output.tiff = nullptr;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        fail_output(output, "cannot write the output");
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
    const bool synced = flushed && sync_output_file(output.file) == 0;
    TIFFClose(tif);
    output.tiff = nullptr;
    output.file.fd = -1; // closed by libtiff
    if (!flushed || !synced)
        fail_output(output, "cannot write the output");
    const int error = commit_output_file(output.file);
    if (error != 0)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(error));
}
