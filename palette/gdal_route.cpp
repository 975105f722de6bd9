// The libtiff reading's look at the input, which tells whether GDAL is
// needed, and the loading of the GDAL reading (palette/gdal_source.cpp) in
// its own library: morvalen-palette does not load GDAL, and the hundred
// libraries it brings, for a file it reads as it is.
#include "palette/gdal_source.h"

#include <cstdio>
#include <cstring>

#include <xtiffio.h>

#include "driver/report.h"
#include "input/georef.h"
#include "input/tiff_open.h"
#include "palette/geotiff_tags.h"
#include "palette/gis_input.h"
#include "palette/palette_run.h"
#include "platform/library.h"
#include "platform/program_folder.h"

namespace {

// How the libtiff reading takes the pixels of `tif`: as they are, not at all
// (the refusal says why), or through GDAL (elevations, and unsigned samples
// of 9 to 15 bits of grey, RGB or palette images).
enum class TiffPixels { taken, refused, through_gdal };

TiffPixels tiff_pixels(TIFF* tif)
{
    uint16_t bits = 0, samples = 0, photometric = 0, format = 0, planar = 0, compression = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return TiffPixels::refused;
    if (samples == 1 && (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_IEEEFP))
        return TiffPixels::through_gdal;
    const bool ycbcr_jpeg = photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bits == 8;
    const unsigned colours = photometric == PHOTOMETRIC_RGB || ycbcr_jpeg ? 3 : 1;
    const bool layout = format == SAMPLEFORMAT_UINT && (photometric <= PHOTOMETRIC_PALETTE || ycbcr_jpeg) &&
                        samples >= colours && samples <= 16 &&
                        (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE);
    if (layout && ((bits >= 1 && bits <= 8) || bits == 16))
        return TiffPixels::taken;
    return layout && bits > 8 && bits < 16 ? TiffPixels::through_gdal : TiffPixels::refused;
}

// Whether `name` begins as a TIFF or BigTIFF does, in either byte order.
bool tiff_signature(const std::string& name)
{
    unsigned char head[4] = {0, 0, 0, 0};
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return false;
    const bool read = std::fread(head, 1, 4, f) == 4;
    std::fclose(f);
    return read && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// libtiff's handlers, which GDAL replaces with its own, as they were before
// GDAL was asked: restored when the libtiff reading takes the file after all.
struct TiffHandlers {
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    TIFFErrorHandlerExt errorext = TIFFSetErrorHandlerExt(nullptr);
    TIFFErrorHandlerExt warningext = TIFFSetWarningHandlerExt(nullptr);

    bool restore() const
    {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
        TIFFSetErrorHandlerExt(errorext);
        TIFFSetWarningHandlerExt(warningext);
        return false;
    }
};

// Whether the GeoKey directory of `tif` is one the output leaves out as
// damaged: the libtiff reading then says so, and GDAL is not asked to make
// a grid of it.
bool damaged_geokeys(TIFF* tif)
{
    GeoTiffTags tags;
    uint16_t count = 0;
    const uint16_t* keys = nullptr;
    const double* values = nullptr;
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) == 1 && keys != nullptr)
        tags.keys.assign(keys, keys + count);
    if (TIFFGetField(tif, TIFFTAG_GEODOUBLEPARAMS, &count, &values) == 1 && values != nullptr)
        tags.doubleparams.assign(values, values + count);
    if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &text) == 1 && text != nullptr) {
        tags.hasascii = true;
        tags.ascii = text;
    }
    return !geokey_directory_problem(tags).empty();
}

// Whether a .prj (beside map.tif, map.prj) or GDAL's .aux.xml (map.tif.aux.xml)
// is beside `name`, where GDAL finds a world file's coordinate system.
bool system_file_beside(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
    for (const std::string& beside : {stem + ".prj", stem + ".PRJ", name + ".aux.xml"}) {
        if (FILE* f = std::fopen(beside.c_str(), "rb")) {
            std::fclose(f);
            return true;
        }
    }
    return false;
}

