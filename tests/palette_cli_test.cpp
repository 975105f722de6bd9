// Whole runs of morvalen-palette: each case a command line with its exact
// standard error, exit status and what it leaves on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include "platform/folder.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

namespace {

RunResult run_palette(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(MORVALEN_PALETTE_EXE, args, cwd);
}

const std::string try_help = "\tTry 'morvalen-palette --help' for more information.\n";

// A small RGB image with a few colours.
TiffFixture rgb_fixture(uint32_t width = 40, uint32_t height = 30, uint32_t rowsperstrip = 0)
{
    TiffFixture f;
    f.width = width;
    f.height = height;
    f.photometric = 2;
    f.samples = 3;
    f.colormap = false;
    f.rowsperstrip = rowsperstrip;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint8_t v = static_cast<uint8_t>(i / 13 % 5 * 50);
        f.pixels.insert(f.pixels.end(), {v, static_cast<uint8_t>(255 - v), 100});
    }
    return f;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The image with its last strip starting 40 bytes before the end of the file:
// libtiff opens it and cannot read the last rows.
std::vector<uint8_t> truncated_tiff(const std::string& scratch)
{
    EXPECT_TRUE(write_tiff_fixture(scratch, rgb_fixture(40, 30, 4)));
    std::vector<uint8_t> b = read_file(scratch);
    const size_t ifd = get32(b, 4);
    const unsigned entries = b[ifd] | b[ifd + 1] << 8;
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if ((b[at] | b[at + 1] << 8) == 273) { // StripOffsets, LONG, out of line
            const size_t last = get32(b, at + 8) + 4 * (get32(b, at + 4) - 1);
            const uint32_t offset = static_cast<uint32_t>(b.size() - 40);
            for (int k = 0; k < 4; ++k)
                b[last + size_t(k)] = static_cast<uint8_t>(offset >> (8 * k));
        }
    }
    return b;
}

