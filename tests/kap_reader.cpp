/*
 * Decodes a chart file into header lines, palettes, row index and pixels, and works out the image
 * a chart should show. decode_kap reads the header and the depth byte from the front, takes the
 * row index from the end of the file, and passes its offsets to decode_kap_row one by one. It
 * stops at the first thing that does not fit and puts a message in error, so the other fields may
 * then be partly filled. expected_chart is separate and uses none of the decoded state.
 */
#include "kap_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Continues a number whose first byte the caller has already taken, so at must be at least 1. The
// caller passes that byte's value bits in first, since they differ between row numbers and runs.
// The top bit of a byte means another follows: 0x81 0x48 with first = 1 gives 1 * 128 + 72 = 200.
bool read_varint(const std::vector<uint8_t>& file, size_t& at, unsigned first, unsigned& value)
{
    value = first;
    uint8_t b = file[at - 1];
    while (b & 0x80) {
        if (at >= file.size())
            return false;
        b = file[at++];
        value = (value << 7) | (b & 0x7F);
    }
    return true;
}

// Reads a palette line "KEY/n,r,g,b" into its palette; false when it is not
// the palette's next entry or a component is out of range.
bool read_palette_line(const std::string& line, std::vector<std::array<uint8_t, 3>>& palette)
{
    unsigned n = 0;
    unsigned rgb[3] = {};
    char end = 0;
    // The trailing %c matches only when text follows the last number, which makes the result 5 and
    // rejects the line. Comparing n with the palette's size rejects gaps and repeats alike.
    if (std::sscanf(line.c_str() + 4, "%u,%u,%u,%u%c", &n, &rgb[0], &rgb[1], &rgb[2], &end) != 4 ||
        n != palette.size() || rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255)
        return false;
    palette.push_back({uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])});
    return true;
}

} // namespace

bool decode_kap_row(const std::vector<uint8_t>& file, size_t at, unsigned depth, unsigned width,
                    unsigned& rownumber, std::vector<uint8_t>& out)
{
    if (at >= file.size())
        return false;
    uint8_t b = file[at++];
    if (!read_varint(file, at, b & 0x7F, rownumber))
        return false;
    // A run's first byte holds the pixel in depth bits below the top bit and the start of the
    // count in the rest. At depth 3 the shift is 4 and the mask 15, so 0x25 is pixel 2 with count
    // 5, six pixels in all.
    const unsigned shift = 7 - depth;
    const unsigned mask = (1u << shift) - 1;
    out.clear();
    while (true) {
        if (at >= file.size())
            return false;
        b = file[at++];
        // A zero byte ends the row wherever a run could start, and the row must then be exactly
        // width pixels long.
        if (b == 0)
            return out.size() == width;
        const uint8_t pixel = static_cast<uint8_t>((b & 0x7F) >> shift);
        unsigned count = 0;
        if (!read_varint(file, at, b & mask, count))
            return false;
        // Checked before inserting, so a huge count in a damaged file cannot make the row grow
        // past width.
        if (out.size() + count + 1 > width)
            return false;
        out.insert(out.end(), count + 1, pixel);
    }
}

