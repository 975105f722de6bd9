#include "palette/gis_input.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <xtiffio.h>

#include "driver/command_line.h"
#include "driver/report.h"
#include "platform/paths.h"

namespace {

// GDAL's no-data tag; input/tiff_open registers it.
constexpr uint32_t tag_gdal_nodata = 42113;
// A world file is six short lines; anything larger is not one.
constexpr long max_world_file_bytes = 1 << 16;

// `name` without the extension of its last component ("dir/map.tif" gives
// "dir/map"), and that extension, as GDAL splits them.
std::string stem_of(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < last_component(name))
        return name;
    return name.substr(0, dot);
}

std::string extension_of(const std::string& name)
{
    const std::string stem = stem_of(name);
    return stem.size() == name.size() ? std::string() : name.substr(stem.size() + 1);
}

std::string swap_case(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The extension GDAL looks for first beside a file of extension `ext`: its
// first and last characters and a 'w' ("tif" gives "tfw"); empty when the
// extension is shorter than two characters.
std::string derived_world_extension(const std::string& ext)
{
    if (ext.size() < 2)
        return std::string();
    const bool upper = ext.back() >= 'A' && ext.back() <= 'Z';
    return std::string{ext.front(), ext.back(), upper ? 'W' : 'w'};
}

} // namespace

bool read_nodata(TIFF* tif, unsigned bits, unsigned& value)
{
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag_gdal_nodata, &text) || text == nullptr)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (end != text && (*end == ' ' || *end == '\t' || *end == '\n'))
        ++end;
    if (end == text || *end != '\0' || !(v >= 0) || v != std::floor(v) || v > double((1u << bits) - 1))
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

bool on_latitude_longitude_grid(TIFF* tif)
{
    constexpr uint16_t model_type_key = 1024;
    constexpr uint16_t model_type_geographic = 2;
    uint16_t count = 0;
    const uint16_t* keys = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) || keys == nullptr || count < 4)
        return false;
    // A header of four values, then four a key: id, location, count, value.
    for (size_t at = 4; at + 4 <= count; at += 4) {
        if (keys[at] == model_type_key)
            return keys[at + 1] == 0 && keys[at + 3] == model_type_geographic;
    }
    return false;
}

std::string elevation_hint(const std::string& inputname, const std::string& outputname, bool degrees)
{
    const std::string shaded = replace_extension(inputname, "-hillshade.tif");
    // A degree of latitude is 111 120 metres.
    const std::string scale = degrees ? "-s 111120 " : "";
    return "\tShade it into an image first: gdaldem hillshade -compute_edges " + scale + shell_file_name(inputname) + " " +
           shell_file_name(shaded) + " && morvalen-palette " + shell_file_name(shaded) + " " + shell_file_name(outputname) +
           "\n\t(or colour it by height with gdaldem color-relief: see man morvalen-palette)\n";
}

std::string dim_samples_warning(const std::string& inputname, const std::string& outputname, unsigned largest,
                                unsigned colours, bool alpha, bool nodata)
{
    // The range of the fewest bits that hold the samples (4095 for 12-bit
    // imagery): the image's own colours, as its maker meant them.
    unsigned range = 255;
    while (range < largest)
        range = range * 2 + 1;
    const unsigned top = nodata ? 254 : 255;
    std::string scale;
    if (!alpha) {
        scale = format_text("-scale 0 %u 0 %u", range, top);
    } else {
        // Alpha keeps its full range.
        for (unsigned band = 1; band <= colours; ++band)
            scale += format_text("-scale_%u 0 %u 0 %u ", band, range, top);
        scale += format_text("-scale_%u 0 65535 0 255", colours + 1);
    }
    if (nodata)
        scale += " -a_nodata 255";
    const std::string stretched = replace_extension(inputname, "-8bit.tif");
    return format_text("WARNING - %s: its 16-bit samples reach only %u of 65535: the output is dark\n",
                       inputname.c_str(), largest) +
           "\tStretch them first: gdal_translate -ot Byte " + scale + " " + shell_file_name(inputname) + " " +
           shell_file_name(stretched) + " && morvalen-palette " + shell_file_name(stretched) + " " +
           shell_file_name(outputname) + "\n";
}

WorldFile find_world_file(const std::string& inputname)
{
    WorldFile world;
    const std::string ext = extension_of(inputname);
    const std::string derived = derived_world_extension(ext);
    std::vector<std::string> candidates;
    if (!derived.empty())
        candidates = {derived, swap_case(derived)};
    if (ext.size() >= 2)
        candidates.insert(candidates.end(), {ext + "w", swap_case(ext + "w")});
    candidates.insert(candidates.end(), {"wld", "WLD"});
    const std::string stem = stem_of(inputname);
    for (const std::string& candidate : candidates) {
        const std::string name = stem + "." + candidate;
        FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr)
            continue;
        struct stat st {};
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fclose(f);
            continue;
        }
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && world.bytes.size() <= max_world_file_bytes)
            world.bytes.append(buffer, got);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed)
            fail("ERROR - " + name + ": cannot read the world file\n");
        if (world.bytes.size() > max_world_file_bytes) {
            warn("WARNING - " + name + ": too large for a world file, not copied\n");
            return WorldFile{};
        }
        world.name = name;
        world.extension = candidate;
        world.device = st.st_dev;
        world.inode = st.st_ino;
        return world;
    }
    return world;
}

std::string copy_world_file(const WorldFile& world, const std::string& outputname)
{
    if (world.name.empty())
        return std::string();
    const bool wld = world.extension == "wld" || world.extension == "WLD";
    std::string ext = wld ? std::string() : derived_world_extension(extension_of(outputname));
    if (ext.empty())
        ext = "wld";
    const std::string name = stem_of(outputname) + "." + ext;
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && st.st_dev == world.device && st.st_ino == world.inode)
        return name; // already there: the output is beside the input, under its name
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        fail("ERROR - " + name + ": cannot create the world file: " + std::strerror(errno) + "\n");
    const bool written = std::fwrite(world.bytes.data(), 1, world.bytes.size(), f) == world.bytes.size();
    if (std::fclose(f) != 0 || !written) {
        const int error = errno;
        unlink(name.c_str());
        fail("ERROR - " + name + ": cannot write the world file: " + std::strerror(error) + "\n");
    }
    return name;
}
