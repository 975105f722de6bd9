// BSB raster rows: row number, run-length codes, closing zero.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `value` in 7-bit groups, most significant first, every byte but the
// last with bit 7 set; the first byte also carries `flags` and holds at most
// `firstmax`. A lone 0x00 byte is written as 0x80 0x00. Returns bytes written.
size_t bsb_put_number(uint8_t* dest, uint16_t value, uint8_t flags, uint16_t firstmax);

// Bytes an encoded row of `widthout` pixels can take at most.
constexpr size_t bsb_row_capacity(uint32_t widthout) { return 2 * size_t(widthout) + 5; }

// Encodes one row of widthin pixel values, stretched to widthout (widthin <=
// widthout < 2 * widthin) by lengthening runs. `dest` holds
// bsb_row_capacity(widthout) bytes. Returns the row's length in bytes.
// Pixel values must be below 2^depth: the largest value in the row is stored
// in *largest (when given) so that the caller can refuse the row before
// writing it.
size_t bsb_encode_row(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint16_t rownumber,
                      uint32_t widthin, uint32_t widthout, uint8_t* largest = nullptr);

// Bytes a row number takes at most, in front of the runs.
constexpr size_t bsb_row_number_room = 3;

// The part of a row after its number: the runs and the closing zero, as
// bsb_encode_row writes them (it is bsb_put_number(dest, rownumber, 0, 127)
// followed by this). `dest` holds bsb_row_capacity(widthout) -
// bsb_row_number_room bytes. Returns the bytes written.
size_t bsb_encode_runs(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout,
                       uint8_t* largest = nullptr);

// bsb_encode_runs for a row that lies in pieces of `piecewidth` pixels (the
// last one shorter where the row ends), each `stride` bytes after the one
// before, as an 8-bit tiled image's row lies across its decoded tiles.
size_t bsb_encode_runs_pieces(const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest,
                              uint16_t depth, uint32_t widthin, uint32_t widthout, uint8_t* largest = nullptr);
