/*
 * Plans the charts of a set by arithmetic alone, touching no file or pixel. plan_levels halves the
 * map until one sheet holds it, asking cut_spans for the cuts across and down at each level;
 * sheet_file_name then needs that finished plan, as its padding comes from the level's counts of
 * rows and columns.
 */
#include "set/set_plan.h"

#include "driver/report.h"

namespace {

// Digits of `count` written out, at least 1.
int digits(uint32_t count)
{
    int n = 1;
    while (count >= 10) {
        count /= 10;
        ++n;
    }
    return n;
}

} // namespace

std::vector<SheetSpan> cut_spans(uint32_t length, uint32_t sheet, uint32_t overlap)
{
    // `overlap` must be below `sheet`: past this return the length exceeds both, so neither
    // subtraction below wraps.
    if (length <= sheet)
        return {{0, length}};
    // n spans of at most `sheet` pixels whose starts are `length - overlap`
    // shared out evenly.
    const uint64_t step = sheet - overlap;
    const uint64_t count = (uint64_t(length - overlap) + step - 1) / step;
    std::vector<SheetSpan> spans;
    // 1000 pixels, sheet 256, overlap 16: step 240 gives 5 spans, starting at 0, 196, 393, 590 and
    // 787, the first 212 long, the others 213.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t first = i * (length - overlap) / count;
        const uint64_t end = (i + 1) * (length - overlap) / count + overlap;
        spans.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(end - first)});
    }
    return spans;
}

std::vector<SetLevel> plan_levels(uint32_t widthin, uint32_t heightin, uint32_t sheet)
{
    std::vector<SetLevel> levels;
    uint64_t factor = 1;
    for (;;) {
        SetLevel level;
        level.factor = static_cast<uint32_t>(factor);
        level.width = static_cast<uint32_t>((widthin + factor - 1) / factor);
        level.height = static_cast<uint32_t>((heightin + factor - 1) / factor);
        level.columns = cut_spans(level.width, sheet, sheet_overlap);
        level.rows = cut_spans(level.height, sheet, sheet_overlap);
        const bool last = level.columns.size() == 1 && level.rows.size() == 1;
        levels.push_back(level);
        if (last)
            return levels;
        factor *= 2;
    }
}

std::string sheet_file_name(const std::string& mapname, uint32_t level, const SetLevel& plan, uint32_t row,
                            uint32_t column)
{
    return format_text("%s-%u-%0*u-%0*u.kap", mapname.c_str(), level, digits(uint32_t(plan.rows.size())), row + 1,
                       digits(uint32_t(plan.columns.size())), column + 1);
}
