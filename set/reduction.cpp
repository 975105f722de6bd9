#include "set/reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MORVALEN_AVX2_FOLD 1
#endif

ColourRanking rank_colours(const PaletteImage& image, int background)
{
    const unsigned entries = 1u << image.bitspersample;
    double luminance[256] = {};
    for (unsigned v = 0; v < entries; ++v) {
        // Relative luminance of the sRGB colour, linearised.
        const auto linear = [](uint16_t c) {
            const double s = (c >> 8) / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        luminance[v] = 0.2126 * linear(image.red[v]) + 0.7152 * linear(image.green[v]) +
                       0.0722 * linear(image.blue[v]);
    }
    // Least important first: the background, then the lightest colours.
    uint8_t order[256];
    std::iota(order, order + entries, uint8_t(0));
    std::stable_sort(order, order + entries, [&](uint8_t a, uint8_t b) {
        if ((a == background) != (b == background))
            return a == background;
        if (luminance[a] != luminance[b])
            return luminance[a] > luminance[b];
        return a > b;
    });
    ColourRanking ranking;
    for (unsigned r = 0; r < entries; ++r)
        ranking.rank[order[r]] = static_cast<uint8_t>(r);
    ranking.better.resize(size_t(256) * 256);
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b)
            ranking.better[a * 256 + b] = static_cast<uint8_t>(ranking.rank[a] >= ranking.rank[b] ? a : b);
    }
    // The first values (up to 16) ranked among themselves, each its own
    // place, the order of their ranks kept.
    const unsigned low = std::min(entries, 16u);
    uint8_t lows[16];
    std::iota(lows, lows + low, uint8_t(0));
    std::sort(lows, lows + low, [&](uint8_t a, uint8_t b) { return ranking.rank[a] < ranking.rank[b]; });
    for (unsigned r = 0; r < low; ++r) {
        ranking.lowrank[lows[r]] = static_cast<uint8_t>(r);
        ranking.lowvalue[r] = lows[r];
    }
    ranking.lowbits = static_cast<uint8_t>(~(low - 1));
    return ranking;
}

namespace {

inline uint8_t better(const uint8_t* table, uint8_t a, uint8_t b)
{
    return table[unsigned(a) << 8 | b];
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// fold_values from pair `i` on, through the table of pairs.
void fold_tabled(const uint8_t* in, uint32_t width, uint8_t* half, bool first, const ColourRanking& ranking,
                 uint32_t start)
{
    const uint8_t* table = ranking.better.data();
    const uint32_t pairs = width / 2;
    // Pairs from..to - 1 compared one by one.
    const auto compare = [&](uint32_t from, uint32_t to) {
        if (first) {
            for (uint32_t i = from; i < to; ++i)
                half[i] = better(table, in[2 * i], in[2 * i + 1]);
        } else {
            for (uint32_t i = from; i < to; ++i)
                half[i] = better(table, half[i], better(table, in[2 * i], in[2 * i + 1]));
        }
    };
    // Whether the 8 pairs from pair i on are one value, which the pixels
    // below them hold already (or are about to, in the first row): then they
    // need no comparing, and are stored.
    const auto same = [&](uint32_t i) {
        const uint8_t* p = in + 2 * i;
        const uint64_t run = p[0] * 0x0101010101010101ull;
        if (((load64(p) ^ run) | (load64(p + 8) ^ run)) != 0)
            return false;
        if (first)
            std::memcpy(half + i, &run, sizeof run);
        return first || load64(half + i) == run;
    };
    uint32_t i = start;
#if defined(__SSE2__)
    // 64 pixels of one value are most of a map: compared at once, with the
    // 32 below them in the second row.
    for (; i + 32 <= pairs; i += 32) {
        const uint8_t* p = in + 2 * i;
        const __m128i run = _mm_set1_epi8(static_cast<char>(p[0]));
        const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(p), run), _mm_cmpeq_epi8(load(p + 16), run)),
                                    _mm_and_si128(_mm_cmpeq_epi8(load(p + 32), run), _mm_cmpeq_epi8(load(p + 48), run)));
        if (!first)
            all = _mm_and_si128(all, _mm_and_si128(_mm_cmpeq_epi8(load(half + i), run),
                                                   _mm_cmpeq_epi8(load(half + i + 16), run)));
        if (_mm_movemask_epi8(all) == 0xFFFF) {
            if (first) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(half + i), run);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(half + i + 16), run);
            }
            continue;
        }
        // Each half pixel is the even pixel above it but where the pair
        // differs (a run ends within it), or the row below differs.
        for (uint32_t k = i; k < i + 32; k += 16) {
            const __m128i a = load(in + 2 * k);
            const __m128i b = load(in + 2 * k + 16);
            const __m128i low = _mm_set1_epi16(0x00FF);
            const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            alignas(16) uint8_t pair[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(pair), even);
            for (unsigned ends = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(even, odd))) & 0xFFFF; ends != 0;
                 ends &= ends - 1) {
                const uint32_t j = k + static_cast<uint32_t>(__builtin_ctz(ends));
                pair[j - k] = better(table, in[2 * j], in[2 * j + 1]);
            }
            const __m128i pairs16 = _mm_load_si128(reinterpret_cast<const __m128i*>(pair));
            if (first) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(half + k), pairs16);
                continue;
            }
            for (unsigned ends = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(half + k), pairs16))) & 0xFFFF;
                 ends != 0; ends &= ends - 1) {
                const uint32_t j = static_cast<uint32_t>(__builtin_ctz(ends));
                half[k + j] = better(table, half[k + j], pair[j]);
            }
        }
    }
