#include "palette/colour_table.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

#include "driver/report.h"

namespace {

// libimagequant's default gamma, given wherever it asks for one.
constexpr double liq_gamma = 0.45455;
constexpr uint32_t occupied = 1u << 24;
constexpr uint32_t not_found = ~0u;

// The colour of an RGBA pixel as 0xBBGGRR.
inline uint32_t colour_at(const uint8_t* pixel)
{
    return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

inline liq_color liq_colour(uint32_t c)
{
    return {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c >> 16),
            255};
}

inline uint32_t slot_of(uint32_t colour)
{
    return (colour * 2654435761u) >> 13 & (ColourCounts::slots - 1);
}

// The place of `colour` in `seen`; not_found when it is not there.
inline uint32_t find(const ColourCounts& seen, uint32_t colour)
{
    for (uint32_t slot = slot_of(colour);; slot = (slot + 1) & (ColourCounts::slots - 1)) {
        if (seen.key[slot] == (colour | occupied))
            return seen.index[slot];
        if (seen.key[slot] == 0)
            return not_found;
    }
}

// The same, adding it when new; not_found when the table is full.
inline uint32_t find_or_add(ColourCounts& seen, uint32_t colour)
{
    for (uint32_t slot = slot_of(colour);; slot = (slot + 1) & (ColourCounts::slots - 1)) {
        if (seen.key[slot] == (colour | occupied))
            return seen.index[slot];
        if (seen.key[slot] == 0) {
            if (seen.count == ColourCounts::capacity)
                return not_found;
            seen.key[slot] = colour | occupied;
            seen.index[slot] = seen.count;
            seen.colours[seen.count] = colour;
            return seen.count++;
        }
    }
}

// The end of the run of pixels of one colour, `colour`, that starts at
// pixel i of `pixels`.
inline size_t run_end(const uint8_t* rgba, uint32_t colour, size_t i, size_t pixels)
{
    size_t j = i + 1;
#ifdef __SSE2__
    // Eight pixels a step, their colours without alpha.
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i same = _mm_set1_epi32(static_cast<int>(colour));
    for (; j + 8 <= pixels; j += 8) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * j)), rgb);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * j + 16)), rgb);
        const unsigned equal = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, same)))) |
                               static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, same)))) << 4;
        if (equal != 0xFF)
            return j + static_cast<size_t>(__builtin_ctz(~equal));
    }
#endif
    while (j < pixels && colour_at(rgba + 4 * j) == colour)
        ++j;
    return j;
}

// Counts the colours of `pixels` pixels into plan.seen, a run of one colour
// at a time. With `entries`, and while the colours are few enough, each new
// colour gets its entry and the pixels' entries are written. False when
// there are too many colours to count.
bool count_colours(ColourPlan& plan, const uint8_t* rgba, size_t pixels, uint8_t* entries)
{
    ColourCounts& seen = plan.seen;
    for (size_t i = 0; i < pixels;) {
        const uint32_t colour = colour_at(rgba + 4 * i);
        const size_t end = run_end(rgba, colour, i, pixels);
        const unsigned known = seen.count;
        const uint32_t index = find_or_add(seen, colour);
        if (index == not_found)
            return false;
        seen.pixels[index] += static_cast<uint32_t>(end - i);
        if (plan.record != nullptr)
            record_run(*plan.record, index, end - i);
        if (entries != nullptr && plan.asmet) {
            if (seen.count != known) {
                if (seen.count > plan.limit)
                    plan.asmet = false;
                else
                    seen.entry[index] = static_cast<uint8_t>(colour == 0 ? 1 : plan.nextentry++);
            }
            if (plan.asmet)
                std::memset(entries + i, seen.entry[index], end - i);
        }
        i = end;
    }
    return true;
}

[[noreturn]] void fail_quantising(const std::string& name, liq_error error)
{
    fail(format_text("ERROR - %s: colour reduction failed (libimagequant error %d)\n", name.c_str(),
                     static_cast<int>(error)));
}

void check(liq_error error, const std::string& name)
{
    if (error != LIQ_OK)
        fail_quantising(name, error);
}

