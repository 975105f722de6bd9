// TIFF's LZW compression for the output's strips, written here rather than
// left to libtiff's codec: that one hashes every byte, and was the largest
// single cost of a run. The images written are mostly long runs of one entry;
// here a run costs a few steps for each code it yields, whatever its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Bytes given to the encoder are below this. The output's entries are 0 to
// 127, but as they are met in an image without black they run from 2 to 128,
// and are renumbered one lower once the strip is written.
constexpr unsigned lzw_alphabet = 129;
constexpr unsigned lzw_codes = 4096; // 12-bit codes

struct LzwStrip {
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    // The string table: the code of string `code` followed by byte `b` at
    // code * lzw_alphabet + b; 0 when it has none yet. Zeroed by calloc, so
    // that only the pages of the codes a strip reaches take memory.
    std::unique_ptr<uint16_t[], Free> next;
    std::unique_ptr<uint32_t[]> filled; // the places of `next` set since the table was cleared
    unsigned nfilled = 0;
    // Strings of one byte repeated: run[code] is n << 8 | byte when `code`
    // stands for `byte` n times, otherwise 0; runcode[byte * runs + n] is
    // the code for `byte` n times, and longest[byte] the longest of them in
    // the table (every shorter one is there too). A strip of k bytes holds
    // such strings up to about sqrt(2 k) long: `runs` is that bound, and
    // longer ones are not kept as runs.
    std::unique_ptr<uint32_t[]> run;
    std::unique_ptr<uint16_t[]> runcode;
    unsigned runs = 0;
    std::array<uint16_t, lzw_alphabet> longest{};
    int current = -1;        // code of the string matched so far; -1 before the first byte
    unsigned nextcode = 0;   // the code the next string gets
    unsigned width = 9;      // bits of the next code written
    uint64_t pending = 0;    // bits not yet in `out`, the last `npending` of them
    unsigned npending = 0;
    std::unique_ptr<uint8_t[]> out; // the strip so far
    size_t size = 0;
    size_t capacity = 0;
};

// An encoder for strips of up to `stripbytes` bytes.
LzwStrip make_lzw_strip(size_t stripbytes);

// Starts a strip: a clear code, the table emptied.
void start_lzw_strip(LzwStrip& lzw);

// Compresses `count` more bytes of the strip, each below lzw_alphabet.
void add_lzw_bytes(LzwStrip& lzw, const uint8_t* bytes, size_t count);

// Ends the strip; its bytes are lzw.out[0, lzw.size).
void finish_lzw_strip(LzwStrip& lzw);

// Replaces every byte value v of the strip's data by map[v], in its LZW
// stream of `size` bytes as written here (bytes below lzw_alphabet, map a
// one-to-one renumbering of those in use). The strings of the table keep
// their codes under any such renumbering, so only the codes of single bytes
// change, and with them nothing of the stream's length.
void renumber_lzw_bytes(uint8_t* stream, size_t size, const std::array<uint8_t, 256>& map);
