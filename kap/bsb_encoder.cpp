#include "kap/bsb_encoder.h"

#include <cstring>

#include "kap/bsb_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MORVALEN_AVX2_SCAN 1
#endif

#if defined(__GNUC__)
#define MORVALEN_INLINE inline __attribute__((always_inline))
#else
#define MORVALEN_INLINE inline
#endif

namespace {

MORVALEN_INLINE uint64_t load64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Stores the two bytes of `pair`, the low one first.
MORVALEN_INLINE void store16(uint8_t* p, uint16_t pair)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(pair), static_cast<uint8_t>(pair >> 8)};
    std::memcpy(p, bytes, 2);
}

// Bit 7 of each byte of the result is set where that byte of `word` is not
// zero, and no other bit is.
MORVALEN_INLINE uint64_t nonzero_bytes(uint64_t word)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & low7) + low7) | word) & ~low7;
}

#if defined(__SSE2__)
// Bit i is set where pixel p[i] differs from p[i + 1], i < 64.
MORVALEN_INLINE uint64_t run_ends64_sse2(const uint8_t* p)
{
    const auto ends16 = [p](int at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
        return uint64_t(~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next))) & 0xFFFFu);
    };
    return ends16(0) | ends16(16) << 16 | ends16(32) << 32 | ends16(48) << 48;
}
#endif

#if defined(MORVALEN_AVX2_SCAN)
// As run_ends64_sse2, 32 pairs to a compare.
__attribute__((target("avx2"))) MORVALEN_INLINE uint64_t run_ends64_avx2(const uint8_t* p)
{
    const __m256i here0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i here1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const uint32_t same0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here0, next0)));
    const uint32_t same1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here1, next1)));
    return ~(uint64_t(same1) << 32 | same0);
}
#endif

// The runs of one row as they are written. The row may lie in pieces (as an
// 8-bit tiled image's row lies across its decoded tiles): pieces of
// `piecewidth` pixels, the last one shorter where the width ends, each
// `stride` bytes after the one before. Every scan finds the ends of runs
// within the current piece its own way and hands them, left to right, to
// put_run; next_piece closes a run that ends at the piece's edge. A row that
// is not stretched needs none of the stretch's state: its runs are written by
// code of their own.
template <bool Stretched>
struct RunWriter {
    const uint8_t* pixels; // the current piece
    uint32_t length;       // its pixels
    uint32_t origin = 0;   // its first pixel's place in the row
    size_t stride;
    uint32_t piecewidth;
    uint8_t* dest;
    uint32_t widthin;
    uint32_t widthout;
    unsigned shift;
    uint16_t firstmax;
    uint32_t twobytes; // run counts below this take one byte or two
    // The stretch target after i input pixels is floor((2i + 1) * widthout /
    // (2 * widthin)): where the right edge of the pixels consumed so far falls
    // in the output row, measured at the middle of the next input pixel. It is
    // kept as quotient and remainder and moved on by each run, so that a row of
    // short runs costs no division per run. Without a stretch it is always i.
    uint64_t denominator;
    uint64_t target = 0;
    uint64_t remainder;   // (2 * 0 + 1) * widthout, not yet divided
    uint64_t j = 0;       // output pixels accounted for
    uint32_t start = 0;   // first pixel of the run being closed
    size_t n = 0;         // bytes written
    uint8_t top = 0;      // the largest run value

    MORVALEN_INLINE RunWriter(const uint8_t* pixels_, size_t stride_, uint32_t piecewidth_, uint8_t* dest_,
                              uint16_t depth, uint32_t widthin_, uint32_t widthout_)
        : pixels(pixels_), stride(stride_),
          piecewidth(piecewidth_ == 0 || piecewidth_ > widthin_ ? widthin_ : piecewidth_), dest(dest_),
          widthin(widthin_), widthout(widthout_), shift(7u - depth),
          firstmax(static_cast<uint16_t>((1u << shift) - 1)), twobytes((firstmax + 1u) << 7),
          denominator(2 * uint64_t(widthin_)), remainder(widthout_)
    {
        length = piecewidth;
        if (Stretched && denominator != 0) {
            target = remainder / denominator;
            remainder %= denominator;
        }
    }

