/*
 * Works out why a corner argument was refused and phrases it as advice on what to type.
 * coordinate_fault tries its explanations in a fixed order and returns the first that fits:
 * hexadecimal, a number outside the limits, a trailing blank, a decimal comma, then degrees with
 * marks or letters. The order counts because strtod itself takes hexadecimal, nan and inf, which
 * would otherwise get a misleading answer. looks_swapped judges a pair of arguments instead, and
 * no state is kept between calls.
 */
#include "driver/coordinate_faults.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/report.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
// Compared directly, so neither the locale nor a negative char value, as in a UTF-8 mark, can
// matter.
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Whether all of `text` is one number for strtod.
bool whole_number(const std::string& text, double& value)
{
    // strtod skips leading white space but not trailing: " 38.5" is a whole number here, "38.5 "
    // is not.
    const char* start = text.c_str();
    char* end = nullptr;
    value = std::strtod(start, &end);
    // With nothing converted, end stays at start, so an empty text is no number.
    return end != start && *end == '\0';
}

// Digits with an optional fraction at text[pos], no sign or exponent.
bool read_unsigned(const std::string& text, size_t& pos, double& value)
{
    const size_t start = pos;
    size_t digits = 0;
    while (pos < text.size() && digit(text[pos])) {
        ++pos;
        ++digits;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && digit(text[pos])) {
            ++pos;
            ++digits;
        }
    }
    // A lone "." has no digits; pos goes back so that the caller finds nothing consumed.
    if (digits == 0) {
        pos = start;
        return false;
    }
    // Only the digits and the point are handed over, so strtod cannot run on into an exponent:
    // "1e5" gives 1 and leaves pos at the e.
    value = std::strtod(text.substr(start, pos - start).c_str(), nullptr);
    return true;
}

// The bytes of a mark of degrees, minutes or seconds at text[pos] (° º ' ′ " ″
// or a colon), 0 for none.
size_t mark_length(const std::string& text, size_t pos)
{
    static const char* const marks[] = {"\xc2\xb0", "\xc2\xba", "\xe2\x80\xb2", "\xe2\x80\xb3", "'", "\"", ":"};
    for (const char* mark : marks) {
        const size_t n = std::strlen(mark);
        // Compares bytes, since the marks take one to three of them; a mark cut short at the end
        // of the text simply does not match. pos must not lie past the end of the text.
        if (text.compare(pos, n, mark) == 0)
            return n;
    }
    return 0;
}

char hemisphere_letter(char c)
{
    // toupper is undefined for negative values, which the bytes of a UTF-8 mark can be where char
    // is signed.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // strchr also finds the terminating zero of its string, hence the separate test for '\0'.
    return std::strchr("NSEW", upper) != nullptr && upper != '\0' ? upper : '\0';
}

// A coordinate as people write it on paper: degrees, then minutes and
// seconds after marks or blanks, a sign or a hemisphere letter before or
// after them.
struct PaperCoordinate {
    double value = 0;
    bool sexagesimal = false; // minutes, seconds or a degree mark
    // N, S, E or W in upper case, '\0' when there was none.
    char hemisphere = '\0';
};

// True only for a form that needs converting: 38°30' gives parts 38 and 30, so 38 + 30/60 = 38.5,
// and 5W gives -5. A plain 38.5, with no mark, second number or letter, returns false even though
// it was read.
bool read_paper_coordinate(const std::string& input, PaperCoordinate& c)
{
    const std::string text = trimmed(input);
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && hemisphere_letter(text[pos]) != '\0') {
        c.hemisphere = hemisphere_letter(text[pos++]);
        while (pos < text.size() && blank(text[pos]))
            ++pos;
    } else if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos++] == '-';
    }
    double parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        if (!read_unsigned(text, pos, parts[count]))
            break;
        ++count;
        // Marks and blanks may be mixed and repeated between numbers; which mark it is does not
        // matter, as the position alone makes a number degrees, minutes or seconds.
        size_t after = pos;
        while (after < text.size()) {
            const size_t mark = mark_length(text, after);
            if (mark > 0) {
                c.sexagesimal = true;
                after += mark;
            } else if (blank(text[after])) {
                ++after;
            } else {
                break;
            }
        }
        if (after == pos)
            break; // nothing between this number and what follows
        pos = after;
    }
    if (count == 0)
        return false;
    // A letter is taken only when no minus sign or leading letter has settled the side; in "-5W"
    // the W stays unread and the test below refuses the text.
    if (pos < text.size() && c.hemisphere == '\0' && !negative && hemisphere_letter(text[pos]) != '\0')
        c.hemisphere = hemisphere_letter(text[pos++]);
    // Text left over, or minutes or seconds of 60 and more, mean this is no coordinate; the
    // degrees are not limited here.
    if (pos != text.size() || parts[1] >= 60 || parts[2] >= 60)
        return false;
    c.sexagesimal |= count > 1;
    c.value = parts[0] + parts[1] / 60 + parts[2] / 3600;
    if (negative || c.hemisphere == 'S' || c.hemisphere == 'W')
        c.value = -c.value;
    return c.sexagesimal || c.hemisphere != '\0';
}

} // namespace