#endif
    for (; i + 16 <= pairs; i += 16) {
        // 32 pixels of one value are most of a map.
        const uint8_t* p = in + 2 * i;
        const uint64_t run = p[0] * 0x0101010101010101ull;
        if (((load64(p) ^ run) | (load64(p + 8) ^ run) | (load64(p + 16) ^ run) | (load64(p + 24) ^ run)) == 0) {
            if (first) {
                std::memcpy(half + i, &run, sizeof run);
                std::memcpy(half + i + 8, &run, sizeof run);
                continue;
            }
            if (((load64(half + i) ^ run) | (load64(half + i + 8) ^ run)) == 0)
                continue;
        }
        if (!same(i))
            compare(i, i + 8);
        if (!same(i + 8))
            compare(i + 8, i + 16);
    }
    compare(i, pairs);
    if (width % 2 != 0)
        half[pairs] = first ? in[width - 1] : better(table, half[pairs], in[width - 1]);
}

#if defined(MORVALEN_AVX2_FOLD)
__attribute__((target("avx2"))) inline __m256i load256(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The ranking as shuffles: a value below 16 to its rank among those, the
// rank back to the value; and the bits set only in a value past them.
struct RankShuffles {
    __m256i rank;
    __m256i value;
    __m256i past;
};

__attribute__((target("avx2"))) inline __m256i table(const uint8_t* entries)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

__attribute__((target("avx2"))) inline RankShuffles rank_shuffles(const ColourRanking& ranking)
{
    return {table(ranking.lowrank), table(ranking.lowvalue), _mm256_set1_epi8(static_cast<char>(ranking.lowbits))};
}

// The larger rank of each pair of bytes of a and then b: 32 ranks, in order.
__attribute__((target("avx2"))) inline __m256i pair_ranks(__m256i a, __m256i b)
{
    // Each pair's larger rank in the low byte of its 16 bits, packed within
    // each 128-bit lane, then the quarters put back in order.
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i pa = _mm256_and_si256(_mm256_max_epu8(a, _mm256_srli_epi16(a, 8)), low);
    const __m256i pb = _mm256_and_si256(_mm256_max_epu8(b, _mm256_srli_epi16(b, 8)), low);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(pa, pb), 0xD8);
}

