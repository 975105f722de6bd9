#include "kap/header.h"

#include <ctime>

namespace {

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
    localtime_r(&now, &local);
    return format_chart_date(local);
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
    if (labels.title.empty())
        kap_printf(kap, "BSB/NA=KAP %s AT %s\r\n", derive_chart_name(kap.name).c_str(), date.daymonth.c_str());
    else
        kap_printf(kap, "BSB/NA=%s\r\n", labels.title.c_str());
    const char* number = labels.number.empty() ? "UNKNOWN" : labels.number.c_str();
    kap_printf(kap, "    NU=%s,RA=%u,%u,DU=%d\r\n", number, w, h, 254);
    kap_printf(kap, "KNP/SC=%0.f,GD=WGS 84,PR=MERCATOR,PP=%.2f\r\n", geometry.scale, 0.0);
    kap_printf(kap, "    PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90\r\n");
    const char* units = labels.depthunits.empty() ? "METERS" : labels.depthunits.c_str();
    const char* datum = labels.soundingdatum.empty() ? "LOWEST LOW WATER" : labels.soundingdatum.c_str();
    kap_printf(kap, "    UN=%s,SD=%s,DX=%.2f,DY=%.2f\r\n", units, datum, geometry.dx_m, geometry.dy_m);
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