TEST(PaletteCli, HelpAndVersionOnStandardOutput)
{
    ScratchDir dir;
    const RunResult help = run_palette({"--help"}, dir.dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: morvalen-palette [OPTION]... input.tif output.tif\n", 0), 0u) << help.out;
    for (const char* option : {"--colours N", "--dither", "--help", "--version", "\n  --background R,G,B\n"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const RunResult version = run_palette({"--version", "in.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "morvalen-palette " MORVALEN_VERSION "\n");
    EXPECT_NE(version.out.find("GPL version 3 or later"), std::string::npos);
    EXPECT_TRUE(dir.listing().empty());
}

TEST(PaletteCli, UnusableCommandLines)
{
    const std::string takes = "ERROR - --background takes R,G,B, three numbers from 0 to 255, not ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "ERROR - give an input and an output file\n"},
        {{"in.tif"}, "ERROR - give an input and an output file\n"},
        {{"in.tif", "out.tif", "more.tif"}, "ERROR - too many file names\n"},
        {{"--colours", "1", "in.tif", "out.tif"}, "ERROR - --colours takes a number from 2 to 127, not '1'\n"},
        {{"--colours=128", "in.tif", "out.tif"}, "ERROR - --colours takes a number from 2 to 127, not '128'\n"},
        {{"in.tif", "out.tif", "--colours", "12x"}, "ERROR - --colours takes a number from 2 to 127, not '12x'\n"},
        {{"--colours=", "in.tif", "out.tif"}, "ERROR - --colours takes a number from 2 to 127, not ''\n"},
        {{"in.tif", "out.tif", "--colours"}, "ERROR - --colours needs a number\n"},
        {{"--frob", "in.tif", "out.tif"}, "ERROR - unknown option '--frob'\n"},
        {{"-d", "in.tif", "out.tif"}, "ERROR - unknown option '-d'\n"},
        {{"--background", "256,0,0", "in.tif", "out.tif"}, takes + "'256,0,0'\n"},
        {{"--background=1,2", "in.tif", "out.tif"}, takes + "'1,2'\n"},
        {{"--background=1,2,3,4", "in.tif", "out.tif"}, takes + "'1,2,3,4'\n"},
        {{"--background=-1,2,3", "in.tif", "out.tif"}, takes + "'-1,2,3'\n"},
        {{"--background=1, 2,3", "in.tif", "out.tif"}, takes + "'1, 2,3'\n"},
        {{"--background=white", "in.tif", "out.tif"}, takes + "'white'\n"},
        {{"--background=", "in.tif", "out.tif"}, takes + "''\n"},
        {{"in.tif", "out.tif", "--background"}, "ERROR - --background needs a colour, R,G,B\n"},
        {{"--nodata", "0", "in.tif", "out.tif"}, "ERROR - --nodata takes 'none', not '0'\n"},
        {{"--width=0", "in.tif", "out.tif"}, "ERROR - --width takes a number of pixels from 1 to 65535, not '0'\n"},
        {{"--width", "70000", "in.tif", "out.tif"},
         "ERROR - --width takes a number of pixels from 1 to 65535, not '70000'\n"},
        {{"in.tif", "out.tif", "--srs"}, "ERROR - --srs needs a coordinate system\n"},
#ifdef MORVALEN_PALETTE_REPROJECTS
        {{"--resampling", "smooth", "in.tif", "out.tif"},
         "ERROR - --resampling takes one of near, bilinear, cubic, cubicspline, lanczos, average, mode, not "
         "'smooth'\n"},
#else
        {{"--srs", "EPSG:32631", "in.tif", "out.tif"},
         "ERROR - --srs reprojects through GDAL, and this morvalen-palette is built without it\n"},
#endif
    };
    for (const auto& [args, err] : cases) {
        ScratchDir dir;
        const RunResult r = run_palette(args, dir.dir);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.err, err + try_help);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.listing().empty()) << err;
    }
}

// Refusals: the exact message, status 1, the input as it was and nothing
// new in the folder (no output, no temporary file).
TEST(PaletteCli, RefusalsLeaveNoFile)
{
    ScratchDir dir;
    make_folder(dir.path("sub"));
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), rgb_fixture()));
    ASSERT_TRUE(make_hard_link(dir.path("in.tif"), dir.path("hard.tif")));
    ASSERT_TRUE(make_symbolic_link("in.tif", dir.path("soft.tif")));
    write_bytes(dir.path("notes.tif"), {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F', '\n'});
    write_bytes(dir.path("cut.tif"), truncated_tiff(dir.path("scratch.tif")));
    unlink(dir.path("scratch.tif").c_str());
    TiffFixture twelve;
    twelve.bits = 12;
    twelve.photometric = 1;
    twelve.colormap = false;
    ASSERT_TRUE(write_tiff_fixture(dir.path("twelve.tif"), twelve));
    TiffFixture cmyk;
    cmyk.photometric = 5;
    cmyk.samples = 4;
    cmyk.colormap = false;
    ASSERT_TRUE(write_tiff_fixture(dir.path("cmyk.tif"), cmyk));
    const std::vector<std::string> before = dir.listing();
    const std::vector<uint8_t> input = read_file(dir.path("in.tif"));

    struct Case {
        std::vector<std::string> args;
        std::string err;       // all of standard error, or its end when libtiff speaks first
        bool libtiff_first;
    };
    const Case cases[] = {
        {{"in.tif", "in.tif"}, "ERROR - in.tif: the output is the input file\n", false},
        {{"in.tif", "./sub/../in.tif"}, "ERROR - ./sub/../in.tif: the output is the input file\n", false},
        {{"in.tif", "hard.tif"}, "ERROR - hard.tif: the output is the input file\n", false},
        {{"in.tif", "soft.tif"}, "ERROR - soft.tif: the output is the input file\n", false},
        {{"soft.tif", dir.path("in.tif")}, "ERROR - " + dir.path("in.tif") + ": the output is the input file\n", false},
        {{"in.tif", "sub"}, "ERROR - sub: cannot create the output: Is a directory\n", false},
        {{"in.tif", "missing/out.tif"}, "ERROR - missing/out.tif: cannot create the output: No such file or directory\n",
         false},
        {{"notes.tif", "out.tif"}, "ERROR - notes.tif: cannot open it as a TIFF file\n", true},
        {{"missing.tif", "out.tif"}, "ERROR - missing.tif: cannot open it as a TIFF file\n", true},
        {{"sub", "out.tif"}, "ERROR - sub: cannot open it as a TIFF file\n", true},
        {{"cut.tif", "out.tif"}, "ERROR - cut.tif: could not read row 28\n", true},
#ifndef MORVALEN_PALETTE_REPROJECTS
        {{"twelve.tif", "out.tif"}, "ERROR - twelve.tif: no support for 12 bits per sample (1 to 8, or 16)\n", false},
#endif
        {{"cmyk.tif", "out.tif"},
         "ERROR - cmyk.tif: no support for PHOTOMETRIC=5 (RGB, greyscale, bilevel and palette images only)\n", false},
    };
    for (const Case& c : cases) {
        const RunResult r = run_palette(c.args, dir.dir);
        EXPECT_EQ(r.status, 1) << c.err;
        if (c.libtiff_first) {
            ASSERT_GT(r.err.size(), c.err.size()) << "libtiff speaks first: " << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.listing(), before) << c.err;
        EXPECT_EQ(read_file(dir.path("in.tif")), input) << c.err;
    }
#ifdef MORVALEN_PALETTE_REPROJECTS
    // Read through GDAL, 12-bit samples are stretched to eight bits.
    const RunResult stretched = run_palette({"twelve.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(stretched.status, 0) << stretched.err;
    EXPECT_EQ(stretched.err, "");
    EXPECT_TRUE(file_exists(dir.path("out.tif")));
#endif
}

TEST(PaletteCli, ReplacesAnOutputOnlyWhenComplete)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), rgb_fixture()));
    write_bytes(dir.path("cut.tif"), truncated_tiff(dir.path("scratch.tif")));
    unlink(dir.path("scratch.tif").c_str());
    write_bytes(dir.path("out.tif"), {'o', 'l', 'd'});

    // A failed run leaves the old output as it was.
    EXPECT_EQ(run_palette({"cut.tif", "out.tif"}, dir.dir).status, 1);
    EXPECT_EQ(read_text(dir.path("out.tif")), "old");

    const RunResult r = run_palette({"in.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cut.tif", "in.tif", "out.tif"}));
    // Then morvalen takes it: five colours, entry 0 free, so 6 count.
    const RunResult chart = run_morvalen({"out.tif", "1", "0", "0", "1.34", "out.kap"}, dir.dir);
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_NE(read_text(dir.path("out.kap")).find("RGB/5,"), std::string::npos);
    EXPECT_EQ(read_text(dir.path("out.kap")).find("RGB/6,"), std::string::npos);
}

