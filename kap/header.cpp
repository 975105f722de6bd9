#include "kap/header.h"

#include <ctime>

#include "driver/report.h"
#include "platform/local_time.h"

namespace {

// A header text as it can be shown in a message: control characters escaped.
std::string shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            out += format_text("\\x%02x", byte);
        else
            out += c;
    }
    return out;
}

// `text` with every comma and control character a blank (none where a blank
// is already beside it) and every '=' a '-', so that it stays one field.
// Sets `replaced` when anything changed.
std::string field_text(const std::string& text, bool& replaced)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            out += '-';
            replaced = true;
        } else if (byte == ',' || byte < 0x20 || byte == 0x7F) {
            replaced = true;
            if (!out.empty() && out.back() != ' ' && i + 1 < text.size() && text[i + 1] != ' ')
                out += ' ';
        } else {
            out += text[i];
        }
    }
    if (replaced) {
        // Nor blanks at its ends that a replacement left there.
        const size_t first = out.find_first_not_of(' ');
        out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
    }
    return out;
}

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character, and
// without the blanks the cut leaves at its end. Sets `shortened` when cut.
std::string shortened_text(const std::string& text, size_t bytes, bool& shortened)
{
    if (text.size() <= bytes)
        return text;
    shortened = true;
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    while (cut > 0 && text[cut - 1] == ' ')
        --cut;
    return text.substr(0, cut);
}

// How a field is named in its warning and why it is cut.
struct FieldRule {
    std::string what;   // "--title"
    std::string whence; // after the text given: " (from KAP file bay.kap)"
    std::string limit;  // why it was cut
    std::string advice; // after the reasons
};

// One field made fit for the header: `given` cleaned and cut to `bytes`,
// `fallback` when nothing is left, and the warning when it changed.
std::string header_field(const std::string& given, size_t bytes, const std::string& fallback, const FieldRule& rule,
                         std::string& warnings)
{
    bool replaced = false;
    bool shortened = false;
    std::string text = shortened_text(field_text(given, replaced), bytes, shortened);
    if (text.empty())
        text = fallback;
    if (!replaced && !shortened)
        return text;
    warnings += format_text("WARNING - %s \"%s\"%s cannot stand in the chart's header as it is: written \"%s\"\n",
                            rule.what.c_str(), shown(given).c_str(), rule.whence.c_str(), text.c_str());
    std::string reasons;
    if (replaced)
        reasons = "a comma or '=' would start a field of its own there, a control character end its line or the "
                  "header";
    if (shortened)
        reasons += (reasons.empty() ? "" : "; ") + rule.limit;
    reasons[0] = static_cast<char>(reasons[0] - 'a' + 'A');
    warnings += "\t" + reasons + rule.advice + "\n";
    return text;
}

void write_palette(KapFile& kap, const char* keyword, const std::vector<Rgb8>& colours)
{
    for (size_t i = 0; i < colours.size(); ++i)
        kap_printf(kap, "%s/%zu,%d,%d,%d\r\n", keyword, i, colours[i].r, colours[i].g, colours[i].b);
}

// `bytes` (at least 3) of comment lines, each at most 80 bytes long.
void pad_with_comments(KapFile& kap, size_t bytes)
{
    while (bytes > 0) {
        const size_t line = bytes > 80 ? (bytes - 80 >= 3 ? 80 : bytes - 3) : bytes;
        kap_printf(kap, "!%*s\r\n", static_cast<int>(line - 3), "");
        bytes -= line;
    }
}

} // namespace

std::vector<Rgb8> day_colours(const PaletteImage& image)
{
    std::vector<Rgb8> day(image.colourcount);
    for (unsigned i = 0; i < image.colourcount; ++i) {
        day[i] = {static_cast<uint8_t>(image.red[i] >> 8), static_cast<uint8_t>(image.green[i] >> 8),
                  static_cast<uint8_t>(image.blue[i] >> 8)};
    }
    return day;
}

std::string derive_chart_name(const std::string& outputname)
{
    size_t dot = 0;
    for (size_t i = outputname.size(); i-- > 1;) {
        if (outputname[i] == '.') {
            dot = i;
            break;
        }
    }
    if (dot == 0)
        return outputname;
    size_t start = 0;
    for (size_t i = dot; i-- > 1;) {
        if (outputname[i] == '\\' || outputname[i] == '/') {
            start = i + 1;
            break;
        }
    }
    return outputname.substr(start, dot - start);
}

ChartDate format_chart_date(const std::tm& local)
{
    char daymonth[32];
    char monthday[32];
    std::strftime(daymonth, sizeof daymonth, "%d/%m/%Y", &local);
    std::strftime(monthday, sizeof monthday, "%m/%d/%Y", &local);
    return {daymonth, monthday};
}

ChartDate today_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    local_time(now, local);
    return format_chart_date(local);
}

