#include "palette/lzw_strip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "driver/report.h"

namespace {

// TIFF's LZW, as libtiff reads and writes it: codes of 9 to 12
// bits, most significant bit first, the width growing one code earlier than
// in GIF; each strip on its own, from a clear code to an end code.
constexpr unsigned clear_code = 256;
constexpr unsigned end_code = 257;
constexpr unsigned first_string = 258;
// The table is cleared when the next code would be this, as libtiff does.
constexpr unsigned full_table = lzw_codes - 2;
constexpr unsigned first_width = 9;

inline unsigned max_code(unsigned width) { return (1u << width) - 1; }

void make_room(LzwStrip& lzw, size_t bytes)
{
    if (lzw.size + bytes <= lzw.capacity)
        return;
    const size_t capacity = std::max(2 * lzw.capacity, lzw.size + bytes);
    std::unique_ptr<uint8_t[]> out = allocate_buffer<uint8_t>(capacity);
    std::memcpy(out.get(), lzw.out.get(), lzw.size);
    lzw.out = std::move(out);
    lzw.capacity = capacity;
}

// The encoder's state in local variables while it works through a row: the
// bytes it writes could otherwise be any of LzwStrip's fields to the
// compiler, which would then load them again after every byte written.
struct Coder {
    LzwStrip& lzw;
    uint16_t* next;
    uint32_t* filled;
    uint32_t* run;
    uint16_t* runcode;
    unsigned runs;
    uint16_t* longest;
    uint8_t* out;
    size_t size;
    uint64_t pending;
    unsigned npending;
    unsigned nfilled;
    unsigned nextcode;
    unsigned width;
    int current;

    explicit Coder(LzwStrip& l)
        : lzw(l), next(l.next.get()), filled(l.filled.get()), run(l.run.get()), runcode(l.runcode.get()), runs(l.runs),
          longest(l.longest.data()), out(l.out.get()), size(l.size), pending(l.pending), npending(l.npending),
          nfilled(l.nfilled), nextcode(l.nextcode), width(l.width), current(l.current)
    {
    }

    void store() const
    {
        lzw.size = size;
        lzw.pending = pending;
        lzw.npending = npending;
        lzw.nfilled = nfilled;
        lzw.nextcode = nextcode;
        lzw.width = width;
        lzw.current = current;
    }

    // Room for the codes is made before (make_room).
    void put_code(unsigned code)
    {
        pending = pending << width | code;
        npending += width;
        if (npending >= 32) {
            npending -= 32;
            const uint32_t word = static_cast<uint32_t>(pending >> npending);
            out[size] = static_cast<uint8_t>(word >> 24);
            out[size + 1] = static_cast<uint8_t>(word >> 16);
            out[size + 2] = static_cast<uint8_t>(word >> 8);
            out[size + 3] = static_cast<uint8_t>(word);
            size += 4;
        }
    }

    void clear()
    {
        for (unsigned k = 0; k < nfilled; ++k)
            next[filled[k]] = 0;
        nfilled = 0;
        std::fill(longest, longest + lzw_alphabet, uint16_t(1));
        nextcode = first_string;
        width = first_width;
    }

    // After a code is written: the table grows by one string, and is
    // cleared when full. The decoder learns each string one code later, and
    // so widens its codes at the same places.
    void count_code()
    {
        if (++nextcode == full_table) {
            put_code(clear_code);
            clear();
        } else if (nextcode > max_code(width)) {
            ++width;
        }
    }

    // The string matched so far followed by `b` is not in the table: its
    // code goes out, the longer string comes in, and matching starts again
    // at `b`.
    void add_string(uint8_t b)
    {
        const unsigned code = static_cast<unsigned>(current);
        put_code(code);
        const uint32_t at = code * lzw_alphabet + b;
        next[at] = static_cast<uint16_t>(nextcode);
        filled[nfilled++] = at;
        const uint32_t r = run[code];
        if ((r & 0xFF) == b && r > 0xFF && (r >> 8) + 1 < runs) {
            const unsigned n = (r >> 8) + 1;
            run[nextcode] = n << 8 | b;
            runcode[b * runs + n] = static_cast<uint16_t>(nextcode);
            longest[b] = static_cast<uint16_t>(n);
        } else {
            run[nextcode] = 0;
        }
        current = b;
        count_code();
    }

    // `left` more bytes `b`.
    void add_run(uint8_t b, size_t left)
    {
        while (left > 0) {
            const unsigned code = static_cast<unsigned>(current);
            const uint32_t r = run[code];
            if ((r & 0xFF) == b && r > 0xFF) {
                // The string so far is b repeated: as far as the table's
                // strings of b go at once.
                const unsigned n = r >> 8;
                if (n < longest[b]) {
                    const unsigned more = static_cast<unsigned>(std::min<size_t>(longest[b] - n, left));
                    current = runcode[b * runs + n + more];
                    left -= more;
                    continue;
                }
                add_string(b);
            } else if (const uint16_t longer = next[code * lzw_alphabet + b]; longer != 0) {
                current = longer;
            } else {
                add_string(b);
            }
            --left;
        }
    }
};

// The end of the run of equal bytes that starts at bytes[i].
inline size_t run_end(const uint8_t* bytes, size_t i, size_t count)
{
    const uint8_t b = bytes[i];
    size_t j = i + 1;
#ifdef __SSE2__
    const __m128i same = _mm_set1_epi8(static_cast<char>(b));
    for (; j + 16 <= count; j += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, same))) & 0xFFFF;
        if (differ != 0)
            return j + static_cast<size_t>(__builtin_ctz(differ));
    }
