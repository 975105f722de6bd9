// The floor for any converter that must read every row: open the TIFF through
// libtiff and decode each row once (strips by scanline, tiles a band at a
// time), doing nothing else. With --buffered, the file is read through
// morvalen's own read-ahead instead of libtiff's seek and read per strip or
// tile: what decoding alone costs morvalen. With --store CHART OUTPUT, the
// bytes of CHART (a chart morvalen made of INPUT) are then written to OUTPUT
// as morvalen writes a chart: into a temporary beside it that is synced,
// renamed over the name, and its folder synced. That is the floor for a
// converter that must also leave its chart safely on the disk.
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "input/buffered_tiff.h"
#include "kap/kap_file.h"

int main(int argc, char** argv)
{
    int arg = 1;
    const bool buffered = arg < argc && std::strcmp(argv[arg], "--buffered") == 0;
    arg += buffered;
    const char* chart = nullptr;
    const char* output = nullptr;
    if (arg + 2 < argc && std::strcmp(argv[arg], "--store") == 0) {
        chart = argv[arg + 1];
        output = argv[arg + 2];
        arg += 3;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "usage: decode_floor [--buffered] [--store CHART OUTPUT] INPUT.tif\n");
        return 2;
    }
    // The chart is mapped, not read into a buffer of our own: its pages are
    // already in memory, and taking them costs little beside the writing.
    const void* stored = nullptr;
    size_t storedsize = 0;
    if (chart != nullptr) {
        const int fd = open(chart, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
            return 1;
        storedsize = static_cast<size_t>(st.st_size);
        stored = mmap(nullptr, storedsize, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (stored == MAP_FAILED)
            return 1;
    }
    // Read, not memory-mapped, as morvalen reads its input.
    const char* name = argv[arg];
    TIFF* tif = buffered ? open_buffered_tiff(name, "rbm", nullptr) : TIFFOpen(name, "rbm");
    if (tif == nullptr)
        return 1;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    unsigned sum = 0; // keeps the reads from being optimised away
    if (TIFFIsTiled(tif)) {
        uint32_t width = 0, tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
        for (uint32_t y = 0; y < height; y += th) {
            for (uint32_t x = 0; x < width; x += tw) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0)
                    return 1;
                sum += tile[0];
            }
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
                return 1;
            sum += row[0];
        }
    }
    TIFFClose(tif);
    if (output != nullptr) {
        KapFile kap = create_kap_file(output, -1);
        kap_write(kap, stored, storedsize);
        close_kap_file(kap);
    }
    return sum == 0xFFFFFFFFu ? 3 : 0;
}
