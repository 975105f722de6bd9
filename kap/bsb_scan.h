// The ways the row encoder can find where runs end. Every one writes the same
// bytes; bsb_encode_row and bsb_encode_runs use the widest this processor
// runs. Named here so that tests can hold each against the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kap/bsb_encoder.h"

enum class BsbScan {
    portable, // eight neighbour pairs at a time in a 64-bit word
    sse2,     // 16-byte vector compares (x86)
    avx2,     // 32-byte vector compares (x86 processors that have AVX2)
};

// Whether this build and this processor can run `scan`.
bool bsb_scan_supported(BsbScan scan);

// The scan that bsb_encode_row and bsb_encode_runs use.
BsbScan bsb_scan_chosen();

// bsb_encode_runs through the given scan, which must be supported.
size_t bsb_encode_runs_with(BsbScan scan, const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin,
                            uint32_t widthout, uint8_t* largest, uint8_t* smallest = nullptr);

// bsb_rows_take through the given scan, which must be supported.
uint32_t bsb_rows_take_with(BsbScan scan, BsbRowState* rows, uint32_t count, const uint8_t* pixels, size_t pitch,
                            uint32_t width);
