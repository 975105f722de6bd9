// Whole runs of the Windows programs on what only Windows has: names in
// other spellings, drive paths and backslashes, names in any script, the
// NUL device, an output another program holds open.
#include <gtest/gtest.h>

#include <windows.h>

#include "kap_reader.h"
#include "platform/windows/wide.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

namespace {

TiffFixture bay()
{
    TiffFixture f = palette_fixture(100, 148, 8, 3);
    f.pixels.resize(size_t(f.width) * f.height);
    // Pixels are 1 or 2 in runs of 97, never 0, so the warning about palette entry 0 does not
    // apply. Since 97 is not the row width of 100, the pattern shifts from row to row.
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>((i / 97) % 2 + 1);
    return f;
}

// In the program's order lat0 lon0 lat1 lon1: top left 48N 5W, bottom right 47N 4W.
const std::vector<std::string> corners = {"48", "-5", "47", "-4"};

// An empty output is left off the command line, so the program has to choose the chart's name
// itself.
std::vector<std::string> chart_args(const std::string& input, const std::string& output = "")
{
    std::vector<std::string> args = {input};
    args.insert(args.end(), corners.begin(), corners.end());
    if (!output.empty())
        args.push_back(output);
    return args;
}

// The folder as the system spells it in full, with backslashes ("Z:\tmp\...").
std::string full_path(const std::string& name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetFullPathNameW(widen(name).c_str(), MAX_PATH, path, nullptr);
    // On success the result is the length without the terminator; a value of MAX_PATH or more is
    // the size needed instead. Then, as on failure, the name is returned unchanged.
    return length > 0 && length < MAX_PATH ? narrow(std::wstring(path, length)) : name;
}

std::string upper(std::string text)
{
    // Only ASCII letters change, so the bytes of other UTF-8 characters stay intact.
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

} // namespace

TEST(Windows, NeverWritesOverTheInputWhateverItsSpelling)
{
    ScratchDir dir;
    CreateDirectoryW(widen(dir.path("sub")).c_str(), nullptr);
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), bay()));
    // A hard link is a second name for the same file, so no comparison of path spellings can tell
    // that hard.tif is the input.
    ASSERT_NE(CreateHardLinkW(widen(dir.path("hard.tif")).c_str(), widen(dir.path("bay.tif")).c_str(), nullptr), 0);
    const std::vector<uint8_t> before = read_file(dir.path("bay.tif"));
    const std::string drive = full_path(dir.path("bay.tif"));
    // The same file by other letter case, through the current folder, down and up again, by full
    // drive path in two cases, and by its hard link.
    for (const std::string& output : {std::string("BAY.TIF"), std::string("Bay.Tif"), std::string(".\\bay.tif"),
                                      std::string("sub\\..\\bay.tif"), drive, upper(drive), std::string("hard.tif")}) {
        const RunResult r = run_morvalen(chart_args("bay.tif", output), dir.dir);
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, "ERROR - KAP file " + output + " is the input file\n");
        const RunResult p = run_program(MORVALEN_PALETTE_EXE, {"bay.tif", output}, dir.dir);
        EXPECT_EQ(p.status, 1) << output;
        EXPECT_EQ(p.err, "ERROR - " + output + ": the output is the input file\n");
        // Checked after both programs in each round, so a failure names the spelling that let the
        // input be changed.
        EXPECT_EQ(read_file(dir.path("bay.tif")), before) << output;
    }
    // Neither a chart nor a temporary file may remain after the refusals.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.tif", "hard.tif", "sub"}));
}

TEST(Windows, FoldersAtEitherSeparator)
{
    ScratchDir dir;
    // The dot in "maps.v2" matters for the last case: its input has no extension, so cutting the
    // whole path at the last dot would name the chart maps.kap.
    for (const char* folder : {"out", "maps.v2"})
        CreateDirectoryW(widen(dir.path(folder)).c_str(), nullptr);
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), bay()));
    ASSERT_TRUE(write_tiff_fixture(dir.path("maps.v2/bay"), bay()));
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {chart_args("bay.tif", "out\\sub.kap"), "out/sub.kap"},
        {chart_args("bay.tif", full_path(dir.path("out")) + "\\drive.kap"), "out/drive.kap"},
        {chart_args("maps.v2\\bay"), "maps.v2/bay.kap"},
    };
    for (const auto& [args, output] : cases) {
        const RunResult r = run_morvalen(args, dir.dir);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        // The file is looked up with forward slashes although the program was given backslashes,
        // so both must lead to the same folder.
        EXPECT_TRUE(file_exists(dir.path(output))) << output;
    }
    EXPECT_FALSE(file_exists(dir.path("maps.kap"))) << "nothing written beside the folder";
}