liq_image* make_liq_image(const ColourPlan& plan, const void* rgba, uint32_t width, uint32_t rows,
                          const std::string& name)
{
    liq_image* image = liq_image_create_rgba(plan.attr, rgba, static_cast<int>(width), static_cast<int>(rows), 0);
    if (image == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
    return image;
}

void start_histogram(ColourPlan& plan, const std::string& name)
{
    plan.attr = liq_attr_create();
    if (plan.attr == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
    check(liq_set_max_colors(plan.attr, static_cast<int>(plan.limit)), name);
    plan.histogram = liq_histogram_create(plan.attr);
    if (plan.histogram == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
}

// Too many colours to count (a photograph): the image goes to
// libimagequant's histogram band by band, from the first row again.
void give_up_counting(ColourPlan& plan, const std::string& name)
{
    plan.counted = false;
    plan.asmet = false;
    start_histogram(plan, name);
}

// Colours and their counts into libimagequant's histogram.
void add_counted_colours(ColourPlan& plan, const uint32_t* colours, const uint32_t* pixels, size_t count,
                         const std::string& name)
{
    std::vector<liq_histogram_entry> known;
    known.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (pixels[i] > 0)
            known.push_back({liq_colour(colours[i]), pixels[i]});
    }
    if (!known.empty())
        check(liq_histogram_add_colors(plan.histogram, plan.attr, known.data(), static_cast<int>(known.size()),
                                       liq_gamma),
              name);
}

void set_entry(ColourPlan& plan, unsigned entry, uint32_t colour)
{
    plan.red[entry] = static_cast<uint8_t>(colour);
    plan.green[entry] = static_cast<uint8_t>(colour >> 8);
    plan.blue[entry] = static_cast<uint8_t>(colour >> 16);
}

// Every counted colour remapped once by libimagequant, as the pixels of an
// image of its own: the palette index that holds for every pixel of that
// colour.
std::vector<uint8_t> remap_counted_colours(ColourPlan& plan, const std::string& name)
{
    const ColourCounts& seen = plan.seen;
    const uint32_t width = std::min<uint32_t>(seen.count, 1024);
    const uint32_t rows = (seen.count + width - 1) / width;
    std::vector<uint8_t> rgba(size_t(width) * rows * 4);
    for (size_t i = 0; i < size_t(width) * rows; ++i) {
        const liq_color colour = liq_colour(seen.colours[std::min<size_t>(i, seen.count - 1)]);
        std::memcpy(&rgba[4 * i], &colour, 4);
    }
    std::vector<uint8_t> indices(size_t(width) * rows);
    liq_image* image = make_liq_image(plan, rgba.data(), width, rows, name);
    const liq_error error = liq_write_remapped_image(plan.result, image, indices.data(), indices.size());
    liq_image_destroy(image);
    check(error, name);
    indices.resize(seen.count);
    return indices;
}

} // namespace

ColourPlan make_colour_plan(unsigned limit, bool dither)
{
    ColourPlan plan;
    plan.limit = limit;
    plan.dither = dither;
    ColourCounts& seen = plan.seen;
    seen.key = allocate_buffer<uint32_t>(ColourCounts::slots);
    seen.index = allocate_buffer<uint32_t>(ColourCounts::slots);
    seen.colours = allocate_buffer<uint32_t>(ColourCounts::capacity);
    seen.pixels = allocate_buffer<uint32_t>(ColourCounts::capacity);
    seen.entry = allocate_buffer<uint8_t>(ColourCounts::capacity);
    return plan;
}

void release_colour_plan(ColourPlan& plan)
{
    if (plan.result != nullptr)
        liq_result_destroy(plan.result);
    if (plan.histogram != nullptr)
        liq_histogram_destroy(plan.histogram);
    if (plan.attr != nullptr)
        liq_attr_destroy(plan.attr);
    plan.result = nullptr;
    plan.histogram = nullptr;
    plan.attr = nullptr;
}

bool add_band_to_plan(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, const std::string& name)
{
    const size_t pixels = size_t(width) * rows;
    if (plan.counted) {
        if (count_colours(plan, rgba, pixels, nullptr))
            return true;
        give_up_counting(plan, name);
        return false;
    }
    liq_image* image = make_liq_image(plan, rgba, width, rows, name);
    const liq_error error = liq_histogram_add_image(plan.histogram, plan.attr, image);
    liq_image_destroy(image);
    check(error, name);
    for (size_t k = 0; k < pixels && !plan.black; ++k)
        plan.black = colour_at(rgba + 4 * k) == 0;
    return true;
}

bool map_band_as_met(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries,
                     const std::string& name)
{
    if (count_colours(plan, rgba, size_t(width) * rows, entries))
        return plan.asmet;
    give_up_counting(plan, name);
    return false;
}

void settle_colours(ColourPlan& plan, const std::string& name)
{
    ColourCounts& seen = plan.seen;
    set_entry(plan, 0, 0xFFFFFF);
    if (plan.counted) {
        plan.black = find(seen, 0) != not_found;
        if (plan.asmet) {
            // The image's own colours, in order of first appearance, black
            // first: as they were met, one entry lower when there is no black.
            plan.exact = true;
            plan.renumber = !plan.black;
            for (unsigned e = 0; e < 256; ++e)
                plan.renumbering[e] = static_cast<uint8_t>(plan.renumber && e >= 2 ? e - 1 : e);
            for (unsigned i = 0; i < seen.count; ++i) {
                seen.entry[i] = plan.renumbering[seen.entry[i]];
                set_entry(plan, seen.entry[i], seen.colours[i]);
            }
            plan.entries = seen.count;
            return;
        }
        start_histogram(plan, name);
        add_counted_colours(plan, seen.colours.get(), seen.pixels.get(), seen.count, name);
    }

    // Pure black stays pure black: it is one of the palette's colours.
    if (plan.black)
        check(liq_histogram_add_fixed_color(plan.histogram, liq_colour(0), liq_gamma), name);
    check(liq_histogram_quantize(plan.histogram, plan.attr, &plan.result), name);
    check(liq_set_dithering_level(plan.result, plan.dither ? 1.0f : 0.0f), name);
    const liq_palette* palette = liq_get_palette(plan.result);
    // Which palette entries pixels take: all of them, unless the image's
    // colours are counted and mapped once each, when some may go unused.
    std::array<bool, 256> taken{};
    std::vector<uint8_t> indices;
    if (plan.counted && !plan.dither) {
        indices = remap_counted_colours(plan, name);
        for (uint32_t i = 0; i < seen.count; ++i)
            taken[indices[i]] = true;
    } else {
        taken.fill(true);
    }
    // Black goes first, at entry 1; a black the palette holds twice is one
    // entry, so that no black entry further on ends the table.
    bool black = false;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        black = black || (taken[i] && c.r == 0 && c.g == 0 && c.b == 0);
    }
    unsigned next = black ? 2 : 1;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        const uint32_t colour = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
        if (!taken[i])
            continue;
        if (colour == 0) {
            plan.entry_of_index[i] = 1;
        } else {
            plan.entry_of_index[i] = static_cast<uint8_t>(next);
            set_entry(plan, next++, colour);
        }
    }
    plan.entries = next - 1;
    for (uint32_t i = 0; i < indices.size(); ++i)
        seen.entry[i] = plan.entry_of_index[indices[i]];
}