    // Writes the run that ends with pixel k - 1 of the current piece.
    MORVALEN_INLINE void put_run(uint32_t k)
    {
        const uint8_t v = pixels[k - 1];
        top = v > top ? v : top;
        const uint32_t end = origin + k;
        const uint32_t runlength = end - start;
        start = end;
        uint64_t count = runlength - 1;
        if (Stretched) {
            j += runlength;
            const uint64_t step = 2 * uint64_t(runlength) * widthout;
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
        const unsigned flags = (unsigned(v) << shift) & 0xFFu;
        if (count < twobytes) {
            // One byte or two, chosen without a branch (the choice follows
            // the run lengths, which a predictor cannot). A lone 0x00
            // becomes 0x80 0x00, which is the two-byte form of 0. Both bytes
            // are stored: a second one not wanted is overwritten by the next
            // run or by the closing zero.
            const unsigned c = static_cast<unsigned>(count);
            const unsigned one = flags | c;
            const unsigned two = (flags | 0x80u | c >> 7) | ((flags & 0x80u) | (c & 0x7Fu)) << 8;
            const bool wide = c > firstmax || one == 0;
            store16(dest + n, static_cast<uint16_t>(wide ? two : one));
            n += 1 + size_t(wide);
        } else {
            n += bsb_put_number(dest + n, static_cast<uint16_t>(count), static_cast<uint8_t>(flags), firstmax);
        }
    }

    // Closes the runs whose last pixel is k + b of the current piece for each
    // bit b set in `ends`.
    MORVALEN_INLINE void put_ends(uint32_t k, uint64_t ends)
    {
        for (; ends != 0; ends &= ends - 1)
            put_run(k + static_cast<uint32_t>(__builtin_ctzll(ends)) + 1);
    }

    // The current piece from pixel k to its end: eight neighbour pairs to a
    // word, then one at a time.
    MORVALEN_INLINE void finish_piece(uint32_t k)
    {
        for (; uint64_t(k) + 9 <= length; k += 8) {
            uint64_t ends = nonzero_bytes(load64(pixels + k) ^ load64(pixels + k + 1));
            for (; ends != 0; ends &= ends - 1)
                put_run(k + static_cast<uint32_t>(__builtin_ctzll(ends) >> 3) + 1);
        }
        for (; uint64_t(k) + 1 < length; ++k) {
            if (pixels[k] != pixels[k + 1])
                put_run(k + 1);
        }
    }

    // Moves on to the next piece, closing the run at the edge between the
    // two; false after the last piece.
    MORVALEN_INLINE bool next_piece()
    {
        if (origin + length >= widthin)
            return false;
        const uint8_t* next = pixels + stride;
        if (next[0] != pixels[length - 1])
            put_run(length);
        pixels = next;
        origin += length;
        length = widthin - origin < piecewidth ? widthin - origin : piecewidth;
        return true;
    }

    // After the last piece: the last run, the closing zero.
    MORVALEN_INLINE size_t finish(uint8_t* largest)
    {
        if (widthin != 0)
            put_run(length);
        dest[n] = 0x00;
        if (largest != nullptr)
            *largest = top;
        return n + 1;
    }
};

// A run ends after pixel k when pixel k + 1 differs. Sixty-four (or eight)
// neighbour pairs are compared at once and the runs they close written from
// the mask, so that long runs are crossed a block at a step and short runs do
// not wait on one another. The vector scans first hold the next 64 pixels
// against the value of the run they continue, which takes half the loads; only
// a block where that run ends is compared pair by pair. The pairs left at the
// end of a piece are compared as one more block, ending at its last pair,
// from which the pairs already seen are dropped.

template <bool Stretched>
size_t runs_portable_t(const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest, uint16_t depth,
                       uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    RunWriter<Stretched> row(pixels, stride, piecewidth, dest, depth, widthin, widthout);
    do
        row.finish_piece(0);
    while (row.next_piece());
    return row.finish(largest);
}

#if defined(__SSE2__)
// Whether the 64 pixels at p all equal every byte of `run`.
MORVALEN_INLINE bool same64_sse2(const uint8_t* p, __m128i run)
{
    const auto same16 = [p, run](int at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), run);
    };
    const __m128i all = _mm_and_si128(_mm_and_si128(same16(0), same16(16)), _mm_and_si128(same16(32), same16(48)));
    return _mm_movemask_epi8(all) == 0xFFFF;
}

template <bool Stretched>
size_t runs_sse2_t(const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest, uint16_t depth,
                   uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    RunWriter<Stretched> row(pixels, stride, piecewidth, dest, depth, widthin, widthout);
    do {
        const uint8_t* p = row.pixels;
        const uint32_t length = row.length;
        uint32_t k = 0;
        if (length >= 65) {
            __m128i run = _mm_set1_epi8(static_cast<char>(p[0])); // the value of pixel k
            for (; k + 65 <= length; k += 64) {
                if (same64_sse2(p + k + 1, run))
                    continue;
                row.put_ends(k, run_ends64_sse2(p + k));
                run = _mm_set1_epi8(static_cast<char>(p[k + 64]));
            }
            if (k + 1 < length) {
                const uint32_t back = length - 65;
                row.put_ends(back, run_ends64_sse2(p + back) & (~uint64_t(0) << (k - back)));
                k = length - 1;
            }
        }
        row.finish_piece(k);
    } while (row.next_piece());
    return row.finish(largest);
}

