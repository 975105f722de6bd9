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

// Bit 7 of each byte of the result is set where that byte of `word` is not
// zero, and no other bit is.
MORVALEN_INLINE uint64_t nonzero_bytes(uint64_t word)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & low7) + low7) | word) & ~low7;
}

// The 64 neighbour pairs of a block at p, compared: each byte of the
// vectors is all ones where its pair is equal (pair i is p[i], p[i + 1]).
// A block that holds no run end is told from them, still in the vector
// registers; the mask of its ends is made only for one that holds some.
#if defined(__SSE2__)
struct PairsSse2 {
    __m128i same[4]; // pairs 0 to 15, 16 to 31, ...
};

MORVALEN_INLINE PairsSse2 pairs64_sse2(const uint8_t* p)
{
    const auto same16 = [p](int at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1)));
    };
    return {{same16(0), same16(16), same16(32), same16(48)}};
}

MORVALEN_INLINE bool holds_end(const PairsSse2& pairs)
{
    const __m128i all = _mm_and_si128(_mm_and_si128(pairs.same[0], pairs.same[1]),
                                      _mm_and_si128(pairs.same[2], pairs.same[3]));
    return _mm_movemask_epi8(all) != 0xFFFF;
}

// Bit i is set where pair i differs.
MORVALEN_INLINE uint64_t ends_of(const PairsSse2& pairs)
{
    const auto same = [&pairs](int i) { return uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(pairs.same[i]))); };
    return ~(same(0) | same(1) << 16 | same(2) << 32 | same(3) << 48);
}

// Bit i is set where pixel p[i] differs from p[i + 1], i < 64.
MORVALEN_INLINE uint64_t run_ends64_sse2(const uint8_t* p)
{
    return ends_of(pairs64_sse2(p));
}
#endif

#if defined(MORVALEN_AVX2_SCAN)
// As PairsSse2, 32 pairs to a compare.
struct PairsAvx2 {
    __m256i low;  // pairs 0 to 31
    __m256i high; // 32 to 63
};

__attribute__((target("avx2"))) MORVALEN_INLINE PairsAvx2 pairs64_avx2(const uint8_t* p)
{
    const auto same32 = [p](int at) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1)));
    };
    return {same32(0), same32(32)};
}

__attribute__((target("avx2"))) MORVALEN_INLINE bool holds_end(const PairsAvx2& pairs)
{
    return !_mm256_testc_si256(_mm256_and_si256(pairs.low, pairs.high), _mm256_set1_epi8(-1));
}

__attribute__((target("avx2"))) MORVALEN_INLINE uint64_t ends_of(const PairsAvx2& pairs)
{
    const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(pairs.low));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(pairs.high));
    return ~(uint64_t(high) << 32 | low);
}

__attribute__((target("avx2"))) MORVALEN_INLINE uint64_t run_ends64_avx2(const uint8_t* p)
{
    return ends_of(pairs64_avx2(p));
}
#endif

// How the runs of a row of one depth are coded: the same for every row of a
// call, worked out once for them all.
struct RunCodes {
    uint16_t depth;
    unsigned shift;    // a run's value sits above this many bits of its count
    uint32_t firstmax; // the largest count the first byte holds
    uint32_t twobytes; // run counts below this take one byte or two

    MORVALEN_INLINE explicit RunCodes(uint16_t rowdepth)
        : depth(rowdepth), shift(7u - depth), firstmax((1u << shift) - 1), twobytes((firstmax + 1u) << 7)
    {
    }
};

// The runs of one row as they are written. A row is taken in one piece, or
// piece by piece (tile after tile) through the state it keeps in a
// BsbRowState between pieces. Every scan finds the ends of runs within a
// piece its own way and hands them, left to right, to put_run; a run that
// ends where a piece ends is closed when the next piece turns out to differ,
// or when the row ends. A row that is not stretched needs none of the
// stretch's state: its runs are written by code of their own. Places are
// kept within the current piece, and the bytes written as a pointer past
// them, so that the loop over a piece's runs needs few registers.
template <bool Stretched>
struct RunWriter {
    const uint8_t* pixels = nullptr; // the current piece
    uint32_t length = 0;             // its pixels
    uint32_t origin;                 // its first pixel's place in the row
    uint8_t* dest;
    uint8_t* out; // dest + the bytes written
    RunCodes codes;
    uint32_t widthin;
    uint32_t widthout;
    // The stretch target after i input pixels is floor((2i + 1) * widthout /
    // (2 * widthin)): where the right edge of the pixels consumed so far falls
    // in the output row, measured at the middle of the next input pixel. It is
    // kept as quotient and remainder and moved on by each run, so that a row of
    // short runs costs no division per run. Without a stretch it is always i.
    uint64_t denominator;
    uint64_t target;
    uint64_t remainder;
    uint64_t j;    // output pixels accounted for
    uint32_t from; // first pixel of the run being closed, from the piece's first (wrapping below it)
    uint8_t top;    // the largest run value
    uint8_t bottom; // the smallest
    uint8_t last;   // the last pixel of the pieces before this one

