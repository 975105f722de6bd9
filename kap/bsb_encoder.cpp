#include "kap/bsb_encoder.h"

#include <cstring>

namespace {

// Index of the first pixel from `i` on that differs from `v`, or `width`.
// Compares eight pixels at a time; long runs are the common case in charts.
inline uint32_t run_end(const uint8_t* pixels, uint32_t i, uint32_t width, uint8_t v)
{
    const uint64_t pattern = 0x0101010101010101ull * v;
    while (i + 8 <= width) {
        uint64_t word;
        std::memcpy(&word, pixels + i, sizeof word);
        const uint64_t diff = word ^ pattern;
        if (diff != 0)
            return i + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
        i += 8;
    }
    while (i < width && pixels[i] == v)
        ++i;
    return i;
}

} // namespace

size_t bsb_put_number(uint8_t* dest, uint16_t value, uint8_t flags, uint16_t firstmax)
{
    if (value > firstmax) {
        const size_t n = bsb_put_number(dest, static_cast<uint16_t>(value >> 7), flags | 0x80, firstmax);
        dest[n] = static_cast<uint8_t>((flags & 0x80) | (value & 0x7F));
        return n + 1;
    }
    const uint8_t b = static_cast<uint8_t>(flags | value);
    if (b != 0) {
        dest[0] = b;
        return 1;
    }
    dest[0] = 0x80;
    dest[1] = 0x00;
    return 2;
}

size_t bsb_encode_row(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint16_t rownumber,
                      uint32_t widthin, uint32_t widthout)
{
    static_assert(sizeof(uint64_t) == 8, "");
    size_t n = bsb_put_number(dest, rownumber, 0, 127);
    const unsigned shift = 7u - depth;
    const uint16_t firstmax = static_cast<uint16_t>((1u << shift) - 1);
    const uint64_t twicein = 2 * uint64_t(widthin);
    uint32_t i = 0;
    uint64_t j = 0;
    while (i < widthin) {
        const uint8_t v = pixels[i];
        const uint32_t end = run_end(pixels, i + 1, widthin, v);
        uint64_t count = end - i - 1;
        j += end - i;
        i = end;
        // Where the right edge of the pixels consumed so far falls in the
        // output row, measured at the middle of the next input pixel.
        const uint64_t target = ((2 * uint64_t(i) + 1) * widthout) / twicein;
        if (target > j) {
            count += target - j;
            j = target;
        }
        const uint8_t flags = static_cast<uint8_t>(unsigned(v) << shift);
        if (count <= firstmax && (flags | count) != 0)
            dest[n++] = static_cast<uint8_t>(flags | count);
        else
            n += bsb_put_number(dest + n, static_cast<uint16_t>(count), flags, firstmax);
    }
    dest[n] = 0x00;
    return n + 1;
}
