/*
 * Checks the encoder of BSB chart rows, from single numbers up to whole rows fed in pieces. The
 * first tests fix exact bytes for row numbers, runs and short rows; the next decode encoded rows
 * with a separate reader and compare them with the stretched pixels. The last two take the
 * portable scan's output as the reference: every other scan the processor supports must write the
 * same bytes, whether a row comes whole or piece by piece through a kept row state. Many buffers
 * are filled with 0xEE beforehand, so that a byte left unwritten or written too far shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kap/bsb_encoder.h"
#include "kap/bsb_scan.h"
#include "kap_reader.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the bytes of one number alone: the buffer is written, then cut to the length
// bsb_put_number returns. Eight bytes are ample, as a 16-bit value in groups of seven bits takes
// three, plus one when the first byte holds none of it.
Bytes number(uint16_t value, uint8_t flags, uint16_t firstmax)
{
    Bytes out(8, 0xEE);
    out.resize(bsb_put_number(out.data(), value, flags, firstmax));
    return out;
}

// A run of `length` pixels of `value` at `depth`.
Bytes run(unsigned depth, unsigned value, uint16_t length)
{
    // The colour sits in the first byte above `shift` bits, which hold the start of the length.
    // For depth 3, value 2, length 17: shift is 4, the flags are 0x20 and firstmax is 15; the
    // stored 16 passes 15, so the bytes are 0xA0, 0x10.
    const unsigned shift = 7 - depth;
    // A run is stored as its length less one, so `length` must be at least 1: 0 would wrap round
    // to 65535.
    return number(static_cast<uint16_t>(length - 1), static_cast<uint8_t>(value << shift),
                  static_cast<uint16_t>((1u << shift) - 1));
}

TEST(BsbPutNumber, RowNumbers)
{
    // Seven bits go in each byte, highest first, with 0x80 on every byte but the last: 300 is 2 *
    // 128 + 44, hence 0x82, 0x2C. Row 0 takes two bytes, since a plain 0x00 is what ends a row.
    const std::pair<uint16_t, Bytes> cases[] = {
        {0, {0x80, 0x00}},         {1, {0x01}},       {127, {0x7F}},
        {128, {0x81, 0x00}},       {300, {0x82, 0x2C}}, {16384, {0x81, 0x80, 0x00}},
        {65535, {0x83, 0xFF, 0x7F}},
    };
    for (const auto& [row, bytes] : cases)
        EXPECT_EQ(number(row, 0, 127), bytes) << row;
}

TEST(BsbPutNumber, Runs)
{
    struct Case {
        unsigned depth, value;
        uint16_t length;
        Bytes bytes;
    };
    // The lengths straddle the point where a run outgrows its first byte. At depth 1, six bits
    // hold a length of 64 as 63, giving 0x7F, while 65 spills over into 0xC0, 0x40. At depth 7 no
    // length bits are left, so a length over 1 needs a second byte. One pixel of colour 0 becomes
    // 0x80, 0x00, so that it cannot be taken for the end of the row.
    const Case cases[] = {
        {3, 2, 1, {0x20}},          {3, 2, 16, {0x2F}},   {3, 2, 17, {0xA0, 0x10}},
        {3, 0, 1, {0x80, 0x00}},    {3, 0, 2, {0x01}},    {7, 5, 1, {0x05}},
        {7, 5, 2, {0x85, 0x01}},    {7, 0, 129, {0x80, 0x81, 0x00}},
        {1, 1, 64, {0x7F}},         {1, 1, 65, {0xC0, 0x40}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.depth, c.value, c.length), c.bytes) << c.depth << "/" << c.value << "/" << c.length;
}

// The room depends on the output width, as runs are written after the stretch. The input width is
// the size of `pixels`, so an empty vector is a row of width 0.
Bytes encode(const Bytes& pixels, uint16_t depth, uint16_t row, uint32_t widthout)
{
    Bytes out(bsb_row_capacity(widthout), 0xEE);
    out.resize(bsb_encode_row(pixels.data(), out.data(), depth, row, static_cast<uint32_t>(pixels.size()),
                              widthout));
    return out;
}

TEST(BsbEncodeRow, WholeRows)
{
    struct Case {
        Bytes pixels;
        uint16_t depth, row;
        uint32_t widthout;
        Bytes bytes;
    };
    // Each row is its number, its runs and a closing 0x00. The third and fourth cases show the
    // stretch: a run that ends at pixel 3 of 6 ends at 3.5 when the width is 7, and goes up to 4,
    // so its byte grows from 0x62 to 0x63 while the other runs keep theirs. The empty row still
    // has its number and its end.
    const Case cases[] = {
        {{1, 1, 2, 2}, 2, 5, 4, {0x05, 0x21, 0x41, 0x00}},
        {{0, 1}, 1, 0, 3, {0x80, 0x00, 0x01, 0x40, 0x00}},
        {{3, 3, 3, 1, 0, 0}, 2, 2, 6, {0x02, 0x62, 0x20, 0x01, 0x00}},
        {{3, 3, 3, 1, 0, 0}, 2, 2, 7, {0x02, 0x63, 0x20, 0x01, 0x00}},
        {{0, 1, 0, 1, 1, 1, 0}, 1, 200, 7, {0x81, 0x48, 0x80, 0x00, 0x40, 0x80, 0x00, 0x42, 0x80, 0x00, 0x00}},
        {{}, 3, 1, 0, {0x01, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode(c.pixels, c.depth, c.row, c.widthout), c.bytes);
}

// Rows decoded by the independent reader give back the stretched pixels, and
// never overrun the row capacity, for every depth and a range of row shapes.
TEST(BsbEncodeRow, RoundTripsThroughTheReader)
{
    const uint32_t widths[] = {1, 2, 7, 8, 9, 64, 65, 200, 1000};
    for (uint16_t depth = 1; depth <= 7; ++depth) {
        const unsigned limit = 1u << depth;
        for (uint32_t widthin : widths) {
            for (uint32_t widthout : {widthin, widthin + widthin / 20, widthin + widthin / 2}) {
                if (widthout >= 2 * widthin && widthin > 1)
                    continue;
                for (int shape = 0; shape < 4; ++shape) {
                    Bytes pixels(widthin);
                    for (uint32_t i = 0; i < widthin; ++i) {
                        switch (shape) {
                        case 0: pixels[i] = static_cast<uint8_t>(limit - 1); break;        // one colour
                        case 1: pixels[i] = static_cast<uint8_t>(i % limit); break;        // all differ
                        case 2: pixels[i] = static_cast<uint8_t>((i / 13) % limit); break; // short runs
                        // Without a stretch, each one-pixel run of colour 0 takes two bytes, 0x80,
                        // 0x00, which presses on the row's capacity.
                        case 3: pixels[i] = static_cast<uint8_t>(i % 2 ? 0 : limit - 1); break;
                        }
                    }
                    // From 1 * 31 + 1 = 32 to 1000 * 31 + 7 = 31007, so the row numbers take one,
                    // two or three bytes and stay within 16 bits.
                    const uint16_t rownumber = static_cast<uint16_t>(widthin * 31 + depth);
                    // The eight spare bytes let the ASSERT_LE below report a small overrun before
                    // it leaves the buffer.
                    Bytes file(bsb_row_capacity(widthout) + 8, 0xEE);
                    const size_t length = bsb_encode_row(pixels.data(), file.data(), depth, rownumber, widthin,
                                                         widthout);
                    ASSERT_LE(length, bsb_row_capacity(widthout));
                    file.resize(length);
                    unsigned decodedrow = 0;
                    Bytes decoded;
                    ASSERT_TRUE(decode_kap_row(file, 0, depth, widthout, decodedrow, decoded))
                        << "depth " << depth << " width " << widthin << "->" << widthout << " shape " << shape;
                    EXPECT_EQ(decodedrow, rownumber);
                    EXPECT_EQ(decoded, expected_chart(pixels, widthin, 1, widthout, 1));
                    if (shape == 0) {
                        EXPECT_EQ(length, number(rownumber, 0, 127).size() +
                                              run(depth, limit - 1, static_cast<uint16_t>(widthout)).size() + 1)
                            << "a row of one colour is a single run";
                    }
                }
            }
        }
    }
}

TEST(BsbEncodeRow, WidestRowsStretchExactly)
{
    // (2 * widthin + 1) * widthout passes 32 bits here.
    const uint32_t widthin = 62500;
    // The widest row a 16-bit width allows. 125001 * 65535 is 8191940535, so arithmetic cut to 32
    // bits would put run ends in the wrong columns; runs of three pixels give 20834 of them to
    // check.
    const uint32_t widthout = 65535;
    Bytes pixels(widthin);
    for (uint32_t i = 0; i < widthin; ++i)
        pixels[i] = static_cast<uint8_t>(i / 3 % 2);
    Bytes file(bsb_row_capacity(widthout));
    file.resize(bsb_encode_row(pixels.data(), file.data(), 1, 0, widthin, widthout));
    unsigned row = 0;
    Bytes decoded;
    ASSERT_TRUE(decode_kap_row(file, 0, 1, widthout, row, decoded));
    EXPECT_EQ(decoded, expected_chart(pixels, widthin, 1, widthout, 1));
}

// Every scan this processor runs writes the portable scan's bytes and finds
// the same largest value, on rows whose run ends fall everywhere in and
// around the 64- and 8-pixel blocks, at every depth, with and without a
// stretch, and with values beyond the depth (which the caller refuses after
// the fact, but which are encoded all the same).
TEST(BsbEncodeRuns, EveryScanWritesThePortableBytes)
{
    // The portable scan is not listed, as it is what the others are compared with.
    const BsbScan scans[] = {BsbScan::sse2, BsbScan::avx2};
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 random(13);
    const uint32_t widths[] = {0, 1, 2, 8, 9, 63, 64, 65, 66, 127, 128, 129, 130, 200, 1000, 9000};
    int compared = 0;
    for (uint16_t depth = 1; depth <= 7; ++depth) {
        for (uint32_t widthin : widths) {
            for (uint32_t widthout : {widthin, widthin + widthin / 25, widthin + widthin / 2}) {
                for (int shape = 0; shape < 6; ++shape) {
                    Bytes pixels(widthin);
                    const unsigned limit = shape == 5 ? 256 : 1u << depth; // 5: beyond the depth
                    // Kept from pixel to pixel: shapes 3 to 5 hold their colour until a draw
                    // succeeds, about every 40, 3 and 5 pixels, and that is what makes their runs.
                    unsigned v = 0;
                    for (uint32_t i = 0; i < widthin; ++i) {
                        switch (shape) {
                        case 0: v = limit - 1; break;                                            // one colour
                        case 1: v = i % limit; break;                                            // all differ
                        case 2: v = (i / 13) % limit; break;                                     // short runs
                        case 3: if (random() % 40 == 0) v = random() % limit; break;             // long runs
                        case 4: if (random() % 3 == 0) v = random() % limit; break;              // mixed
                        case 5: if (random() % 5 == 0) v = random() % limit; break;
                        }
                        pixels[i] = static_cast<uint8_t>(v);
                    }
                    // Flipping the lowest bit gives a different value, and one still below
                    // `limit`, which is even, so a run surely ends between pixels 63 and 64.
                    if (widthin > 70)
                        pixels[64] = static_cast<uint8_t>(pixels[63] ^ 1); // an end at a block's last pair
                    // bsb_encode_runs_with writes no row number, so the room for one is taken off.
                    const size_t capacity = bsb_row_capacity(widthout) - bsb_row_number_room;
                    Bytes portable(capacity, 0xEE);
                    uint8_t portablelargest = 0xEE;
                    portable.resize(bsb_encode_runs_with(BsbScan::portable, pixels.data(), portable.data(), depth,
                                                         widthin, widthout, &portablelargest));
                    // An empty row has 0 as its largest value and 0xFF as its smallest, the
                    // neutral starts of a maximum and a minimum over bytes. They must still be
                    // stored, or the 0xEE set before the call would remain.
                    const uint8_t top = widthin == 0 ? 0 : *std::max_element(pixels.begin(), pixels.end());
                    const uint8_t bottom = widthin == 0 ? 0xFF : *std::min_element(pixels.begin(), pixels.end());
                    ASSERT_EQ(portablelargest, top);
                    for (BsbScan scan : scans) {
                        // A scan the processor lacks cannot be run at all, so it is passed over
                        // and not counted in `compared`.
                        if (!bsb_scan_supported(scan))
                            continue;
                        Bytes bytes(capacity, 0xEE);
                        uint8_t largest = 0xEE;
                        uint8_t smallest = 0xEE;
                        bytes.resize(bsb_encode_runs_with(scan, pixels.data(), bytes.data(), depth, widthin,
                                                          widthout, &largest, &smallest));
                        ASSERT_EQ(bytes, portable) << "scan " << int(scan) << " depth " << depth << " width "
                                                   << widthin << "->" << widthout << " shape " << shape;
                        ASSERT_EQ(largest, top);
                        ASSERT_EQ(smallest, bottom);
                        ++compared;
                    }
                    // The whole row is its number, then the same runs.
                    Bytes row(bsb_row_capacity(widthout), 0xEE);
                    uint8_t rowlargest = 0xEE;
                    row.resize(bsb_encode_row(pixels.data(), row.data(), depth, 300, widthin, widthout, &rowlargest));
                    // The runs already end with the closing 0x00, so nothing is added after them.
                    Bytes expected = number(300, 0, 127);
                    expected.insert(expected.end(), portable.begin(), portable.end());
                    ASSERT_EQ(row, expected);
                    EXPECT_EQ(rowlargest, top);
                }
            }
        }
    }
    // SSE2 is part of every x86-64 processor.
#if defined(__x86_64__)
    EXPECT_TRUE(bsb_scan_supported(BsbScan::sse2));
    // Without this the test could pass having compared no scan.
    EXPECT_GT(compared, 0);
#endif
    EXPECT_TRUE(bsb_scan_supported(bsb_scan_chosen()));
}

TEST(BsbRowsTake, RowsInPiecesWriteTheWholeRowsBytes)
{
    // Rows laid out as a tiled image's are: `count` rows of a piece, one after
    // another, piece after piece, with bytes beyond each piece (the next row,
    // then spare bytes) that must not count. Rows start with little room and
    // are given more when the take stops before them.
    const BsbScan scans[] = {BsbScan::portable, BsbScan::sse2, BsbScan::avx2};
    std::mt19937 random(29);
    const uint32_t count = 5;
    for (uint32_t widthin : {1u, 63u, 64u, 65u, 130u, 256u, 700u}) {
        for (uint32_t piecewidth : {16u, 64u, 65u, 80u, 256u}) {
            for (uint32_t widthout : {widthin, widthin + widthin / 20}) {
                std::vector<Bytes> rows(count, Bytes(widthin));
                // Row 0 draws a colour at the start of each piece, rows 1 to 4 about every 9, 18,
                // 27 and 36 pixels.
                for (uint32_t r = 0; r < count; ++r) {
                    uint8_t v = 0;
                    for (uint32_t i = 0; i < widthin; ++i) {
                        // Runs that end at and across the pieces' edges.
                        if (r == 0 ? i % piecewidth == 0 : random() % (r * 9) == 0)
                            v = static_cast<uint8_t>(random() % 16);
                        rows[r][i] = v;
                    }
                }
                for (BsbScan scan : scans) {
                    if (!bsb_scan_supported(scan))
                        continue;
                    const size_t capacity = bsb_row_capacity(widthout) - bsb_row_number_room;
                    std::vector<Bytes> out(count, Bytes(capacity, 0xEE));
                    // Each row starts in a small room of its own (room for a
                    // piece or two, then bytes that must stay untouched) and
                    // moves to `out` when the take stops before it.
                    const size_t pieceroom = bsb_piece_bytes(piecewidth, widthout != widthin);
                    std::vector<Bytes> small(count);
                    std::vector<BsbRowState> states(count);
                    for (uint32_t r = 0; r < count; ++r) {
                        // Row 0 has room for exactly one piece and row 4 for about two and a
                        // third, so rows run short at different pieces and a take can stop part of
                        // the way down. Sixty-four guard bytes follow the room.
                        const size_t room = pieceroom + r * (pieceroom / 3);
                        small[r].assign(room + 64, 0xEE);
                        // bsb_row_begin is not told the room, so it is set by hand before the
                        // first take.
                        states[r] = bsb_row_begin(small[r].data(), 4, widthin, widthout);
                        states[r].room = room;
                    }
                    for (uint32_t x = 0; x < widthin; x += piecewidth) {
                        // The last piece may be narrower: width 130 in pieces of 64 gives 64, 64
                        // and 2. The other 62 bytes of each row in the tile stay 0xFF and would
                        // raise the largest value if they were read as pixels.
                        const uint32_t width = std::min(piecewidth, widthin - x);
                        Bytes tile(size_t(count) * piecewidth + 64, 0xFF); // 0xFF: not a value of these rows
                        for (uint32_t r = 0; r < count; ++r)
                            std::copy_n(rows[r].begin() + x, width, tile.begin() + size_t(r) * piecewidth);
                        uint32_t r = 0;
                        // The take returns how many rows it finished, so r moves to the first row
                        // that lacked room and the same piece resumes there. The rows before it
                        // already hold this piece and must not be given it twice.
                        while ((r += bsb_rows_take_with(scan, states.data() + r, count - r,
                                                        tile.data() + size_t(r) * piecewidth, piecewidth, width)) <
                               count) {
                            // A stop is right only when less than one piece's room is left. This
                            // also keeps the loop from going round for ever: a row already moved,
                            // with room SIZE_MAX, would fail here if it stopped again.
                            ASSERT_LT(states[r].room - states[r].n, pieceroom);
                            // The n bytes written so far move along and the rest of the state is
                            // kept, so the row goes on where it stopped.
                            std::copy_n(small[r].begin(), states[r].n, out[r].begin());
                            states[r].dest = out[r].data();
                            states[r].room = SIZE_MAX;
                        }
                    }
                    for (uint32_t r = 0; r < count; ++r) {
                        uint8_t largest = 0xEE;
                        uint8_t smallest = 0xEE;
                        // Tells which buffer holds the finished row; one that never ran short is
                        // still in `small`.
                        const bool moved = states[r].dest == out[r].data();
                        const size_t length = bsb_row_end(states[r], &largest, &smallest);
                        // The std::min keeps the copy inside `small` even if the returned length
                        // is too large.
                        if (!moved)
                            out[r].assign(small[r].begin(), small[r].begin() + std::min(length, small[r].size()));
                        out[r].resize(length);
                        const size_t room = small[r].size() - 64;
                        // Checked after bsb_row_end, so that its writes count as well as those of
                        // the takes.
                        EXPECT_EQ(Bytes(small[r].begin() + room, small[r].end()), Bytes(64, 0xEE))
                            << "row " << r << " wrote past its room";
                        Bytes whole(capacity, 0xEE);
                        whole.resize(bsb_encode_runs_with(BsbScan::portable, rows[r].data(), whole.data(), 4, widthin,
                                                          widthout, nullptr));
                        ASSERT_EQ(out[r], whole) << "scan " << int(scan) << " width " << widthin << "->" << widthout
                                                 << " pieces of " << piecewidth << " row " << r;
                        EXPECT_EQ(largest, *std::max_element(rows[r].begin(), rows[r].end()));
                        EXPECT_EQ(smallest, *std::min_element(rows[r].begin(), rows[r].end()));
                    }
                }
            }
        }
    }
}

} // namespace