    MORVALEN_INLINE RunWriter(const BsbRowState& row, const RunCodes& rowcodes)
        : origin(row.origin), dest(row.dest), out(row.dest + row.n), codes(rowcodes), widthin(row.widthin),
          widthout(row.widthout), denominator(2 * uint64_t(row.widthin)), target(row.target),
          remainder(row.remainder), j(row.j), from(row.start - row.origin), top(row.top), bottom(row.bottom),
          last(row.last)
    {
    }

    MORVALEN_INLINE void save(BsbRowState& row) const
    {
        row.origin = origin;
        if (Stretched) {
            row.target = target;
            row.remainder = remainder;
            row.j = j;
        }
        row.start = origin + from;
        row.n = static_cast<size_t>(out - dest);
        row.top = top;
        row.bottom = bottom;
        row.last = last;
    }

    // Writes the run of value v that ends before pixel `end` of the current
    // piece.
    MORVALEN_INLINE void put_run_at(uint32_t end, uint8_t v)
    {
        top = v > top ? v : top;
        bottom = v < bottom ? v : bottom;
        const uint32_t runlength = end - from;
        from = end;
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
        // The value's bits go above the count's; those shifted past the
        // byte (of values beyond the depth) are dropped as the bytes are
        // stored.
        const unsigned flags = unsigned(v) << codes.shift;
        const unsigned c = static_cast<unsigned>(count);
        // One byte when the count fits beside the value, unless that byte
        // would be 0x00 (the row's end), two below twobytes, more beyond.
        // Which one is a branch: the runs of neighbouring rows repeat, which
        // a predictor learns, and without a branch every run waits on the
        // one before it for where its bytes go.
        if (count <= codes.firstmax && static_cast<uint8_t>(flags | c) != 0) {
            *out++ = static_cast<uint8_t>(flags | c);
        } else if (count < codes.twobytes) {
            out[0] = static_cast<uint8_t>(flags | 0x80u | c >> 7);
            out[1] = static_cast<uint8_t>((flags & 0x80u) | (c & 0x7Fu));
            out += 2;
        } else {
            out += bsb_put_number(out, static_cast<uint16_t>(count), static_cast<uint8_t>(flags),
                                  static_cast<uint16_t>(codes.firstmax));
        }
    }

    // Writes the run that ends with pixel k - 1 of the current piece.
    MORVALEN_INLINE void put_run(uint32_t k) { put_run_at(k, pixels[k - 1]); }

    // Closes the runs whose last pixel is k + b of the current piece for each
    // bit b set in `ends`.
    MORVALEN_INLINE void put_ends(uint32_t k, uint64_t ends)
    {
        for (; ends != 0; ends &= ends - 1)
            put_run(k + static_cast<uint32_t>(__builtin_ctzll(ends)) + 1);
    }

    // Takes the next `count` pixels of the row; a run that ended with the
    // pieces before is closed.
    MORVALEN_INLINE void begin_piece(const uint8_t* piece, uint32_t count)
    {
        if (origin != 0 && count != 0 && piece[0] != last)
            put_run_at(0, last);
        pixels = piece;
        length = count;
    }

    // The current piece from pixel k to its end: eight neighbour pairs to a
    // word, then one at a time. The piece is then done with.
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
        end_piece();
    }

    MORVALEN_INLINE void end_piece()
    {
        if (length != 0) {
            last = pixels[length - 1];
            origin += length;
            from -= length;
        }
    }

    // After the last piece: the last run, the closing zero.
    MORVALEN_INLINE size_t finish(uint8_t* largest, uint8_t* smallest)
    {
        if (origin != 0)
            put_run_at(0, last);
        *out++ = 0x00;
        if (largest != nullptr)
            *largest = top;
        if (smallest != nullptr)
            *smallest = bottom;
        return static_cast<size_t>(out - dest);
    }
};

