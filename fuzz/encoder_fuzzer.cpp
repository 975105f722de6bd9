// Arbitrary rows, depths and stretches through the row encoder: the encoded
// row fits its buffer exactly sized, and decodes back to the stretched pixels.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kap/bsb_encoder.h"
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