#endif
    while (j < count && bytes[j] == b)
        ++j;
    return j;
}

// Writes `value`, `width` bits, at bit `bit` of the stream (most
// significant bit first); a code of at most 12 bits lies within three bytes.
inline void set_bits(uint8_t* stream, size_t size, size_t bit, unsigned width, unsigned value)
{
    const size_t byte = bit >> 3;
    const unsigned shift = 24 - static_cast<unsigned>(bit & 7) - width;
    const uint32_t mask = max_code(width) << shift;
    for (size_t k = 0; k < 3 && byte + k < size; ++k) {
        const unsigned down = 16 - 8 * static_cast<unsigned>(k);
        const uint8_t m = static_cast<uint8_t>(mask >> down);
        stream[byte + k] = static_cast<uint8_t>((stream[byte + k] & ~m) | ((value << shift) >> down & m));
    }
}

} // namespace

LzwStrip make_lzw_strip(size_t stripbytes)
{
    LzwStrip lzw;
    lzw.next.reset(static_cast<uint16_t*>(std::calloc(size_t(lzw_codes) * lzw_alphabet, sizeof(uint16_t))));
    if (lzw.next == nullptr)
        fail("ERROR - mem malloc\n");
    lzw.filled = allocate_buffer<uint32_t>(lzw_codes);
    lzw.run = allocate_buffer<uint32_t>(lzw_codes);
    // n times a byte takes n (n + 1) / 2 bytes of the strip, from 1 to n.
    lzw.runs = static_cast<unsigned>(std::min<double>(lzw_codes, std::sqrt(2.0 * double(stripbytes)) + 2));
    lzw.runcode = allocate_buffer<uint16_t>(size_t(lzw_alphabet) * lzw.runs);
    for (unsigned b = 0; b < lzw_alphabet; ++b) {
        lzw.run[b] = 1u << 8 | b;
        lzw.runcode[b * lzw.runs + 1] = static_cast<uint16_t>(b);
    }
    // At most one code of 12 bits a byte, and the few clear codes.
    lzw.capacity = stripbytes + stripbytes / 2 + 64;
    lzw.out = allocate_buffer<uint8_t>(lzw.capacity);
    return lzw;
}

void start_lzw_strip(LzwStrip& lzw)
{
    lzw.current = -1;
    lzw.pending = 0;
    lzw.npending = 0;
    lzw.size = 0;
    make_room(lzw, 8);
    Coder coder(lzw);
    coder.clear();
    coder.put_code(clear_code);
    coder.store();
}

void add_lzw_bytes(LzwStrip& lzw, const uint8_t* bytes, size_t count)
{
    // At most a code of 12 bits for each byte, and a clear code for every
    // 3836 codes.
    make_room(lzw, count / 2 * 3 + count / 2048 + 16);
    Coder coder(lzw);
    size_t i = 0;
    if (coder.current < 0 && count > 0)
        coder.current = bytes[i++];
    while (i < count) {
        const size_t end = run_end(bytes, i, count);
        coder.add_run(bytes[i], end - i);
        i = end;
    }
    coder.store();
}

void finish_lzw_strip(LzwStrip& lzw)
{
    make_room(lzw, 16);
    Coder coder(lzw);
    if (coder.current >= 0) {
        coder.put_code(static_cast<unsigned>(coder.current));
        // The decoder adds a string on this code as on any other, and reads
        // the end code as wide as the next one would be.
        coder.count_code();
    }
    coder.put_code(end_code);
    while (coder.npending >= 8) {
        coder.npending -= 8;
        coder.out[coder.size++] = static_cast<uint8_t>(coder.pending >> coder.npending);
    }
    if (coder.npending > 0)
        coder.out[coder.size++] = static_cast<uint8_t>(coder.pending << (8 - coder.npending));
    coder.npending = 0;
    coder.current = -1;
    coder.store();
}

void renumber_lzw_bytes(uint8_t* stream, size_t size, const std::array<uint8_t, 256>& map)
{
    unsigned width = first_width;
    unsigned nextcode = first_string;
    // The stream's next bits, from the top of `window`: `held` of them, the
    // first being bit `bit` of the stream.
    uint64_t window = 0;
    unsigned held = 0;
    size_t read = 0;
    for (size_t bit = 0;;) {
        for (; held <= 56 && read < size; held += 8)
            window |= uint64_t(stream[read++]) << (56 - held);
        if (held < width)
            return;
        const unsigned code = static_cast<unsigned>(window >> (64 - width));
        window <<= width;
        held -= width;
        if (code == end_code)
            return;
        if (code < 256 && map[code] != code)
            set_bits(stream, size, bit, width, map[code]);
        bit += width;
        if (code == clear_code) {
            width = first_width;
            nextcode = first_string;
        } else if (++nextcode != full_table && nextcode > max_code(width)) {
            // As the encoder counted its codes.
            ++width;
        }
    }
}