ChartIdentity chart_identity(const ChartLabels& labels, const std::string& outputname, const ChartDate& date)
{
    ChartIdentity id;
    ChartLabels& f = id.fields;
    const std::string gdal = format_text(" bytes, as GDAL (and so QGIS) opens a chart only when its title and "
                                         "number take at most %zu bytes",
                                         max_identity_bytes);
    // The number first, as the title's room depends on it; its warning after the title's.
    std::string numberwarning;
    f.number = header_field(labels.number, max_number_bytes, "UNKNOWN",
                            {"--number", "", format_text("numbers are kept to %zu bytes", max_number_bytes), ""},
                            numberwarning);
    const size_t room = max_identity_bytes - f.number.size();
    // The standard title, the chart name's; what is said of the name only
    // when it is the title.
    const std::string start = "KAP ";
    const std::string end = " AT " + date.daymonth;
    const size_t namebytes = room - start.size() - end.size();
    const FieldRule rule = {"The chart name", " (from KAP file " + shown(outputname) + ")",
                            "the name is kept to " + std::to_string(namebytes) + gdal,
                            "; --title gives the chart a title of its own"};
    std::string namewarning;
    const std::string standard =
        start + header_field(derive_chart_name(outputname), namebytes, std::string(), rule, namewarning) + end;
    if (labels.title.empty()) {
        f.title = standard;
        id.warnings += namewarning;
    } else {
        f.title = header_field(labels.title, room, standard,
                               {"--title", "", "the title is kept to " + std::to_string(room) + gdal, ""},
                               id.warnings);
    }
    id.warnings += numberwarning;
    f.depthunits = labels.depthunits.empty() ? "METERS" : labels.depthunits;
    const FieldRule datum = {"--sounding-datum", "",
                             format_text("sounding datums are kept to %zu bytes", max_datum_bytes), ""};
    f.soundingdatum = header_field(labels.soundingdatum, max_datum_bytes, "LOWEST LOW WATER", datum, id.warnings);
    return id;
}

void write_header_start(KapFile& kap, const ChartDate& date)
{
    kap_printf(kap, "! 2010 morvalens file generator by Ulvo\r\n");
    kap_printf(kap, "! Map generated not for navigation created at %s\r\n", date.daymonth.c_str());
}

void write_header_sizes(KapFile& kap, const PaletteImage& image, const ChartGeometry& geometry)
{
    kap_printf(kap, "! Extend widthin %u heightin %u to widthout %u heightout %u\r\n", image.widthin,
               image.heightin, geometry.widthout, geometry.heightout);
}

void write_header_rest(KapFile& kap, const ChartCorners& corners, const PaletteImage& image,
                       const ChartGeometry& geometry, const ChartDate& date, bool night,
                       const ChartLabels& labels, const std::vector<OutlineVertex>& outline, size_t room)
{
    const unsigned w = geometry.widthout;
    const unsigned h = geometry.heightout;
    kap_printf(kap, "! Size in milles %.2f x %.2f\r\n", geometry.dx_nm, geometry.dy_nm);
    kap_printf(kap, "! Resolution %.2fx%.2f -> %.0f at %d dpi\r\n", geometry.dx_m, geometry.dy_m,
               geometry.scale, 254);
    kap_printf(kap, "VER/3.0\r\n");
    kap_printf(kap, "OST/1\r\n");
    kap_printf(kap, "CED/SE=1,RE=1,ED=%s\r\n", date.monthday.c_str());
    const ChartLabels id = chart_identity(labels, kap.name, date).fields;
    kap_printf(kap, "BSB/NA=%s\r\n", id.title.c_str());
    kap_printf(kap, "    NU=%s,RA=%u,%u,DU=%d\r\n", id.number.c_str(), w, h, 254);
    kap_printf(kap, "KNP/SC=%0.f,GD=WGS 84,PR=MERCATOR,PP=%.2f\r\n", geometry.scale, 0.0);
    kap_printf(kap, "    PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90\r\n");
    kap_printf(kap, "    UN=%s,SD=%s,DX=%.2f,DY=%.2f\r\n", id.depthunits.c_str(), id.soundingdatum.c_str(),
               geometry.dx_m, geometry.dy_m);
    // Readers take a reference point's column and row as a position counted
    // from 0 at the image's outer top-left edge: the corners given are the
    // outer corners of the raster.
    kap_printf(kap, "REF/1,%u,%u,%f,%f\r\n", 0u, 0u, corners.lat0, corners.lon0);
    kap_printf(kap, "REF/2,%u,%u,%f,%f\r\n", w, 0u, corners.lat0, corners.lon1);
    kap_printf(kap, "REF/3,%u,%u,%f,%f\r\n", w, h, corners.lat1, corners.lon1);
    kap_printf(kap, "REF/4,%u,%u,%f,%f\r\n", 0u, h, corners.lat1, corners.lon0);
    const uint64_t plyat = kap.offset;
    if (outline.empty()) {
        kap_printf(kap, "PLY/1,%f,%f\r\n", corners.lat0, corners.lon0);
        kap_printf(kap, "PLY/2,%f,%f\r\n", corners.lat0, corners.lon1);
        kap_printf(kap, "PLY/3,%f,%f\r\n", corners.lat1, corners.lon1);
        kap_printf(kap, "PLY/4,%f,%f\r\n", corners.lat1, corners.lon0);
    } else {
        for (size_t i = 0; i < outline.size(); ++i)
            kap_printf(kap, "PLY/%zu,%f,%f\r\n", i + 1, outline[i].lat, outline[i].lon);
    }
    if (room > 0)
        pad_with_comments(kap, room - static_cast<size_t>(kap.offset - plyat));
    kap_printf(kap, "DTM/%.6f,%.6f\r\n", 0.0, 0.0);
    kap_printf(kap, "IFM/%d\r\n", image.depth);
    const std::vector<Rgb8> day = day_colours(image);
    write_palette(kap, "RGB", day);
    if (night) {
        // DSK/ and NGT/ lines, numbered as the RGB/ lines.
        const NightPalettes dark = derive_night_palettes(day);
        write_palette(kap, "DSK", dark.dusk);
        write_palette(kap, "NGT", dark.night);
    }
    const unsigned char terminator[2] = {0x1A, 0x00};
    kap_write(kap, terminator, sizeof terminator);
}