// The first pairs of a row, 32 at a time: each value (below 16, as most
// maps' are) turned into its rank among the first values with one shuffle,
// the larger rank of each pair and of the pixel below kept, and turned back.
// A block that holds a larger value, and what is left at the row's end, go
// through the table. Returns the pairs done.
__attribute__((target("avx2"))) uint32_t fold_avx2(const uint8_t* in, uint32_t pairs, uint8_t* half, bool first,
                                                   const ColourRanking& ranking)
{
    const RankShuffles shuffles = rank_shuffles(ranking);
    uint32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = load256(in + 2 * i);
        const __m256i b = load256(in + 2 * i + 32);
        const __m256i below = first ? _mm256_setzero_si256() : load256(half + i);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), below), shuffles.past)) {
            fold_tabled(in, 2 * (i + 32), half, first, ranking, i);
            continue;
        }
        __m256i ranks = pair_ranks(_mm256_shuffle_epi8(shuffles.rank, a), _mm256_shuffle_epi8(shuffles.rank, b));
        if (!first)
            ranks = _mm256_max_epu8(ranks, _mm256_shuffle_epi8(shuffles.rank, below));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(half + i), _mm256_shuffle_epi8(shuffles.value, ranks));
    }
    return i;
}

// The same for the pairs of two rows at once.
__attribute__((target("avx2"))) uint32_t fold_pair_avx2(const uint8_t* top, const uint8_t* bottom, uint32_t pairs,
                                                        uint8_t* half, const ColourRanking& ranking)
{
    const RankShuffles shuffles = rank_shuffles(ranking);
    uint32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a0 = load256(top + 2 * i);
        const __m256i a1 = load256(top + 2 * i + 32);
        const __m256i b0 = load256(bottom + 2 * i);
        const __m256i b1 = load256(bottom + 2 * i + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(b0, b1)), shuffles.past)) {
            fold_tabled(top, 2 * (i + 32), half, true, ranking, i);
            fold_tabled(bottom, 2 * (i + 32), half, false, ranking, i);
            continue;
        }
        // The larger rank of each column's two pixels, then of each pair.
        const __m256i ranks =
            pair_ranks(_mm256_max_epu8(_mm256_shuffle_epi8(shuffles.rank, a0), _mm256_shuffle_epi8(shuffles.rank, b0)),
                       _mm256_max_epu8(_mm256_shuffle_epi8(shuffles.rank, a1), _mm256_shuffle_epi8(shuffles.rank, b1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(half + i), _mm256_shuffle_epi8(shuffles.value, ranks));
    }
    return i;
}
#endif

bool fold_in_avx2()
{
#if defined(MORVALEN_AVX2_FOLD)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }();
    return avx2;
#else
    return false;
#endif
}

} // namespace

void fold_rows(const uint8_t* top, const uint8_t* bottom, uint32_t width, uint8_t* half, const ColourRanking& ranking)
{
    if (bottom == nullptr) {
        fold_values(top, width, half, true, ranking);
        return;
    }
    uint32_t i = 0;
#if defined(MORVALEN_AVX2_FOLD)
    if (fold_in_avx2())
        i = fold_pair_avx2(top, bottom, width / 2, half, ranking);
#endif
    fold_tabled(top, width, half, true, ranking, i);
    fold_tabled(bottom, width, half, false, ranking, i);
}

void fold_values(const uint8_t* in, uint32_t width, uint8_t* half, bool first, const ColourRanking& ranking)
{
    uint32_t i = 0;
#if defined(MORVALEN_AVX2_FOLD)
    if (fold_in_avx2())
        i = fold_avx2(in, width / 2, half, first, ranking);
#endif
    fold_tabled(in, width, half, first, ranking, i);
}

void pick_pixels(const uint8_t* in, uint32_t width, uint8_t* half)
{
    const uint32_t count = (width + 1) / 2;
    for (uint32_t i = 0; i < count; ++i)
        half[i] = in[2 * i];
}