// The GDAL reading, from beside the program (a build folder), or from its
// installed folder, named from the program's; null when neither loads.
GdalReading* load_gdal_reading()
{
    const std::string here = program_folder();
    if (here.empty())
        return nullptr;
    for (const std::string& folder : {here, here + "/" MORVALEN_GDAL_MODULE_DIR}) {
        if (void* library = open_library((folder + "/" MORVALEN_GDAL_MODULE).c_str())) {
            void* symbol = library_symbol(library, gdal_reading_symbol);
            GdalReading* reading = nullptr;
            static_assert(sizeof reading == sizeof symbol, "function pointers are data pointers here");
            std::memcpy(&reading, &symbol, sizeof reading);
            return reading;
        }
    }
    return nullptr;
}

} // namespace

void check_gdal_options(const PaletteOptions& options)
{
    if (options.resampling.empty())
        return;
    std::string names;
    for (const char* r : resampling_names) {
        if (options.resampling == r)
            return;
        names += names.empty() ? r : std::string(", ") + r;
    }
    fail(format_text("ERROR - --resampling takes one of %s, not '%s'\n", names.c_str(), options.resampling.c_str()) +
         "\tTry 'morvalen-palette --help' for more information.\n");
}

std::string gdal_help_text()
{
    return "\n"
           "Anything else GDAL reads (PNG, JPEG, JPEG 2000, GeoPackage, VRT, a GeoTIFF\n"
           "on any grid), placed by GeoTIFF keys, a world file with its .prj or\n"
           ".aux.xml, ground control points or RPCs, is put on World Mercator\n"
           "(EPSG:3395), or on a Mercator centred on the map when it crosses 180,\n"
           "cut at latitude 85; what the map does not cover is the background. A\n"
           "Mercator GeoTIFF on WGS 84 is read as it is. Elevations (one band of\n"
           "floating-point or signed samples) are shaded, the sea apart.\n";
}

std::string gdal_options_help_text()
{
    return "  --srs SRS     the coordinate system of an input that names none, as GDAL\n"
           "                takes it: EPSG:32633, a .prj file, WKT or PROJ text\n"
           "  --width N     reproject to N pixels across (default: the input's width)\n"
           "  --resampling NAME\n"
           "                near, bilinear, cubic, cubicspline, lanczos, average or\n"
           "                mode (default: near for palette and class rasters and\n"
           "                elevations, bilinear for imagery)\n";
}

bool take_through_gdal(const PaletteOptions& options, PaletteRun& run)
{
    const std::string& name = options.inputname;
    const bool asked = !options.srs.empty() || options.width != 0 || !options.resampling.empty();
    bool tiffnogrid = false;
    if (!asked) {
        TIFF* tif = open_input_tiff_quietly(name);
        // A TIFF libtiff cannot open: its reading says why.
        if (tif == nullptr && tiff_signature(name))
            return false;
        if (tif != nullptr) {
            const TiffPixels pixels = tiff_pixels(tif);
            const GeorefStatus status = read_georef(tif).status;
            const bool damaged = status != GeorefStatus::none && damaged_geokeys(tif);
            TIFFClose(tif);
            const bool takes = pixels == TiffPixels::taken;
            if (pixels == TiffPixels::refused ||
                (takes && (status == GeorefStatus::mercator || status == GeorefStatus::damaged || damaged)))
                return false;
            tiffnogrid = takes && status == GeorefStatus::none;
        }
    }
    // A TIFF without GeoTIFF tags is placed on another grid only by a world
    // file and a coordinate system beside it.
    if (tiffnogrid && (find_world_file(name).name.empty() || !system_file_beside(name)))
        return false;
    // libtiff hands a handler out only by setting another: put back at once.
    TiffHandlers handlers;
    handlers.restore();
    GdalReading* reading = load_gdal_reading();
    if (reading == nullptr) {
        warn("WARNING - " + name + ": the reading through GDAL (" MORVALEN_GDAL_MODULE ") cannot be loaded, "
             "from beside the program or from " MORVALEN_GDAL_MODULE_DIR " there\n\tRead as a TIFF, as it is\n");
        return false;
    }
    if (reading(&options, &run, tiffnogrid ? 1 : 0) != 0)
        return true;
    // GDAL takes it no better: the libtiff reading, in its own words.
    return handlers.restore();
}
