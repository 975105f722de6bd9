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
// bsb_row_number_room bytes. Returns the bytes written. The smallest value in
// the row is stored in *smallest (when given).
size_t bsb_encode_runs(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout,
                       uint8_t* largest = nullptr, uint8_t* smallest = nullptr);

// A row encoded piece by piece, left to right, as the tiles that hold it are
// decoded one after another: the encoder's state between pieces.
struct BsbRowState {
    uint8_t* dest = nullptr; // where the runs go, as bsb_encode_runs's dest
    uint16_t depth = 0;
    uint32_t widthin = 0;
    uint32_t widthout = 0;
    size_t n = 0;          // bytes written
    uint32_t origin = 0;   // pixels taken
    uint32_t start = 0;    // first pixel of the run not yet written
    uint64_t target = 0;   // the stretch: output pixels due, as a quotient
    uint64_t remainder = 0; // and its remainder
    uint64_t j = 0;        // output pixels written
    size_t room = SIZE_MAX; // bytes dest holds, when fewer than a whole row can take
    uint8_t last = 0;      // the last pixel taken
    uint8_t top = 0;       // the largest value written
    uint8_t bottom = 0xFF; // the smallest
};

// Starts a row as bsb_encode_runs would encode it.
BsbRowState bsb_row_begin(uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout);

// Bytes that taking a piece of `width` pixels, and ending the row after it,
// can add to a row at most: the run left open before the piece (4 bytes at
// most), every run with pixels in the piece (a run takes at most 2 bytes for
// each pixel it shows, and a stretched row shows an input pixel on 2 output
// pixels at most) and the closing zero.
constexpr size_t bsb_piece_bytes(uint32_t width, bool stretched)
{
    return (stretched ? 4 : 2) * size_t(width) + 8;
}

// Takes the next `width` pixels of each of `count` rows that share their
// widths: those of rows[r] at pixels + r * pitch. The 64 bytes after each
// row's pixels must be readable (they are read, never used). Stops before
// the first row whose `room` less the bytes written is under
// bsb_piece_bytes(width, widthout != widthin), so that the caller can give
// it more room and take the rest: returns the rows taken. A row begun by
// bsb_row_begin has room for the whole row and never stops it.
uint32_t bsb_rows_take(BsbRowState* rows, uint32_t count, const uint8_t* pixels, size_t pitch, uint32_t width);

// Ends a row once all its widthin pixels are taken: writes its last run and
// the closing zero, stores the largest and smallest values in *largest and
// *smallest (when given) and returns the bytes written, as bsb_encode_runs
// does. The row's n, top and bottom then hold the same three.
size_t bsb_row_end(BsbRowState& row, uint8_t* largest = nullptr, uint8_t* smallest = nullptr);