void map_band(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries,
              const std::string& name)
{
    const size_t pixels = size_t(width) * rows;
    if (plan.counted && (plan.exact || !plan.dither)) {
        for (size_t i = 0; i < pixels;) {
            const uint32_t colour = colour_at(rgba + 4 * i);
            const size_t end = run_end(rgba, colour, i, pixels);
            const uint32_t index = find(plan.seen, colour);
            if (index == not_found) // the file changed between the passes
                fail(format_text("ERROR - %s: changed while it was read\n", name.c_str()));
            std::memset(entries + i, plan.seen.entry[index], end - i);
            i = end;
        }
        return;
    }
    liq_image* image = make_liq_image(plan, rgba, width, rows, name);
    const liq_error error = liq_write_remapped_image(plan.result, image, entries, pixels);
    liq_image_destroy(image);
    check(error, name);
    for (size_t i = 0; i < pixels; ++i) {
        entries[i] = plan.entry_of_index[entries[i]];
        plan.used[entries[i]] = true;
    }
}

void blacken_unused_tail(ColourPlan& plan)
{
    if (plan.counted && (plan.exact || !plan.dither))
        return; // every entry is used by construction
    unsigned last = 0;
    for (unsigned e = 1; e <= plan.entries; ++e)
        last = plan.used[e] ? e : last;
    for (unsigned e = last + 1; e <= plan.entries; ++e) {
        plan.red[e] = plan.green[e] = plan.blue[e] = 0;
    }
    plan.entries = last;
}