// A run ends after pixel k when pixel k + 1 differs. Sixty-four (or eight)
// neighbour pairs are compared at once and the runs they close written from
// the mask, so that long runs are crossed a block at a step and short runs do
// not wait on one another. The vector scans compare each block's pairs before
// the runs of the block before it are written, so that its loads are under
// way meanwhile; a block that holds no end is told from the compared pairs
// before its mask is made. The pairs left at the end of a piece are compared
// as one more block, ending at its last pair, from which the pairs already
// seen are dropped.

template <bool Stretched>
MORVALEN_INLINE void piece_portable(RunWriter<Stretched>& row)
{
    row.finish_piece(0);
}

// A whole piece, or row: only its own pixels are read. A run that has
// already filled a block is likely longer still, and is crossed 128 pixels
// at a step, held against its value (which takes half the loads).
#define MORVALEN_WHOLE_PIECE(SCAN, VECTOR, BROADCAST)                                                             \
    const uint8_t* p = row.pixels;                                                                                \
    const uint32_t length = row.length;                                                                           \
    uint32_t k = 0;                                                                                               \
    if (length >= 65) {                                                                                           \
        auto pairs = pairs64_##SCAN(p);                                                                           \
        for (;;) {                                                                                                \
            const auto these = pairs; /* of the block at k */                                                     \
            const uint32_t at = k;                                                                                \
            k += 64;                                                                                              \
            if (!holds_end(these)) {                                                                              \
                const VECTOR run = BROADCAST(static_cast<char>(p[k])); /* the value of the whole block */         \
                while (k + 129 <= length && same128_##SCAN(p + k + 1, run))                                       \
                    k += 128;                                                                                     \
                if (k + 65 > length)                                                                              \
                    break;                                                                                        \
                pairs = pairs64_##SCAN(p + k);                                                                    \
                continue;                                                                                         \
            }                                                                                                     \
            const bool more = k + 65 <= length;                                                                   \
            if (more)                                                                                             \
                pairs = pairs64_##SCAN(p + k);                                                                    \
            row.put_ends(at, ends_of(these));                                                                     \
            if (!more)                                                                                            \
                break;                                                                                            \
        }                                                                                                         \
        if (k + 1 < length) {                                                                                     \
            const uint32_t back = length - 65;                                                                    \
            row.put_ends(back, run_ends64_##SCAN(p + back) & (~uint64_t(0) << (k - back)));                       \
            k = length - 1;                                                                                       \
        }                                                                                                         \
    }                                                                                                             \
    row.finish_piece(k);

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

// As same64_sse2 for 128 pixels.
MORVALEN_INLINE bool same128_sse2(const uint8_t* p, __m128i run)
{
    return same64_sse2(p, run) && same64_sse2(p + 64, run);
}

template <bool Stretched>
MORVALEN_INLINE void piece_sse2(RunWriter<Stretched>& row)
{
    MORVALEN_WHOLE_PIECE(sse2, __m128i, _mm_set1_epi8)
}
#endif

// A piece in a tile: the bytes after it, up to 64 past its end, can be read
// (the tile's next row, or the tile buffer's spare bytes), so every block is
// whole; the pairs past the piece are dropped from the last. A piece is too
// short for crossing runs 128 pixels at a step to pay; every block is
// compared pair by pair (holding one against the run's value first saves
// loads, but was measured slower here, where a tile is read from the
// second-level cache).
//
// The pieces of a call all have the same width, and so the same blocks:
// whole ones before `whole`, then the one at `whole` whose pairs in `tail`
// are the piece's own (none when the piece ends with a whole block).
struct PieceBlocks {
    uint32_t whole;
    uint64_t tail;

    MORVALEN_INLINE explicit PieceBlocks(uint32_t width)
        : whole(width == 0 ? 0 : (width - 1) / 64 * 64),
          tail(width == 0 ? 0 : (uint64_t(1) << (width - 1 - whole)) - 1)
    {
    }
};

// A stretched row's state leaves too few registers for comparing every block
// pair by pair: its pieces hold each block against the run's value first,
// and compare pair by pair only a block where the run ends (measured faster
// for them, on long runs most).
#define MORVALEN_PADDED_PIECE_HELD(SCAN, VECTOR, BROADCAST)                                                       \
    const uint8_t* p = row.pixels;                                                                                \
    const uint32_t length = row.length;                                                                           \
    VECTOR run = BROADCAST(static_cast<char>(p[0]));                                                              \
    for (uint32_t k = 0; k + 1 < length; k += 64) {                                                               \
        if (same64_##SCAN(p + k + 1, run))                                                                        \
            continue;                                                                                             \
        const uint64_t ends = run_ends64_##SCAN(p + k);                                                           \
        row.put_ends(k, k == blocks.whole ? ends & blocks.tail : ends);                                           \
        run = BROADCAST(static_cast<char>(p[k + 64]));                                                            \
    }                                                                                                             \
    row.end_piece();

#define MORVALEN_PADDED_PIECE(SCAN)                                                                               \
    const uint8_t* p = row.pixels;                                                                                \
    auto pairs = pairs64_##SCAN(p);                                                                               \
    for (uint32_t k = 0; k < blocks.whole; k += 64) {                                                             \
        const auto these = pairs;                                                                                 \
        pairs = pairs64_##SCAN(p + k + 64);                                                                       \
        if (holds_end(these))                                                                                     \
            row.put_ends(k, ends_of(these));                                                                      \
    }                                                                                                             \
    row.put_ends(blocks.whole, ends_of(pairs) & blocks.tail);                                                     \
    row.end_piece();

// The portable scan reads no byte past a piece.
template <bool Stretched>
MORVALEN_INLINE void piece_portable_padded(RunWriter<Stretched>& row, const PieceBlocks&)
{
    piece_portable(row);
}

#if defined(__SSE2__)
template <bool Stretched>
MORVALEN_INLINE void piece_sse2_padded(RunWriter<Stretched>& row, const PieceBlocks& blocks)
{
    if (Stretched) {
        MORVALEN_PADDED_PIECE_HELD(sse2, __m128i, _mm_set1_epi8)
    } else {
        MORVALEN_PADDED_PIECE(sse2)
    }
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

// The same for 128 pixels.
__attribute__((target("avx2"))) MORVALEN_INLINE bool same128_avx2(const uint8_t* p, __m256i run)
{
    const auto same32 = [p, run](int at) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)), run);
    };
    const __m256i all = _mm256_and_si256(_mm256_and_si256(same32(0), same32(32)),
                                         _mm256_and_si256(same32(64), same32(96)));
    return _mm256_movemask_epi8(all) == -1;
}

