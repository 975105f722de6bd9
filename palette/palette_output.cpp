#include "palette/palette_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/tiff_open.h"

namespace {

[[noreturn]] void fail_output(const PaletteOutput& output, const std::string& what)
{
    fail("ERROR - " + output.name + ": " + what + "\n");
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
    // With its length: libtiff's own reading of the text stops at a NUL.
    std::string text;
    if (read_geoascii_params(TIFFFileName(in), text))
        TIFFSetField(out, TIFFTAG_GEOASCIIPARAMS, static_cast<uint32_t>(text.size()), text.data());
}

} // namespace

void remove_temporary_output()
{
    remove_pending_output();
}

void create_palette_output(PaletteOutput& output, const std::string& name, TIFF* input, uint32_t width,
                           uint32_t height)
{
    output.name = name;
    output.width = width;
    const OutputOpening opening = open_output_file(output.file, name, TIFFFileno(input));
    if (opening.refusal == OutputRefusal::input)
        fail_output(output, "the output is the input file");
    if (opening.refusal != OutputRefusal::none)
        fail_output(output, std::string("cannot create the output: ") + std::strerror(opening.error));
    output.temporary = output.file.temporary;
    const int fd = output.file.fd;
    // A TIFF is written with seeks back to its start: a pipe cannot take one.
    if (lseek(fd, 0, SEEK_CUR) < 0)
        fail_output(output, std::string("cannot write the output: ") + std::strerror(errno));

    output.tiff = create_output_tiff(fd, name);
    if (output.tiff == nullptr)
        fail_output(output, "cannot create the output");
    TIFF* tif = output.tiff;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "morvalen-palette");
    copy_geotiff_tags(input, tif);
}

void write_output_row(PaletteOutput& output, uint32_t row, const uint8_t* entries)
{
    // libtiff's encoder may work in the buffer it is given.
    if (TIFFWriteScanline(output.tiff, const_cast<uint8_t*>(entries), row, 0) < 0)
        fail_output(output, "cannot write the output");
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
    output.temporary.clear();
}
