#include "kap/bsb_encoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint64_t load64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Bit 7 of each byte of the result is set where that byte of `word` is not
// zero, and no other bit is.
inline uint64_t nonzero_bytes(uint64_t word)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & low7) + low7) | word) & ~low7;
}

#if defined(__SSE2__)
// Bit i is set where pixel p[i] differs from p[i + 1], i < 64.
inline uint64_t run_ends64(const uint8_t* p)
{
    const auto ends16 = [p](int at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
        return uint64_t(~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next))) & 0xFFFFu);
    };
    return ends16(0) | ends16(16) << 16 | ends16(32) << 32 | ends16(48) << 48;
}
#endif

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
                      uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    size_t n = bsb_put_number(dest, rownumber, 0, 127);
    const unsigned shift = 7u - depth;
    const uint16_t firstmax = static_cast<uint16_t>((1u << shift) - 1);
    // The stretch target after i input pixels is floor((2i + 1) * widthout /
    // (2 * widthin)): where the right edge of the pixels consumed so far falls
    // in the output row, measured at the middle of the next input pixel. It is
    // kept as quotient and remainder and moved on by each run, so that a row of
    // short runs costs no division per run. Without a stretch it is always i.
    const bool stretched = widthout != widthin;
    const uint64_t denominator = 2 * uint64_t(widthin);
    uint64_t target = 0;
    uint64_t remainder = widthout; // (2 * 0 + 1) * widthout, not yet divided
    if (stretched && denominator != 0) {
        target = remainder / denominator;
        remainder %= denominator;
    }
    uint32_t start = 0; // first pixel of the run being closed
    uint64_t j = 0;     // output pixels accounted for
    uint8_t top = 0;    // the largest run value

    // Writes the run of pixels [start, end).
    const auto put_run = [&](uint32_t end) {
        const uint8_t v = pixels[start];
        top = v > top ? v : top;
        const uint32_t length = end - start;
        start = end;
        uint64_t count = length - 1;
        j += length;
        if (stretched) {
            const uint64_t step = 2 * uint64_t(length) * widthout;
            if (step < 4 * denominator) {
                remainder += step;
                while (remainder >= denominator) {
                    remainder -= denominator;
                    ++target;
                }
            } else {
                target += step / denominator;
                remainder += step % denominator;
                if (remainder >= denominator) {
                    remainder -= denominator;
                    ++target;
                }
            }
            if (target > j) {
                count += target - j;
                j = target;
            }
        }
        const uint8_t flags = static_cast<uint8_t>(unsigned(v) << shift);
        if (count <= firstmax && (flags | count) != 0)
            dest[n++] = static_cast<uint8_t>(flags | count);
        else
            n += bsb_put_number(dest + n, static_cast<uint16_t>(count), flags, firstmax);
    };

    // A run ends after pixel k when pixel k + 1 differs. Sixty-four (or
    // eight) neighbour pairs are compared at once and the runs they close
    // written from the mask, so that long runs are crossed a block at a step
    // and short runs do not wait on one another.
    uint32_t k = 0;
#if defined(__SSE2__)
    for (; uint64_t(k) + 65 <= widthin; k += 64) {
        for (uint64_t ends = run_ends64(pixels + k); ends != 0; ends &= ends - 1)
            put_run(k + static_cast<uint32_t>(__builtin_ctzll(ends)) + 1);
    }
#endif
    for (; uint64_t(k) + 9 <= widthin; k += 8) {
        uint64_t ends = nonzero_bytes(load64(pixels + k) ^ load64(pixels + k + 1));
        for (; ends != 0; ends &= ends - 1)
            put_run(k + static_cast<uint32_t>(__builtin_ctzll(ends) >> 3) + 1);
    }
    for (; uint64_t(k) + 1 < widthin; ++k) {
        if (pixels[k] != pixels[k + 1])
            put_run(k + 1);
    }
    if (widthin != 0)
        put_run(widthin);
    dest[n] = 0x00;
    if (largest != nullptr)
        *largest = top;
    return n + 1;
}