TEST(PaletteCli, FailedWriteLeavesNoFile)
{
    ScratchDir dir;
    // Noise, so that the output cannot compress below the file size limit.
    TiffFixture f = rgb_fixture(300, 300);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), f));
    // Writes past 16 blocks fail with EFBIG rather than ending the process.
    const RunResult r = run_program("/bin/sh", {"-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" \"$@\"",
                                                MORVALEN_PALETTE_EXE, "in.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    const std::string ours = "ERROR - out.tif: cannot write the output\n";
    ASSERT_GT(r.err.size(), ours.size()) << "libtiff speaks first: " << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ours.size()), ours);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.tif"});
}

} // namespace

namespace {

// Tiles taller than the rows the program converts at a time are taken in
// slices, the row of tiles held whole (RGB) or each tile decoded once and
// kept while its rows are used (one grey tile across): the output is the
// one the same pixels give in strips.
TEST(PaletteCli, TallTilesGiveWhatStripsGive)
{
    struct Case {
        const char* what;
        uint32_t width, height, tilewidth, tilelength;
        uint16_t photometric, samples;
    };
    const Case cases[] = {
        {"RGB, two tiles across, two rows of tiles", 1024, 6000, 512, 4208, 2, 3},
        {"grey, one tile across, two rows of tiles", 8192, 7000, 8192, 6144, 1, 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        TiffFixture f;
        f.width = c.width;
        f.height = c.height;
        f.photometric = c.photometric;
        f.samples = c.samples;
        f.colormap = false;
        f.compression = 8; // Deflate
        f.pixels.resize(size_t(c.width) * c.height * c.samples);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                for (uint16_t s = 0; s < c.samples; ++s)
                    f.pixels[(size_t(y) * c.width + x) * c.samples + s] =
                        static_cast<uint8_t>((x / 37 + y / 23 + s) % 9 * 25);
            }
        }
        ASSERT_TRUE(write_tiff_fixture(dir.path("strips.tif"), f)) << c.what;
        f.tilewidth = c.tilewidth;
        f.tilelength = c.tilelength;
        ASSERT_TRUE(write_tiff_fixture(dir.path("tiles.tif"), f)) << c.what;
        for (const char* name : {"strips", "tiles"}) {
            const RunResult r = run_palette({std::string(name) + ".tif", std::string(name) + "-out.tif"}, dir.dir);
            EXPECT_EQ(r.status, 0) << c.what << ", " << name << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.what << ", " << name;
        }
        EXPECT_EQ(read_file(dir.path("tiles-out.tif")), read_file(dir.path("strips-out.tif"))) << c.what;
    }
}

} // namespace

