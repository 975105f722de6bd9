// A world file (.tfw, .tifw or .wld) beside the input, copied beside the
// output: put in place with the image, or not at all.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

// A world file (.tfw, .tifw or .wld, upper or lower case) beside a TIFF, as
// GDAL looks for it: its bytes, to be written beside the output.
struct WorldFile {
    std::string name;      // empty: there is none
    std::string extension; // as found, without the dot
    std::string bytes;
    dev_t device = 0;
    ino_t inode = 0;
};

// Looks for the world file of `inputname`. Ends the run when it is there
// but cannot be read.
WorldFile find_world_file(const std::string& inputname);

// The copy of a world file beside the output, from its planning to its
// rename.
struct WorldCopy {
    std::string name;      // as GDAL looks for it beside the output; empty: none
    std::string source;    // the input's world file
    std::string target;    // `name`, a link followed
    std::string bytes;
    bool replaces = false; // a file of that name is there: its mode and owner are kept
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string temporary; // while written, until renamed or removed
    bool holding = false;  // the ending signals wait until then
    sigset_t previous;
};

// Works out, before any file is written, where `world` is copied beside
// `outputname`. Ends the run when the output is the input's world file, or
// when the copy's name is the output's own, the input's (`input_fd`), a
// folder or anything but a file. None when there is no world file, or when
// the name is the input's world file itself.
WorldCopy plan_world_copy(const WorldFile& world, const std::string& outputname, int input_fd);

// Writes the copy whole into a temporary file beside its target and syncs
// it. The signals that end a run wait from here until commit_world_copy or
// discard_world_copy, so that the temporary never outlives the run. 0 (also
// when there is nothing to write) or an errno value; on failure nothing is
// left.
int write_world_temporary(WorldCopy& copy);

// Renames the temporary over the target. 0 or an errno value; on failure
// the temporary is removed and the target is as it was. A folder that
// cannot be synced afterwards is only warned of: the copy is in place.
int commit_world_copy(WorldCopy& copy);

// Removes the temporary, if any; the target stays as it was.
void discard_world_copy(WorldCopy& copy);
