// Helpers shared by the tests: scratch folders, files, running the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder for one test, removed with its contents when done.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> listing() const; // names in the folder, sorted
    std::string dir;
};

// The names in `folder`, sorted; none when it does not exist.
std::vector<std::string> folder_listing(const std::string& folder);

// morvalen's usage text and colour hint, byte for byte.
extern const std::string usage;
extern const std::string hint;
// The warning after a chart whose pixels use colour 0, for input `name`;
// empty when no value in `pixels` is 0.
std::string colour_zero_lines(const std::string& name);
std::string colour_zero_lines(const std::string& name, const std::vector<uint8_t>& pixels);

// The line after the colour hint, for an input named in.tif.
extern const std::string palette_route;
// What follows a hint's morvalen-palette command that makes `made` (quoted)
// where morvalen-palette reprojects: " && morvalen 'made'"; otherwise nothing.
std::string then_chart(const std::string& made);
// A hint to reproject or cut in.tif, after `lead`: the gdalwarp command given,
// or morvalen-palette's one step where it reprojects.
std::string warp_hint(const std::string& lead, const std::string& gdalwarp);

// A command line for `input` with corners from 1N 0E to 0N whose raster has
// the proportions height / width = ratio.
std::vector<std::string> args_for(const std::string& input, double ratio);

// Whether standard error begins with the stretch warning, for input "in.tif".
bool stretch_warned(const std::string& err);
// Standard error without the stretch warning's lines it may begin with.
std::string without_stretch_warning(const std::string& err);

struct RunResult {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs the morvalen executable with `args` (after the command name).
RunResult run_morvalen(const std::vector<std::string>& args, const std::string& cwd = "");
// Runs the executable `program` with `args`, in `cwd`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = "");

std::vector<uint8_t> read_file(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);

// A hard link `to` of the file `from`, a symbolic link `link` holding
// `target`: true when made. (Folders: platform/folder.h's make_folder.)
bool make_hard_link(const std::string& from, const std::string& to);
bool make_symbolic_link(const std::string& target, const std::string& link);