namespace {

// Whether strace can run the program here (ptrace may be refused).
bool strace_works()
{
    static const bool works = run_program("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}).status == 0;
    return works;
}

// strace's options that run the program: LeakSanitizer, in a sanitizer
// build, cannot work under ptrace.
std::vector<std::string> strace_options(const std::string& trace, const std::string& syscall)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"-o", trace, "-E", std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                   "detect_leaks=0", "-e", "trace=" + syscall};
}

// The calls of `syscall` a run makes, as strace counts them.
size_t calls_made(const std::string& syscall, const std::vector<std::string>& args, const ScratchDir& dir)
{
    std::vector<std::string> traced = strace_options(dir.path("trace"), syscall);
    traced.push_back(MORVALEN_PALETTE_EXE);
    traced.insert(traced.end(), args.begin(), args.end());
    run_program("/usr/bin/strace", traced, dir.dir);
    const std::string trace = read_text(dir.path("trace"));
    unlink(dir.path("trace").c_str());
    size_t calls = 0;
    for (size_t at = 0; (at = trace.find(syscall + "(", at)) != std::string::npos; at += syscall.size())
        calls += at == 0 || trace[at - 1] == '\n';
    return calls;
}

// Each call of each kind that writes, seeks, syncs, closes or renames fails
// in turn (EIO): the run either gives the very output and world file a
// clean run gives, or an error with the image and world file that were
// there (none, or an earlier pair) as they were. Only a failure of the
// world file's own commit (its link or rename), after the image's, leaves
// the new image with what was there, and says so. Both one pass (few colours) and two (the
// image written again) are tried.
TEST(PaletteCli, WriteFailuresCommitNothing)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    TiffFixture many = rgb_fixture(64, 48);
    for (size_t i = 0; i < many.pixels.size(); i += 3)
        many.pixels[i] = static_cast<uint8_t>(i / 3 % 200);
    const std::string world = "40.0\n0.0\n0.0\n-40.0\n645673.0\n5313184.0\n";
    const std::vector<std::string> after = {"in.tfw", "in.tif", "out.tfw", "out.tif"};
    const struct {
        TiffFixture image;
        bool earlier; // an earlier out.tif and out.tfw are there
        std::string renamefailure;
    } cases[] = {
        {rgb_fixture(), false, "\tout.tif is the new image; it has no world file beside it\n"},
        {many, true, "\tout.tif is the new image; out.tfw is the world file of the image it replaced\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.image));
        write_bytes(dir.path("in.tfw"), std::vector<uint8_t>(world.begin(), world.end()));
        const std::vector<std::string> args = {"in.tif", "out.tif"};
        ASSERT_EQ(run_palette(args, dir.dir).status, 0);
        const std::vector<uint8_t> clean = read_file(dir.path("out.tif"));
        // What is there before each run.
        const auto set_out = [&] {
            unlink(dir.path("out.tif").c_str());
            unlink(dir.path("out.tfw").c_str());
            if (c.earlier) {
                write_bytes(dir.path("out.tif"), {'o', 'l', 'd'});
                write_bytes(dir.path("out.tfw"), {'o', 'l', 'd', '\n'});
            }
        };
        const std::vector<std::string> before =
            c.earlier ? after : std::vector<std::string>{"in.tfw", "in.tif"};
        size_t late_failures = 0;
        for (const std::string syscall : {"lseek", "write", "pwrite64", "fsync", "close", "linkat", "renameat"}) {
            // The closes are the same in both, the loader's most of them.
            if (syscall == "close" && c.earlier)
                continue;
            set_out();
            const size_t calls = calls_made(syscall, args, dir);
            ASSERT_EQ(dir.listing(), after) << syscall;
            size_t refused = 0;
            for (size_t n = 1; n <= calls; ++n) {
                set_out();
                const std::string what = syscall + " " + std::to_string(n) + " of " + std::to_string(calls);
                std::vector<std::string> traced = strace_options("/dev/null", syscall);
                traced.insert(traced.end(), {"-e", "inject=" + syscall + ":error=EIO:when=" + std::to_string(n),
                                             MORVALEN_PALETTE_EXE, "in.tif", "out.tif"});
                const RunResult r = run_program("/usr/bin/strace", traced, dir.dir);
                if (r.status == 0) {
                    EXPECT_EQ(dir.listing(), after) << what;
                    EXPECT_EQ(read_file(dir.path("out.tif")), clean) << what;
                    EXPECT_EQ(read_text(dir.path("out.tfw")), world) << what;
                    continue;
                }
                // The loader's own calls, before the program runs, and
                // the run's: nothing of the earlier files changed.
                if (c.earlier) {
                    EXPECT_EQ(read_text(dir.path("out.tfw")), "old\n") << what;
                }
                if (r.err.find("error while loading shared libraries") != std::string::npos) {
                    EXPECT_EQ(dir.listing(), before) << what;
                    continue;
                }
                ++refused;
                EXPECT_EQ(r.status, 1) << what << ": " << r.err;
                const std::string late = "ERROR - out.tfw: cannot write the world file: Input/output error\n";
                if (r.err.rfind(late, 0) == 0 && r.err.size() > late.size()) {
                    // The world file's own commit, after the image's.
                    EXPECT_TRUE(syscall == "linkat" || syscall == "renameat") << what;
                    ++late_failures;
                    EXPECT_EQ(r.err, "ERROR - out.tfw: cannot write the world file: Input/output error\n" +
                                         c.renamefailure)
                        << what;
                    const std::vector<std::string> left = {"in.tfw", "in.tif", "out.tif"};
                    EXPECT_EQ(dir.listing(), c.earlier ? after : left) << what;
                    EXPECT_EQ(read_file(dir.path("out.tif")), clean) << what;
                } else {
                    // Its last line: after whatever libtiff said.
                    EXPECT_EQ(r.err.rfind("ERROR - "), r.err.rfind('\n', r.err.size() - 2) + 1)
                        << what << ": " << r.err;
                    EXPECT_EQ(dir.listing(), before) << what << ": " << r.err;
                    if (c.earlier) {
                        EXPECT_EQ(read_text(dir.path("out.tif")), "old") << what;
                    }
                }
            }
            EXPECT_TRUE(calls == 0 || refused > 0) << syscall;
        }
        EXPECT_GT(late_failures, 0u);
    }
}

