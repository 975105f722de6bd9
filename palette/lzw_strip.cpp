#include "palette/lzw_strip.h"

#include <algorithm>
#include <cstring>

#include "driver/report.h"

namespace {

// TIFF's LZW (the TIFF 6.0 specification, section 13): codes of 9 to 12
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

inline void put_code(LzwStrip& lzw, unsigned code)
{
    lzw.pending = lzw.pending << lzw.width | code;
    lzw.npending += lzw.width;
    if (lzw.npending >= 32) {
        if (lzw.size + 4 > lzw.capacity)
            make_room(lzw, 4);
        lzw.npending -= 32;
        const uint32_t word = static_cast<uint32_t>(lzw.pending >> lzw.npending);
        uint8_t* at = lzw.out.get() + lzw.size;
        at[0] = static_cast<uint8_t>(word >> 24);
        at[1] = static_cast<uint8_t>(word >> 16);
        at[2] = static_cast<uint8_t>(word >> 8);
        at[3] = static_cast<uint8_t>(word);
        lzw.size += 4;
    }
}

void clear_table(LzwStrip& lzw)
{
    for (unsigned k = 0; k < lzw.nfilled; ++k)
        lzw.next[lzw.filled[k]] = 0;
    lzw.nfilled = 0;
    lzw.longest.fill(1);
    lzw.nextcode = first_string;
    lzw.width = first_width;
}

// After a code is written: the table grows by one string, and is cleared
// when full. The decoder learns each string one code later, and so widens
// its codes at the same places.
inline void count_code(LzwStrip& lzw)
{
    if (++lzw.nextcode == full_table) {
        put_code(lzw, clear_code);
        clear_table(lzw);
    } else if (lzw.nextcode > max_code(lzw.width)) {
        ++lzw.width;
    }
}

// The string matched so far followed by `b` is not in the table: its code
// goes out, the longer string comes in, and matching starts again at `b`.
inline void add_string(LzwStrip& lzw, uint8_t b)
{
    const unsigned current = static_cast<unsigned>(lzw.current);
    put_code(lzw, current);
    const uint32_t at = current * lzw_alphabet + b;
    const unsigned code = lzw.nextcode;
    lzw.next[at] = static_cast<uint16_t>(code);
    lzw.filled[lzw.nfilled++] = at;
    const uint32_t run = lzw.run[current];
    if ((run & 0xFF) == b && run > 0xFF) {
        const unsigned n = (run >> 8) + 1;
        lzw.run[code] = n << 8 | b;
        lzw.runcode[b * lzw_codes + n] = static_cast<uint16_t>(code);
        lzw.longest[b] = static_cast<uint16_t>(n);
    } else {
        lzw.run[code] = 0;
    }
    lzw.current = b;
    count_code(lzw);
}

// The end of the run of equal bytes that starts at bytes[i].
inline size_t run_end(const uint8_t* bytes, size_t i, size_t count)
{
    const uint8_t b = bytes[i];
    const uint64_t same = 0x0101010101010101ull * b;
    size_t j = i + 1;
    for (; j + 8 <= count; j += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + j, 8);
        const uint64_t differ = word ^ same;
        if (differ != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return j + static_cast<size_t>(__builtin_ctzll(differ) >> 3);
#else
            return j + static_cast<size_t>(__builtin_clzll(differ) >> 3);
#endif
        }
    }
    while (j < count && bytes[j] == b)
        ++j;
    return j;
}

