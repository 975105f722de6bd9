// Arbitrary rows, depths and stretches through the row encoder: the encoded
// row fits its buffer exactly sized, and decodes back to the stretched pixels;
// every scan this processor runs writes the portable scan's bytes and finds
// the same largest value, on the same row with its values unmasked too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kap/bsb_encoder.h"
#include "kap/bsb_scan.h"
#include "kap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t depth = static_cast<uint16_t>(1 + data[0] % 7);
    const uint16_t rownumber = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const uint8_t stretch = size > 3 ? data[3] : 0;
    const size_t first = 4;
    const uint32_t widthin = static_cast<uint32_t>(size > first ? std::min<size_t>(size - first, 65535) : 0);
    // Up to just under twice the width, as the stretch tolerance allows far less.
    uint32_t widthout = widthin + static_cast<uint32_t>((uint64_t(widthin) * stretch) / 256);
    if (widthout > 65535)
        widthout = 65535;

    std::vector<uint8_t> pixels(widthin);
    for (uint32_t i = 0; i < widthin; ++i)
        pixels[i] = static_cast<uint8_t>(data[first + i] & ((1u << depth) - 1));

    const size_t capacity = bsb_row_capacity(widthout);
    const std::unique_ptr<uint8_t[]> row(new uint8_t[capacity]);
    const size_t length = bsb_encode_row(pixels.data(), row.get(), depth, rownumber, widthin, widthout);
    if (length > capacity)
        std::abort();

    // Each scan against the portable one, on the masked pixels and on the
    // raw bytes (values beyond the depth are encoded as well, and reported
    // through the largest value).
    const std::vector<uint8_t> raw(data + first, data + first + widthin);
    const std::vector<uint8_t>* inputs[] = {&pixels, &raw};
    for (const std::vector<uint8_t>* input : inputs) {
        const size_t room = capacity - bsb_row_number_room;
        std::vector<uint8_t> portable(room);
        uint8_t portablelargest = 0;
        portable.resize(bsb_encode_runs_with(BsbScan::portable, input->data(), portable.data(), depth, widthin,
                                             widthout, &portablelargest));
        const uint8_t top = widthin == 0 ? 0 : *std::max_element(input->begin(), input->end());
        if (portablelargest != top) {
            std::fprintf(stderr, "portable scan: largest %u, the row's is %u\n", portablelargest, top);
            std::abort();
        }
        for (const BsbScan scan : {BsbScan::sse2, BsbScan::avx2}) {
            if (!bsb_scan_supported(scan))
                continue;
            std::vector<uint8_t> bytes(room);
            uint8_t largest = 0;
            bytes.resize(bsb_encode_runs_with(scan, input->data(), bytes.data(), depth, widthin, widthout, &largest));
            if (bytes != portable || largest != top) {
                std::fprintf(stderr, "scan %d differs from the portable one: depth %u, %u -> %u pixels\n",
                             int(scan), depth, widthin, widthout);
                std::abort();
            }
        }
    }

    // The same row in pieces, as tiles hold it, through each scan: the
    // portable scan's bytes again, whatever the bytes after each piece.
    {
        const uint32_t piecewidth = 1 + (rownumber % 300);
        const size_t room = capacity - bsb_row_number_room;
        std::vector<uint8_t> whole(room);
        whole.resize(bsb_encode_runs_with(BsbScan::portable, raw.data(), whole.data(), depth, widthin, widthout,
                                          nullptr));
        for (const BsbScan scan : {BsbScan::portable, BsbScan::sse2, BsbScan::avx2}) {
            if (!bsb_scan_supported(scan))
                continue;
            // The row starts in a room of just what one piece may need, and
            // moves to the room of a whole row when the take stops before
            // it: a byte written past the small room is a heap overflow.
            std::vector<uint8_t> bytes(room);
            std::vector<uint8_t> small(bsb_piece_bytes(piecewidth, widthout != widthin));
            BsbRowState state = bsb_row_begin(small.data(), depth, widthin, widthout);
            state.room = small.size();
            for (uint32_t x = 0; x < widthin; x += piecewidth) {
                const uint32_t width = std::min(piecewidth, widthin - x);
                std::vector<uint8_t> piece(size_t(width) + 64, static_cast<uint8_t>(~raw[x + width - 1]));
                std::copy_n(raw.begin() + x, width, piece.begin());
                if (bsb_rows_take_with(scan, &state, 1, piece.data(), 0, width) == 0) {
                    std::copy_n(small.begin(), state.n, bytes.begin());
                    state.dest = bytes.data();
                    state.room = SIZE_MAX;
                    bsb_rows_take_with(scan, &state, 1, piece.data(), 0, width);
                }
            }
            const bool moved = state.dest == bytes.data();
            const size_t written = bsb_row_end(state, nullptr);
            if (!moved)
                std::copy_n(small.begin(), written, bytes.begin());
            bytes.resize(written);
            if (bytes != whole) {
                std::fprintf(stderr, "scan %d in pieces of %u differs: depth %u, %u -> %u pixels\n", int(scan),
                             piecewidth, depth, widthin, widthout);
                std::abort();
            }
        }
    }

    const std::vector<uint8_t> bytes(row.get(), row.get() + length);
    unsigned decodedrow = 0;
    std::vector<uint8_t> decoded;
    if (!decode_kap_row(bytes, 0, depth, widthout, decodedrow, decoded) || decodedrow != rownumber ||
        decoded != expected_chart(pixels, widthin, widthin == 0 ? 0 : 1, widthout, widthin == 0 ? 0 : 1)) {
        std::fprintf(stderr, "row does not round-trip: depth %u, %u -> %u pixels\n", depth, widthin, widthout);
        std::abort();
    }
    return 0;
}