template <bool Stretched>
__attribute__((target("avx2"))) MORVALEN_INLINE void piece_avx2(RunWriter<Stretched>& row)
{
    MORVALEN_WHOLE_PIECE(avx2, __m256i, _mm256_set1_epi8)
}

template <bool Stretched>
__attribute__((target("avx2"))) MORVALEN_INLINE void piece_avx2_padded(RunWriter<Stretched>& row,
                                                                       const PieceBlocks& blocks)
{
    if (Stretched) {
        MORVALEN_PADDED_PIECE_HELD(avx2, __m256i, _mm256_set1_epi8)
    } else {
        MORVALEN_PADDED_PIECE(avx2)
    }
}
#endif

// Each scan's two entry points: a whole row at once, and the next piece of
// several rows (row r's at pixels + r * pitch). They differ only in the
// target they are compiled for; SCAN names the scan's piece function.
#define MORVALEN_SCAN_ENTRIES(SCAN, ATTRIBUTES)                                                                   \
    template <bool Stretched>                                                                                     \
    ATTRIBUTES size_t row_##SCAN(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin,          \
                                 uint32_t widthout, uint8_t* largest, uint8_t* smallest)                          \
    {                                                                                                             \
        RunWriter<Stretched> row(bsb_row_begin(dest, depth, widthin, widthout), RunCodes(depth));                 \
        row.begin_piece(pixels, widthin);                                                                         \
        piece_##SCAN(row);                                                                                        \
        return row.finish(largest, smallest);                                                                     \
    }                                                                                                             \
    template <bool Stretched>                                                                                     \
    ATTRIBUTES uint32_t rows_##SCAN(BsbRowState* rows, uint32_t count, const uint8_t* pixels, size_t pitch,       \
                                    uint32_t width)                                                               \
    {                                                                                                             \
        if (width == 0)                                                                                           \
            return count;                                                                                         \
        const size_t need = bsb_piece_bytes(width, Stretched);                                                    \
        RunCodes codes(rows[0].depth);                                                                            \
        const PieceBlocks blocks(width);                                                                          \
        for (uint32_t r = 0; r < count; ++r) {                                                                    \
            if (rows[r].room - rows[r].n < need)                                                                  \
                return r;                                                                                         \
            if (rows[r].depth != codes.depth) /* rows share their depth, as a rule */                             \
                codes = RunCodes(rows[r].depth);                                                                  \
            RunWriter<Stretched> row(rows[r], codes);                                                             \
            row.begin_piece(pixels + r * pitch, width);                                                           \
            piece_##SCAN##_padded(row, blocks);                                                                   \
            row.save(rows[r]);                                                                                    \
        }                                                                                                         \
        return count;                                                                                             \
    }