std::string coordinate_fault(const std::string& text, int bound)
{
    // The bound also tells the kind: 85 means a latitude, and other values are spoken of as
    // longitudes.
    const char* kind = bound == 85 ? "latitude" : "longitude";
    const std::string plain = trimmed(text);
    // Index of the first character after an optional sign, where a 0x would stand.
    size_t digits = plain.empty() || (plain[0] != '-' && plain[0] != '+') ? 0 : 1;
    if (plain.size() > digits + 1 && plain[digits] == '0' && (plain[digits + 1] == 'x' || plain[digits + 1] == 'X'))
        return "a hexadecimal number: write decimal degrees, as 38.5 or -4.25";

    double value = 0;
    if (whole_number(text, value)) {
        if (std::isnan(value))
            return "not a number: write decimal degrees, as 38.5 or -4.25";
        if (std::isinf(value))
            return format_text("infinite: write decimal degrees from -%d to %d", bound, bound);
        // Relies on the caller passing only refused text: a finite number that was read whole can
        // then only be out of range.
        return format_text("beyond %s %d: %ss lie from -%d to %d", kind, bound, kind, bound, bound);
    }
    if (!plain.empty() && whole_number(plain, value) && coordinate_within(value, bound))
        return "a blank after the number: write " + plain;

    // Only the first comma becomes a point: "38,5" is answered with 38.5, while "38,5,1" still is
    // no number and goes on to the next explanation.
    std::string point = plain;
    const size_t comma = point.find(',');
    if (comma != std::string::npos) {
        point[comma] = '.';
        if (whole_number(point, value) && coordinate_within(value, bound))
            return "not a decimal number: write " + point;
    }

    PaperCoordinate paper;
    if (read_paper_coordinate(text, paper)) {
        const bool latitude_letter = paper.hemisphere == 'N' || paper.hemisphere == 'S';
        // A letter of the wrong kind, such as W for a latitude, points to arguments in the wrong
        // order, so no converted value is offered.
        if (paper.hemisphere != '\0' && latitude_letter != (bound == 85)) {
            return format_text("%c is a %s's letter: the order is lat0 lon0 lat1 lon1, south and west negative",
                               paper.hemisphere, latitude_letter ? "latitude" : "longitude");
        }
        const char* what = !paper.sexagesimal ? "hemisphere letters are"
                           : paper.hemisphere == '\0' ? "degrees and minutes are"
                                                      : "degrees, minutes and hemisphere letters are";
        std::string fault = format_text("%s not read: write %.10g", what, paper.value);
        if (paper.hemisphere != '\0')
            fault += " (south and west negative)";
        return fault;
    }
    return "not a decimal number: write decimal degrees, as 38.5 or -4.25";
}

// For example "-122.4" and "37.8" are reported, but 60 and 20 are not, since either could be a
// latitude. Text that is not wholly a number is never called swapped.
bool looks_swapped(const std::string& lat, const std::string& lon)
{
    double latitude = 0;
    double longitude = 0;
    // Past 90 no latitude can be; 86 to 90 may be one beyond the charts' limit.
    return whole_number(lat, latitude) && whole_number(lon, longitude) && std::fabs(latitude) > 90 &&
           coordinate_within(latitude, 180) && coordinate_within(longitude, 85);
}
