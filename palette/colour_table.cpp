#include "palette/colour_table.h"

#include <cstring>
#include <memory>
#include <vector>

#include "driver/report.h"

namespace {

// libimagequant's default gamma, given wherever it asks for one.
constexpr double liq_gamma = 0.45455;
constexpr uint32_t occupied = 1u << 24;
constexpr unsigned not_found = ~0u;

inline uint32_t colour_at(const uint8_t* pixel)
{
    return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

inline unsigned slot_of(uint32_t colour)
{
    return (colour * 2654435761u >> 16) & (ExactColours::slots - 1);
}

// The index of `colour` in `seen`, added when new; not_found when it is new
// and the table already holds `limit` colours.
unsigned find_or_add(ExactColours& seen, uint32_t colour, unsigned limit)
{
    for (unsigned slot = slot_of(colour);; slot = (slot + 1) & (ExactColours::slots - 1)) {
        if (seen.key[slot] == (colour | occupied))
            return seen.value[slot];
        if (seen.key[slot] == 0) {
            if (seen.count == limit)
                return not_found;
            seen.key[slot] = colour | occupied;
            seen.value[slot] = static_cast<uint8_t>(seen.count);
            seen.colours[seen.count] = colour;
            return seen.count++;
        }
    }
}

unsigned find(const ExactColours& seen, uint32_t colour)
{
    for (unsigned slot = slot_of(colour);; slot = (slot + 1) & (ExactColours::slots - 1)) {
        if (seen.key[slot] == (colour | occupied))
            return seen.value[slot];
        if (seen.key[slot] == 0)
            return not_found;
    }
}

[[noreturn]] void fail_quantising(const std::string& name, liq_error error)
{
    fail(format_text("ERROR - %s: colour reduction failed (libimagequant error %d)\n", name.c_str(),
                     static_cast<int>(error)));
}

liq_image* band_image(const ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows,
                      const std::string& name)
{
    liq_image* image = liq_image_create_rgba(plan.attr, rgba, static_cast<int>(width), static_cast<int>(rows), 0);
    if (image == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
    return image;
}

void add_band_to_histogram(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows,
                           const std::string& name)
{
    liq_image* image = band_image(plan, rgba, width, rows, name);
    const liq_error error = liq_histogram_add_image(plan.histogram, plan.attr, image);
    liq_image_destroy(image);
    if (error != LIQ_OK)
        fail_quantising(name, error);
}

// Too many colours for an exact table: the bands counted so far go into
// libimagequant's histogram as the colours and counts already known.
void start_histogram(ColourPlan& plan, const std::string& name)
{
    plan.exact = false;
    plan.attr = liq_attr_create();
    if (plan.attr == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
    liq_error error = liq_set_max_colors(plan.attr, static_cast<int>(plan.limit));
    if (error != LIQ_OK)
        fail_quantising(name, error);
    plan.histogram = liq_histogram_create(plan.attr);
    if (plan.histogram == nullptr)
        fail_quantising(name, LIQ_OUT_OF_MEMORY);
    std::vector<liq_histogram_entry> known;
    for (unsigned i = 0; i < plan.seen.count; ++i) {
        const uint32_t c = plan.seen.colours[i];
        if (c == 0 && plan.seen.pixels[i] > 0)
            plan.black = true;
        if (plan.seen.pixels[i] > 0) {
            const liq_color colour = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                      static_cast<unsigned char>(c >> 16), 255};
            known.push_back({colour, static_cast<unsigned>(plan.seen.pixels[i])});
        }
    }
    if (!known.empty()) {
        error = liq_histogram_add_colors(plan.histogram, plan.attr, known.data(), static_cast<int>(known.size()),
                                         liq_gamma);
        if (error != LIQ_OK)
            fail_quantising(name, error);
    }
}

void set_entry(ColourPlan& plan, unsigned entry, uint32_t colour)
{
    plan.red[entry] = static_cast<uint8_t>(colour);
    plan.green[entry] = static_cast<uint8_t>(colour >> 8);
    plan.blue[entry] = static_cast<uint8_t>(colour >> 16);
}

} // namespace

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

void add_band_to_plan(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, const std::string& name)
{
    const size_t pixels = size_t(width) * rows;
    if (plan.exact) {
        // Counted for the band apart, so that the counts stand for whole
        // bands when the table overflows part way through one.
        std::array<uint64_t, max_output_colours + 1> band{};
        uint32_t last = ~0u;
        unsigned lastindex = 0;
        size_t i = 0;
        for (; i < pixels; ++i) {
            const uint32_t colour = colour_at(rgba + 4 * i);
            if (colour != last) {
                lastindex = find_or_add(plan.seen, colour, plan.limit);
                if (lastindex == not_found)
                    break;
                last = colour;
            }
            ++band[lastindex];
        }
        if (i == pixels) {
            for (unsigned k = 0; k < plan.seen.count; ++k)
                plan.seen.pixels[k] += band[k];
            return;
        }
        start_histogram(plan, name);
    }
    add_band_to_histogram(plan, rgba, width, rows, name);
    for (size_t i = 0; i < pixels && !plan.black; ++i)
        plan.black = colour_at(rgba + 4 * i) == 0;
}

void settle_colours(ColourPlan& plan, const std::string& name)
{
    plan.red.fill(0);
    plan.green.fill(0);
    plan.blue.fill(0);
    set_entry(plan, 0, 0xFFFFFF);
    if (plan.exact) {
        const unsigned black = find(plan.seen, 0);
        plan.black = black != not_found;
        unsigned next = 1;
        if (plan.black)
            plan.seen.entry[black] = static_cast<uint8_t>(next++);
        for (unsigned i = 0; i < plan.seen.count; ++i) {
            if (plan.seen.colours[i] != 0) {
                plan.seen.entry[i] = static_cast<uint8_t>(next);
                set_entry(plan, next++, plan.seen.colours[i]);
            }
        }
        plan.entries = next - 1;
        return;
    }

    // Pure black stays pure black: it is one of the palette's colours.
    if (plan.black) {
        const liq_error error = liq_histogram_add_fixed_color(plan.histogram, {0, 0, 0, 255}, liq_gamma);
        if (error != LIQ_OK)
            fail_quantising(name, error);
    }
    liq_error error = liq_histogram_quantize(plan.histogram, plan.attr, &plan.result);
    if (error != LIQ_OK)
        fail_quantising(name, error);
    error = liq_set_dithering_level(plan.result, plan.dither ? 1.0f : 0.0f);
    if (error != LIQ_OK)
        fail_quantising(name, error);
    const liq_palette* palette = liq_get_palette(plan.result);
    // Black goes first, at entry 1; any black the palette holds twice is
    // one entry, so that no black entry further on ends the table.
    bool black = false;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        black = black || (c.r == 0 && c.g == 0 && c.b == 0);
    }
    unsigned next = black ? 2 : 1;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        const uint32_t colour = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
        if (colour == 0) {
            plan.entry_of_index[i] = 1;
        } else {
            plan.entry_of_index[i] = static_cast<uint8_t>(next);
            set_entry(plan, next++, colour);
        }
    }
    plan.entries = next - 1;
}

void map_band(ColourPlan& plan, uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries, const std::string& name)
{
    const size_t pixels = size_t(width) * rows;
    if (plan.exact) {
        uint32_t last = ~0u;
        uint8_t lastentry = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t colour = colour_at(rgba + 4 * i);
            if (colour != last) {
                const unsigned index = find(plan.seen, colour);
                // The file changed between the passes: a colour not seen before.
                if (index == not_found)
                    fail(format_text("ERROR - %s: changed while it was read\n", name.c_str()));
                lastentry = plan.seen.entry[index];
                last = colour;
            }
            entries[i] = lastentry;
        }
        return;
    }
    liq_image* image = band_image(plan, rgba, width, rows, name);
    const liq_error error = liq_write_remapped_image(plan.result, image, entries, pixels);
    liq_image_destroy(image);
    if (error != LIQ_OK)
        fail_quantising(name, error);
    for (size_t i = 0; i < pixels; ++i)
        entries[i] = plan.entry_of_index[entries[i]];
}
