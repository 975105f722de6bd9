// The raster section: depth byte, encoded rows, row index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/chart_geometry.h"
#include "input/palette_tiff.h"
#include "kap/kap_file.h"

// Input row shown on output row j: the nearest one, rounding halves up.
uint32_t source_row(uint32_t j, uint32_t heightin, uint32_t heightout);

// Names the first pixel of input row `row` (widthin pixels) past the colours
// in use, which would have no palette line or spill into the run-length
// bits, and ends the run.
[[noreturn]] void fail_pixel(const PaletteImage& image, const uint8_t* pixels, uint32_t row);

// Puts the number of output row `rownumber` directly in front of the runs at
// `runs` (which have bsb_row_number_room bytes free before them) and returns
// where the row starts; its length is stored in `length`.
const uint8_t* put_row_number(uint8_t* runs, size_t runslength, uint16_t rownumber, size_t& length);

// The current offset of the chart file as a row index entry; a chart that
// has passed 4 GiB cannot be indexed and ends the run.
uint32_t index_offset(const KapFile& kap);

// Zero bytes to write between the last row and the row index of a chart
// whose header ends with the 0x1A at offset `terminator` and which would
// otherwise be `size` bytes long, index included: enough to take it to the
// 1999 bytes OpenCPN reads first, and to the end of the 1024-byte block that
// holds the 0x1A when GDAL's reader would refuse it as it is; otherwise none.
uint32_t index_padding(uint64_t terminator, uint64_t size);

// Writes count + 1 entries, each four bytes, most significant first. The
// entries are byte-swapped in place.
void bsb_write_index(KapFile& kap, uint32_t count, uint32_t* entries);

// After a chart's last row: the padding index_padding gives, then the row
// index, entries[count] set to where it starts (count + 1 entries, the
// first `count` the rows' offsets; byte-swapped in place).
void write_padded_index(KapFile& kap, uint64_t terminator, uint32_t count, uint32_t* entries);

// How write_raster ended.
struct RasterResult {
    // 0: the chart is complete, the input and the chart file are closed.
    // Otherwise a row used the all-black entry that ended the colour count,
    // or an entry after it, so that entry was a colour: the chart must be
    // written again from its first byte with this many colours, one more than
    // the largest value any of its rows shows. The chart file then holds the
    // rows before that row and stays open, and so does the input.
    unsigned colourcount = 0;
    // Once complete: some pixel of the chart is colour 0.
    bool colourzero = false;
};

// One more than the largest value in the input rows the chart shows, from a
// reading of them all before anything is written: the colour count a chart
// needs that cannot be written twice. A row libtiff cannot decode ends the
// run.
unsigned read_colours_shown(PaletteImage& image, const ChartGeometry& geometry);

// Writes the raster and the index, closes the input and the chart file; or
// stops at the first row whose colours the count left out (see RasterResult).
// A pixel without a colour-table entry of its own ends the run.
RasterResult write_raster(PaletteImage& image, const ChartGeometry& geometry, KapFile& kap);