// Places of a code in a stream: at most 12 bits, so within three bytes.
inline unsigned get_bits(const uint8_t* stream, size_t size, size_t bit, unsigned width)
{
    const size_t byte = bit >> 3;
    uint32_t window = 0;
    for (size_t k = 0; k < 3; ++k)
        window = window << 8 | (byte + k < size ? stream[byte + k] : 0u);
    return window >> (24 - (bit & 7) - width) & max_code(width);
}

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
    lzw.next = allocate_buffer<uint16_t>(size_t(lzw_codes) * lzw_alphabet);
    lzw.filled = allocate_buffer<uint32_t>(lzw_codes);
    lzw.run = allocate_buffer<uint32_t>(lzw_codes);
    lzw.runcode = allocate_buffer<uint16_t>(size_t(lzw_alphabet) * lzw_codes);
    for (unsigned b = 0; b < lzw_alphabet; ++b) {
        lzw.run[b] = 1u << 8 | b;
        lzw.runcode[b * lzw_codes + 1] = static_cast<uint16_t>(b);
    }
    // At most one code of 12 bits a byte, and the few clear codes.
    lzw.capacity = stripbytes + stripbytes / 2 + 64;
    lzw.out = allocate_buffer<uint8_t>(lzw.capacity);
    return lzw;
}

void start_lzw_strip(LzwStrip& lzw)
{
    clear_table(lzw);
    lzw.current = -1;
    lzw.pending = 0;
    lzw.npending = 0;
    lzw.size = 0;
    put_code(lzw, clear_code);
}

void add_lzw_bytes(LzwStrip& lzw, const uint8_t* bytes, size_t count)
{
    size_t i = 0;
    if (lzw.current < 0 && count > 0)
        lzw.current = bytes[i++];
    while (i < count) {
        const uint8_t b = bytes[i];
        const size_t end = run_end(bytes, i, count);
        size_t left = end - i;
        i = end;
        while (left > 0) {
            const unsigned current = static_cast<unsigned>(lzw.current);
            const uint32_t run = lzw.run[current];
            if ((run & 0xFF) == b && run > 0xFF) {
                // The string so far is b repeated: as far as the table's
                // strings of b go at once.
                const unsigned n = run >> 8;
                const unsigned longest = lzw.longest[b];
                if (n < longest) {
                    const unsigned more = static_cast<unsigned>(std::min<size_t>(longest - n, left));
                    lzw.current = lzw.runcode[b * lzw_codes + n + more];
                    left -= more;
                    continue;
                }
                add_string(lzw, b);
            } else if (const uint16_t code = lzw.next[current * lzw_alphabet + b]; code != 0) {
                lzw.current = code;
            } else {
                add_string(lzw, b);
            }
            --left;
        }
    }
}

void finish_lzw_strip(LzwStrip& lzw)
{
    if (lzw.current >= 0) {
        put_code(lzw, static_cast<unsigned>(lzw.current));
        // The decoder adds a string on this code as on any other, and reads
        // the end code as wide as the next one would be.
        if (++lzw.nextcode == full_table) {
            put_code(lzw, clear_code);
            lzw.width = first_width;
        } else if (lzw.nextcode > max_code(lzw.width)) {
            ++lzw.width;
        }
    }
    put_code(lzw, end_code);
    make_room(lzw, 8);
    while (lzw.npending >= 8) {
        lzw.npending -= 8;
        lzw.out[lzw.size++] = static_cast<uint8_t>(lzw.pending >> lzw.npending);
    }
    if (lzw.npending > 0)
        lzw.out[lzw.size++] = static_cast<uint8_t>(lzw.pending << (8 - lzw.npending));
    lzw.npending = 0;
    lzw.current = -1;
}

void renumber_lzw_bytes(uint8_t* stream, size_t size, const std::array<uint8_t, 256>& map)
{
    unsigned width = first_width;
    unsigned nextcode = first_string;
    for (size_t bit = 0; bit + width <= size * 8;) {
        const unsigned used = width;
        const unsigned code = get_bits(stream, size, bit, width);
        if (code == end_code)
            return;
        if (code == clear_code) {
            width = first_width;
            nextcode = first_string;
        } else {
            if (code < 256)
                set_bits(stream, size, bit, width, map[code]);
            // As the encoder counted its codes.
            if (++nextcode != full_table && nextcode > max_code(width))
                ++width;
        }
        bit += used;
    }
}