MORVALEN_SCAN_ENTRIES(portable, )
#if defined(__SSE2__)
MORVALEN_SCAN_ENTRIES(sse2, )
#endif
#if defined(MORVALEN_AVX2_SCAN)
MORVALEN_SCAN_ENTRIES(avx2, __attribute__((target("avx2"))))
#endif

using RowFunction = size_t (*)(const uint8_t*, uint8_t*, uint16_t, uint32_t, uint32_t, uint8_t*, uint8_t*);
using RowsFunction = uint32_t (*)(BsbRowState*, uint32_t, const uint8_t*, size_t, uint32_t);

// One scan's code for rows with and without a stretch.
struct ScanFunctions {
    RowFunction row[2];
    RowsFunction rows[2];
};

ScanFunctions scan_functions(BsbScan scan)
{
    switch (scan) {
#if defined(__SSE2__)
    case BsbScan::sse2: return {{row_sse2<false>, row_sse2<true>}, {rows_sse2<false>, rows_sse2<true>}};
#endif
#if defined(MORVALEN_AVX2_SCAN)
    case BsbScan::avx2: return {{row_avx2<false>, row_avx2<true>}, {rows_avx2<false>, rows_avx2<true>}};
#endif
    default: return {{row_portable<false>, row_portable<true>}, {rows_portable<false>, rows_portable<true>}};
    }
}

// Chosen once, on the first row.
const ScanFunctions& chosen_scan()
{
    static const ScanFunctions chosen = scan_functions(bsb_scan_chosen());
    return chosen;
}

} // namespace

BsbRowState bsb_row_begin(uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout)
{
    BsbRowState row;
    row.dest = dest;
    row.depth = depth;
    row.widthin = widthin;
    row.widthout = widthout;
    row.remainder = widthout; // (2 * 0 + 1) * widthout, not yet divided
    if (widthin != 0) {
        row.target = row.remainder / (2 * uint64_t(widthin));
        row.remainder %= 2 * uint64_t(widthin);
    }
    return row;
}

uint32_t bsb_rows_take(BsbRowState* rows, uint32_t count, const uint8_t* pixels, size_t pitch, uint32_t width)
{
    if (count == 0)
        return 0;
    return chosen_scan().rows[rows[0].widthout != rows[0].widthin](rows, count, pixels, pitch, width);
}

size_t bsb_row_end(BsbRowState& row, uint8_t* largest, uint8_t* smallest)
{
    // Only the row's last run is left, which needs no scan.
    if (row.widthout != row.widthin) {
        RunWriter<true> writer(row, RunCodes(row.depth));
        writer.finish(largest, smallest);
        writer.save(row);
        return row.n;
    }
    RunWriter<false> writer(row, RunCodes(row.depth));
    writer.finish(largest, smallest);
    writer.save(row);
    return row.n;
}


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
                            uint32_t widthout, uint8_t* largest, uint8_t* smallest)
{
    return scan_functions(scan).row[widthout != widthin](pixels, dest, depth, widthin, widthout, largest, smallest);
}

uint32_t bsb_rows_take_with(BsbScan scan, BsbRowState* rows, uint32_t count, const uint8_t* pixels, size_t pitch,
                            uint32_t width)
{
    if (count == 0)
        return 0;
    return scan_functions(scan).rows[rows[0].widthout != rows[0].widthin](rows, count, pixels, pitch, width);
}

size_t bsb_encode_runs(const uint8_t* pixels, uint8_t* dest, uint16_t depth, uint32_t widthin, uint32_t widthout,
                       uint8_t* largest, uint8_t* smallest)
{
    return chosen_scan().row[widthout != widthin](pixels, dest, depth, widthin, widthout, largest, smallest);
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