DecodedKap decode_kap(const std::vector<uint8_t>& file)
{
    DecodedKap kap;
    size_t end = 0;
    // Comparing end + 1 with the size, not end with size - 1, keeps an empty file from wrapping
    // round.
    while (end + 1 < file.size() && !(file[end] == 0x1A && file[end + 1] == 0x00))
        ++end;
    if (end + 1 >= file.size()) {
        kap.error = "no header terminator";
        return kap;
    }
    const std::string header(file.begin(), file.begin() + static_cast<long>(end));
    size_t start = 0;
    while (start < header.size()) {
        const size_t crlf = header.find("\r\n", start);
        if (crlf == std::string::npos) {
            kap.error = "header line without CR LF";
            return kap;
        }
        kap.lines.push_back(header.substr(start, crlf - start));
        start = crlf + 2;
    }
    for (const std::string& line : kap.lines) {
        const size_t ra = line.find("RA=");
        if (ra != std::string::npos)
            std::sscanf(line.c_str() + ra, "RA=%u,%u", &kap.width, &kap.height);
        unsigned ifm = 0;
        if (std::sscanf(line.c_str(), "IFM/%u", &ifm) == 1)
            kap.depth = ifm;
        const std::string key = line.substr(0, 4);
        std::vector<std::array<uint8_t, 3>>* palette = key == "RGB/" ? &kap.day
                                                       : key == "DSK/" ? &kap.dusk
                                                       : key == "NGT/" ? &kap.night
                                                                       : nullptr;
        if (palette != nullptr && !read_palette_line(line, *palette)) {
            kap.error = "palette line out of order: " + line;
            return kap;
        }
    }
    size_t at = end + 2;
    // This check comes before any row is decoded because decode_kap_row shifts by 7 - depth, which
    // needs a depth from 1 to 7.
    if (at >= file.size() || file[at] != kap.depth || kap.depth < 1 || kap.depth > 7) {
        kap.error = "depth byte does not match IFM";
        return kap;
    }
    const size_t indexbytes = 4 * (size_t(kap.height) + 1);
    // Also keeps the subtraction for indexat from wrapping.
    if (file.size() < at + 1 + indexbytes) {
        kap.error = "file too short for its row index";
        return kap;
    }
    const size_t indexat = file.size() - indexbytes;
    for (size_t k = 0; k <= kap.height; ++k) {
        const uint8_t* p = file.data() + indexat + 4 * k;
        // Entries are four bytes, most significant first.
        kap.index.push_back(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    // The entry after the last row's holds the offset of the index itself, which ties the height
    // in the header to the file's real length.
    if (kap.index[kap.height] != indexat) {
        kap.error = "last index entry does not point at the index";
        return kap;
    }
    if (kap.height > 0 && kap.index[0] != at + 1) {
        kap.error = "first row does not follow the depth byte";
        return kap;
    }
    std::vector<uint8_t> row;
    for (unsigned k = 0; k < kap.height; ++k) {
        unsigned number = 0;
        // Rows must carry their own number, counted from 0, so an index entry leading to another
        // row is caught.
        if (!decode_kap_row(file, kap.index[k], kap.depth, kap.width, number, row) || number != k) {
            kap.error = "row " + std::to_string(k) + " is malformed";
            return kap;
        }
        kap.pixels.insert(kap.pixels.end(), row.begin(), row.end());
    }
    return kap;
}

std::vector<uint8_t> expected_chart(const std::vector<uint8_t>& pixels, uint32_t widthin, uint32_t heightin,
                                    uint32_t widthout, uint32_t heightout)
{
    // Input pixel i (counting from 0) ends in the output row where the middle
    // of pixel i + 1 falls: floor((2(i + 1) + 1) * widthout / (2 * widthin)),
    // and the last one at widthout.
    std::vector<uint32_t> column(widthout);
    uint32_t x = 0;
    // x carries on from one input pixel to the next, so each column is set once. From 4 pixels to
    // 6 the ends are 2, 3, 5 and 6, giving 0 0 1 2 2 3; from 4 to 2 they are 0, 1, 1 and 2, so
    // only pixels 1 and 3 show.
    for (uint32_t i = 0; i < widthin; ++i) {
        uint64_t end = ((2 * uint64_t(i + 1) + 1) * widthout) / (2 * uint64_t(widthin));
        if (i + 1 == widthin || end > widthout)
            end = widthout;
        for (; x < end; ++x)
            column[x] = i;
    }
    std::vector<uint8_t> chart(size_t(widthout) * heightout);
    for (uint32_t j = 0; j < heightout; ++j) {
        const auto src = static_cast<uint32_t>(std::floor(double(heightin) * j / heightout + 0.5));
        for (uint32_t c = 0; c < widthout; ++c)
            chart[size_t(j) * widthout + c] = pixels[size_t(src) * widthin + column[c]];
    }
    return chart;
}
