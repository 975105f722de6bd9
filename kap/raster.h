// The raster section: depth byte, encoded rows, row index.
#pragma once

#include <cstdint>

#include "geometry/chart_geometry.h"
#include "input/palette_tiff.h"
#include "kap/kap_file.h"

// Input row shown on output row j: the nearest one, rounding halves up.
uint32_t source_row(uint32_t j, uint32_t heightin, uint32_t heightout);

// The current offset of the chart file as a row index entry; a chart that
// has passed 4 GiB cannot be indexed and ends the run.
uint32_t index_offset(const KapFile& kap);

// Writes count + 1 entries, each four bytes, most significant first. The
// entries are byte-swapped in place.
void bsb_write_index(KapFile& kap, uint32_t count, uint32_t* entries);

// Writes the raster and the index, closes the input and the chart file.
void write_raster(PaletteImage& image, const ChartGeometry& geometry, KapFile& kap);
