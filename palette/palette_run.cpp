/*
 * Turns the command line into options, then drives the conversion of one image from opened input
 * to finished output. An image goes through GDAL or through libtiff; for libtiff the band reader
 * is wrapped in a RowSource, so that the writing sees just sizes, a name and a read function. The
 * writing pulls bands from that source, maps pixels to entries through the colour plan and hands
 * the rows to the output in order. The steps share one PaletteRun, which holds the image, plan,
 * run record and output until they are released.
 */
#include "palette/palette_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/report.h"
#include "input/palette_tiff.h"
#include "palette/gdal_source.h"
#include "palette/gis_input.h"

namespace {

[[noreturn]] void fail_usage(const std::string& what)
{
    fail("ERROR - " + what + "\n\tTry 'morvalen-palette --help' for more information.\n");
}

// strtol stops at the first character it cannot use, so '12x' leaves end at the x and is refused.
// A minus sign does get through strtol, but the lower bound of 2 turns the result away.
unsigned parse_colours(const char* text)
{
    char* end = nullptr;
    // strtol reports overflow through errno and never clears it, so an error left from earlier
    // would refuse a good number.
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || n < 2 || n > long(max_output_colours))
        fail_usage(format_text("--colours takes a number from 2 to %u, not '%s'", max_output_colours, text));
    return static_cast<unsigned>(n);
}

// "R,G,B", three numbers from 0 to 255.
std::array<uint8_t, 3> parse_background(const char* text)
{
    std::array<uint8_t, 3> rgb{};
    const char* at = text;
    for (size_t i = 0; i < rgb.size(); ++i) {
        char* end = nullptr;
        errno = 0;
        // strtol skips blanks and takes a sign, so a digit is required first: '255, 0,0' is
        // refused at the blank. A refusal gives -1 and leaves end null, which is why v < 0 must be
        // tested before *end is read.
        const long v = *at >= '0' && *at <= '9' ? std::strtol(at, &end, 10) : -1;
        // In '255,128,0' the numbers must end at a comma, a comma and the terminator, so a missing
        // or a fourth number is refused.
        if (v < 0 || v > 255 || errno != 0 || *end != (i + 1 < rgb.size() ? ',' : '\0'))
            fail_usage(format_text("--background takes R,G,B, three numbers from 0 to 255, not '%s'", text));
        rgb[i] = static_cast<uint8_t>(v);
        // After the third number this points past the terminator, but the loop ends before reading
        // there.
        at = end + 1;
    }
    return rgb;
}

uint32_t parse_width(const char* text)
{
    char* end = nullptr;
    errno = 0;
    // Without a leading digit end stays null, so n < 1 must remain the first test.
    const long n = *text >= '0' && *text <= '9' ? std::strtol(text, &end, 10) : -1;
    if (n < 1 || *end != '\0' || errno != 0 || n > long(max_chart_size))
        fail_usage(format_text("--width takes a number of pixels from 1 to %u, not '%s'", max_chart_size, text));
    return static_cast<uint32_t>(n);
}

void check_nodata(const char* text)
{
    if (std::string(text) != "none")
        fail_usage(format_text("--nodata takes 'none', not '%s'", text));
}

// An option that takes a value: its value, from "--name=value" or the next
// argument (i is moved on), or null when `arg` is not that option.
const char* option_value(const std::string& name, const std::string& arg, int argc, const char* const* argv,
                         int& i, const char* what)
{
    if (arg == name) {
        if (i + 1 == argc)
            fail_usage(name + " needs " + what);
        // The next argument is taken even when it starts with a dash.
        return argv[++i];
    }
    // The result points into argv, which outlives the caller's arg. '--width=' gives an empty
    // string rather than null, so it still counts as this option.
    if (arg.rfind(name + "=", 0) == 0)
        return argv[i] + name.size() + 1;
    return nullptr;
}

} // namespace