TEST(Windows, NamesInAnyScriptAsOnLinux)
{
    ScratchDir dir;
    // The names are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
    // assumes for this source.
    const std::string greek = "\xce\x91\xce\xb9\xce\xb3\xce\xb1\xce\xaf\xce\xbf"; // Αιγαίο
    const std::string norse = "Bod\xc3\xb8";                                   // Bodø
    for (const std::string& name : {greek, norse}) {
        ASSERT_TRUE(write_tiff_fixture(dir.path("plain.tif"), bay()));
        // The image is written under an ASCII name and copied through the wide API, so TIFFOpen is
        // not handed the other script here. FALSE lets the copy replace an existing file.
        ASSERT_NE(CopyFileW(widen(dir.path("plain.tif")).c_str(), widen(dir.path(name + ".tif")).c_str(), FALSE), 0);
        const RunResult r = run_morvalen(chart_args(name + ".tif"), dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string chart = read_text(dir.path(name + ".kap"));
        // The chart's name in UTF-8, as Linux writes it: every row offset
        // after it as on Linux too.
        EXPECT_NE(chart.find("BSB/NA=KAP " + name + " AT "), std::string::npos) << name;
        const RunResult p = run_program(MORVALEN_PALETTE_EXE, {name + ".tif", name + "-palette.tif"}, dir.dir);
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(file_exists(dir.path(name + "-palette.tif")));
    }
}

TEST(Windows, DevicesAreWrittenNotReplaced)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), bay()));
    // The device name in both cases and in its full device spelling.
    for (const std::string& output : {std::string("NUL"), std::string("nul"), std::string("\\\\.\\NUL")}) {
        const RunResult r = run_morvalen(chart_args("bay.tif", output), dir.dir);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
    // Only the input may be listed: a file called NUL, or a temporary one meant to replace it,
    // would show up here.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"bay.tif"});
}

TEST(Windows, AnOutputAnotherProgramHoldsOpenStaysWhole)
{
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("bay.tif"), bay()));
    // The chart must exist before it can be held open. palette.tif gets the fixture's image and
    // plays the same part for the palette program.
    ASSERT_EQ(run_morvalen(chart_args("bay.tif", "bay.kap"), dir.dir).status, 0);
    ASSERT_TRUE(write_tiff_fixture(dir.path("palette.tif"), bay()));
    const std::vector<uint8_t> chart = read_file(dir.path("bay.kap"));
    const std::vector<uint8_t> image = read_file(dir.path("palette.tif"));
    // As a chart plotter holds the chart it shows: read, shared for reading only.
    std::vector<HANDLE> held;
    // Sharing for reading only makes Windows refuse to let others open the file for writing or
    // delete it while the handle lives, so both outputs are locked against replacement.
    for (const char* name : {"bay.kap", "palette.tif"})
        held.push_back(CreateFileW(widen(dir.path(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Without both locks the runs below would simply succeed, so the test stops here if either
    // open failed.
    ASSERT_NE(held[0], INVALID_HANDLE_VALUE);
    ASSERT_NE(held[1], INVALID_HANDLE_VALUE);
    const RunResult r = run_morvalen(chart_args("bay.tif", "bay.kap"), dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - KAP file bay.kap is open in another program: close it there and run again (the file is "
                     "left as it was)\n");
    const RunResult p = run_program(MORVALEN_PALETTE_EXE, {"bay.tif", "palette.tif"}, dir.dir);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "ERROR - palette.tif: the output is open in another program: close it there and run again (the "
                     "file is left as it was)\n");
    // The handles must be closed before the last run, which expects to replace bay.kap.
    for (const HANDLE handle : held)
        CloseHandle(handle);
    // Comparing the bytes checks the promise in both messages that the file is left as it was.
    EXPECT_EQ(read_file(dir.path("bay.kap")), chart);
    EXPECT_EQ(read_file(dir.path("palette.tif")), image);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bay.kap", "bay.tif", "palette.tif"})) << "no temporary left";
    // Let go of, the files are replaced as any other.
    EXPECT_EQ(run_morvalen(chart_args("bay.tif", "bay.kap"), dir.dir).status, 0);
}