// The world file is copied only where it cannot take the place of a file
// the run must keep, and only beside a file: each refusal comes before
// anything is written, and leaves every file as it was.
TEST(PaletteCli, WorldFileOnlyWhereItBelongs)
{
    const std::string world = "40.0\n0.0\n0.0\n-40.0\n645673.0\n5313184.0\n";
    const struct {
        const char* world; // beside map.tif
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // A slip of the tab key.
        {"map.tfw", {"map.tif", "map.tfw"}, "ERROR - map.tfw: the output is the input's world file\n"},
        {"map.wld", {"map.tif", "out.wld"}, "ERROR - out.wld: the output would be its own world file (map.wld)\n"},
        {"map.tfw", {"map.tif", "dir.tif"}, "ERROR - dir.tfw: cannot create the world file: Is a directory\n"},
        {"map.tfw", {"map.tif", "null.tif"}, "ERROR - null.tfw: cannot create the world file: not a regular file\n"},
        {"map.tfw", {"map.tif", "twin.tif"}, "ERROR - twin.tfw: the output's world file would replace the input\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("map.tif"), rgb_fixture()));
        write_bytes(dir.path(c.world), std::vector<uint8_t>(world.begin(), world.end()));
        make_folder(dir.path("dir.tfw"));
        write_bytes(dir.path("dir.tif"), {'o', 'l', 'd'});
        ASSERT_TRUE(make_symbolic_link("/dev/null", dir.path("null.tfw")));
        ASSERT_TRUE(make_hard_link(dir.path("map.tif"), dir.path("twin.tfw")));
        const std::vector<std::string> listing = dir.listing();
        const std::vector<uint8_t> input = read_file(dir.path("map.tif"));
        const RunResult r = run_palette(c.args, dir.dir);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.listing(), listing) << c.err;
        EXPECT_EQ(read_file(dir.path("map.tif")), input) << c.err;
        EXPECT_EQ(read_text(dir.path(c.world)), world) << c.err;
        EXPECT_EQ(read_text(dir.path("dir.tif")), "old") << c.err;
    }

    // Standard output is written in place, whatever it leads to, and
    // nothing is made beside it.
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("map.tif"), rgb_fixture()));
    write_bytes(dir.path("map.tfw"), std::vector<uint8_t>(world.begin(), world.end()));
    const RunResult r =
        run_program("/bin/sh", {"-c", "exec \"$0\" map.tif /dev/stdout > out.tif", MORVALEN_PALETTE_EXE}, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "WARNING - map.tfw: not copied: /dev/stdout is written in place, and no file is made beside it\n");
    EXPECT_FALSE(file_exists("/dev/stdout.wld"));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"map.tfw", "map.tif", "out.tif"}));
    EXPECT_EQ(run_palette({"map.tif", "again.tif"}, dir.dir).status, 0);
    EXPECT_EQ(read_file(dir.path("out.tif")), read_file(dir.path("again.tif")));
}

// A row of tiles is held decoded while its rows are converted, so that each
// tile is decoded once; one too large to hold is refused with the command
// that retiles the image. Narrow tiles, 4096 of them across: only the tags
// are read, the tiles themselves are a byte each.
TEST(PaletteCli, RowOfTilesTooLargeIsRefused)
{
    ScratchDir dir;
    TIFF* tif = TIFFOpen(dir.path("narrow.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 65535);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4112);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 4112);
    uint8_t byte = 0;
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
        ASSERT_EQ(TIFFWriteRawTile(tif, t, &byte, 1), 1);
    TIFFClose(tif);
    const RunResult r = run_palette({"narrow.tif", "out.tif"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - narrow.tif: unsupported tile layout (16x4112 tiles): a row of them takes 257 MiB decoded "
                     "(256 MiB max.)\n"
                     "\tRetile it first: gdal_translate -co TILED=YES 'narrow.tif' 'narrow-tiled.tif' && "
                     "morvalen-palette 'narrow-tiled.tif' 'out.tif'\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"narrow.tif"});
}

} // namespace