std::string palette_help_text()
{
    // The arguments follow the order of the placeholders. The strings behind both c_str() calls
    // live until format_text has returned.
    return format_text(
        "Usage: morvalen-palette [OPTION]... input.tif output.tif\n"
        "Turn any TIFF image into an 8-bit palette TIFF that morvalen converts into\n"
        "a chart every chart reader shows in the image's own colours.\n"
        "\n"
        "The image's own colours are kept when it has at most the allowed number;\n"
        "otherwise libimagequant chooses them. Entry 0 of the colour table is left\n"
        "unused, black (when the image has it) is entry 1, and GeoTIFF tags are kept\n"
        "(a world file beside the input is copied beside the output).\n"
        "%s"
        "\n"
        "  --colours N   use at most N colours, 2 to %u (default %u)\n"
        "  --dither      dither when colours must be reduced (default: none, for\n"
        "                crisp edges)\n"
        "  --background R,G,B\n"
        "                the colour of transparent pixels and of pixels equal to\n"
        "                the GDAL nodata value (default 255,255,255, white)\n"
        "  --nodata none the GDAL nodata value is a colour like any other\n"
        "%s"
        "  --help        show this help and exit\n"
        "  --version     show the version and exit\n"
        "\n"
        "The output is written to a temporary file beside it and renamed when\n"
        "complete; it is never the input. Exit status: 0 on success, 1 on any failure.\n",
        gdal_help_text().c_str(), max_output_colours, max_output_colours, gdal_options_help_text().c_str());
}