#endif

#if defined(MORVALEN_AVX2_SCAN)
// As same64_sse2, 32 pixels to a compare.
__attribute__((target("avx2"))) MORVALEN_INLINE bool same64_avx2(const uint8_t* p, __m256i run)
{
    const __m256i same0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), run);
    const __m256i same1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), run);
    return _mm256_movemask_epi8(_mm256_and_si256(same0, same1)) == -1;
}

template <bool Stretched>
__attribute__((target("avx2"))) size_t runs_avx2_t(const uint8_t* pixels, size_t stride, uint32_t piecewidth,
                                                    uint8_t* dest, uint16_t depth, uint32_t widthin,
                                                    uint32_t widthout, uint8_t* largest)
{
    RunWriter<Stretched> row(pixels, stride, piecewidth, dest, depth, widthin, widthout);
    do {
        const uint8_t* p = row.pixels;
        const uint32_t length = row.length;
        uint32_t k = 0;
        if (length >= 65) {
            __m256i run = _mm256_set1_epi8(static_cast<char>(p[0])); // the value of pixel k
            for (; k + 65 <= length; k += 64) {
                if (same64_avx2(p + k + 1, run))
                    continue;
                row.put_ends(k, run_ends64_avx2(p + k));
                run = _mm256_set1_epi8(static_cast<char>(p[k + 64]));
            }
            if (k + 1 < length) {
                const uint32_t back = length - 65;
                row.put_ends(back, run_ends64_avx2(p + back) & (~uint64_t(0) << (k - back)));
                k = length - 1;
            }
        }
        row.finish_piece(k);
    } while (row.next_piece());
    return row.finish(largest);
}

#endif

using RunsFunction = size_t (*)(const uint8_t*, size_t, uint32_t, uint8_t*, uint16_t, uint32_t, uint32_t,
                                uint8_t*);

// One scan's code for rows with and without a stretch, chosen by the row.
template <RunsFunction Plain, RunsFunction Stretched>
size_t runs_of(const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest, uint16_t depth,
               uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    return (widthout != widthin ? Stretched : Plain)(pixels, stride, piecewidth, dest, depth, widthin, widthout,
                                                     largest);
}

RunsFunction runs_function(BsbScan scan)
{
    switch (scan) {
#if defined(__SSE2__)
    case BsbScan::sse2: return runs_of<runs_sse2_t<false>, runs_sse2_t<true>>;
#endif
#if defined(MORVALEN_AVX2_SCAN)
    case BsbScan::avx2: return runs_of<runs_avx2_t<false>, runs_avx2_t<true>>;
#endif
    default: return runs_of<runs_portable_t<false>, runs_portable_t<true>>;
    }
}

// Chosen once, on the first row.
RunsFunction chosen_runs()
{
    static const RunsFunction chosen = runs_function(bsb_scan_chosen());
    return chosen;
}

} // namespace

bool bsb_scan_supported(BsbScan scan)
{
    switch (scan) {
    case BsbScan::portable: return true;
    case BsbScan::sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case BsbScan::avx2:
#if defined(MORVALEN_AVX2_SCAN)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

BsbScan bsb_scan_chosen()
{
    if (bsb_scan_supported(BsbScan::avx2))
        return BsbScan::avx2;
    if (bsb_scan_supported(BsbScan::sse2))
        return BsbScan::sse2;
    return BsbScan::portable;
}

size_t bsb_encode_runs_with(BsbScan scan, const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin,
                            uint32_t widthout, uint8_t* largest)
{
    return runs_function(scan)(pixels, 0, widthin, dest, depth, widthin, widthout, largest);
}

size_t bsb_encode_pieces_with(BsbScan scan, const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest,
                              uint16_t depth, uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    return runs_function(scan)(pixels, stride, piecewidth, dest, depth, widthin, widthout, largest);
}

size_t bsb_encode_runs(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout,
                       uint8_t* largest)
{
    return chosen_runs()(pixels, 0, widthin, dest, depth, widthin, widthout, largest);
}

size_t bsb_encode_runs_pieces(const uint8_t* pixels, size_t stride, uint32_t piecewidth, uint8_t* dest,
                              uint16_t depth, uint32_t widthin, uint32_t widthout, uint8_t* largest)
{
    return chosen_runs()(pixels, stride, piecewidth, dest, depth, widthin, widthout, largest);
}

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
    const size_t n = bsb_put_number(dest, rownumber, 0, 127);
    return n + bsb_encode_runs(pixels, dest + n, depth, widthin, widthout, largest);
}