// A repeated option keeps its last value, and options may stand before, between or after the file
// names.
PaletteOptions read_palette_command_line(int argc, const char* const* argv)
{
    PaletteOptions options;
    std::vector<std::string> names;
    bool optionsdone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone '-' and an empty argument count as file names.
        if (optionsdone || arg.size() < 2 || arg[0] != '-') {
            names.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
        } else if (arg == "--help") {
            std::fputs(palette_help_text().c_str(), stdout);
            // The flush brings a failed write to light, so help that could not be written exits
            // with 1.
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (arg == "--version") {
            std::fputs(version_text("morvalen-palette").c_str(), stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (arg == "--dither") {
            options.dither = true;
        } else if (arg == "--colours" || arg == "--colors") {
            if (i + 1 == argc)
                fail_usage("--colours needs a number");
            options.colours = parse_colours(argv[++i]);
        } else if (arg.rfind("--colours=", 0) == 0 || arg.rfind("--colors=", 0) == 0) {
            options.colours = parse_colours(argv[i] + arg.find('=') + 1);
        } else if (const char* background = option_value("--background", arg, argc, argv, i, "a colour, R,G,B")) {
            options.background = parse_background(background);
        } else if (const char* nodata = option_value("--nodata", arg, argc, argv, i, "'none'")) {
            check_nodata(nodata);
            options.ignorenodata = true;
        } else if (const char* srs = option_value("--srs", arg, argc, argv, i, "a coordinate system")) {
            options.srs = srs;
        } else if (const char* width = option_value("--width", arg, argc, argv, i, "a number of pixels")) {
            options.width = parse_width(width);
        } else if (const char* resampling = option_value("--resampling", arg, argc, argv, i, "a method")) {
            options.resampling = resampling;
        } else {
            fail_usage("unknown option '" + arg + "'");
        }
    }
    if (names.size() != 2)
        fail_usage(names.size() < 2 ? "give an input and an output file" : "too many file names");
    options.inputname = names[0];
    options.outputname = names[1];
    check_gdal_options(options);
    return options;
}

// source.read must be able to go back: counting can start again from row 0, and the second writing
// may read the whole image once more.
void write_palette_image(const PaletteOptions& options, PaletteRun& run, const RowSource& source)
{
    const uint32_t width = source.width;
    const uint32_t height = source.height;
    // Widening first keeps the product out of 32 bits: 256 rows of 5,000,000 pixels take
    // 5,120,000,000 bytes.
    std::unique_ptr<uint8_t[]> rgba = allocate_buffer<uint8_t>(size_t(source.bandrows) * width * 4);
    std::unique_ptr<uint8_t[]> entries = allocate_buffer<uint8_t>(size_t(source.bandrows) * width);
    // Before the image is read, so that an output that cannot be is refused
    // at once.
    create_palette_output(run.output, options.outputname, source.tags, options.inputname, width, height);

    run.plan = make_colour_plan(options.colours, options.dither);
    ColourPlan& plan = run.plan;
    // One pass while the image's own colours can be kept: each band written
    // as it is read. The colours of its pixels are kept aside, run by run,
    // in case a colour too many turns up and the output must be written
    // again; not when dithering, which takes the pixels themselves.
    if (!plan.dither) {
        start_run_record(run.record, output_folder(run.output));
        plan.record = &run.record;
    }
    uint32_t first = 0;
    bool onepass = true;
    while (onepass && first < height) {
        const uint32_t rows = source.read(first, rgba.get());
        onepass = map_band_as_met(plan, rgba.get(), width, rows, entries.get(), source.name);
        // A band that could not be mapped is not written; the bands before it stay in the file
        // until restart_palette_output drops them.
        if (onepass)
            write_output_rows(run.output, first, rows, entries.get());
        // Too many colours to count: from the first band again.
        first = plan.counted ? first + rows : 0;
    }
    if (!onepass) {
        // More colours than the output may hold: the rest of the image is
        // counted, the colours chosen, and the image written again, from
        // the runs kept when they could be.
        while (first < height) {
            const uint32_t rows = source.read(first, rgba.get());
            first = add_band_to_plan(plan, rgba.get(), width, rows, source.name) ? first + rows : 0;
            // Once counting is given up, the recorded colours no longer serve, and the second
            // writing reads the source instead.
            if (!plan.counted)
                drop_run_record(run.record);
        }
        plan.record = nullptr;
    }
    // Both paths need this first: the rewrite looks up final entries in the plan, and the single
    // pass learns whether its entries must be renumbered.
    settle_colours(plan, source.name);
    if (!onepass) {
        restart_palette_output(run.output);
        bool recorded = end_run_record(run.record);
        for (first = 0; first < height; first += source.bandrows) {
            // Computed here because a recorded band involves no read: with 1000 rows in bands of
            // 256, the last band starts at 768 and has 232.
            const uint32_t rows = std::min(source.bandrows, height - first);
            // A record that cannot be read back is given up for the rows
            // left.
            recorded = recorded &&
                       read_recorded_band(run.record, plan.seen.entry.get(), entries.get(), size_t(rows) * width);
            // Tested after the attempt, so the band whose record failed is itself mapped from the
            // source, overwriting entries.
            if (!recorded) {
                source.read(first, rgba.get());
                map_band(plan, rgba.get(), width, rows, entries.get(), source.name);
            }
            write_output_rows(run.output, first, rows, entries.get());
        }
        blacken_unused_tail(plan);
    } else if (plan.renumber) {
        // Entries were written as met, for instance 2 to 128 in an image without black, and become
        // 1 to 127. This has to precede finish_palette_output, which closes the TIFF.
        renumber_output_entries(run.output, plan.renumbering);
    }
    // Also reached when no record was started or it was dropped above, so dropping must allow for
    // both.
    drop_run_record(run.record);
    finish_palette_output(run.output, plan);
    release_colour_plan(plan);
}

void make_palette_tiff(const PaletteOptions& options, PaletteRun& run)
{
    // What libtiff's reading cannot take as it is goes through GDAL.
    if (take_through_gdal(options, run))
        return;
    SourceImage& image = run.image;
    image.background = options.background;
    image.outputname = options.outputname;
    open_source_image(options.inputname, image);
    // Done after opening and before the reader is made from the image, so that the reader starts
    // with nodata off.
    if (options.ignorenodata)
        image.hasnodata = false;
    // Planned before writing starts, since create_palette_output opens the world file's temporary.
    run.output.world = plan_world_copy(find_world_file(options.inputname), options.outputname, TIFFFileno(image.tiff));
    BandReader reader = make_band_reader(image);
    RowSource source;
    source.name = image.name;
    source.width = image.width;
    source.height = image.height;
    source.bandrows = reader.bandrows;
    source.tags = image.tiff;
    // The reader is captured by reference and source.tags borrows the open TIFF, so both must last
    // until write_palette_image returns.
    source.read = [&reader](uint32_t first, uint8_t* rgba) { return read_band(reader, first, rgba); };
    write_palette_image(options, run, source);
    TIFFClose(image.tiff);
    // Keeps release_palette_run from closing it a second time.
    image.tiff = nullptr;
    // 12-bit imagery in 16-bit samples, for instance.
    if (reader.largest > 0 && reader.largest <= 4095)
        warn(dim_samples_warning(options.inputname, options.outputname, reader.largest, image.colourchannels,
                                 image.alpha != 0, image.hasnodata));
}

// Works on a run stopped at various stages: a TIFF is closed only if still open, and its pointer
// is then cleared.
void release_palette_run(PaletteRun& run)
{
    release_palette_output(run.output);
    if (run.image.tiff != nullptr)
        TIFFClose(run.image.tiff);
    run.image.tiff = nullptr;
    release_colour_plan(run.plan);
    drop_run_record(run.record);
}
