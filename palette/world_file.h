// A world file (.tfw, .tifw or .wld) beside the input, copied beside the
// output: put in place with the image, or not at all.
#pragma once

#include <cstddef>
#include <string>

#include "output/atomic_file.h"
#include "platform/file_identity.h"

// A world file (.tfw, .tifw or .wld, upper or lower case) beside a TIFF, as
// GDAL looks for it: its bytes, to be written beside the output.
struct WorldFile {
    std::string name;      // empty: there is none
    std::string extension; // as found, without the dot
    std::string bytes;
    FileIdentity identity;
};

// Looks for the world file of `inputname`. Ends the run when it is there
// but cannot be read.
WorldFile find_world_file(const std::string& inputname);

// The copy of a world file beside the output, from its planning to its
// commit through the output writer.
struct WorldCopy {
    std::string name;   // as GDAL looks for it beside the output; empty: none
    std::string source; // the input's world file
    std::string bytes;
    OutputFile file;    // its temporary, once opened
};

// Works out, before any file is written, where `world` is copied beside
// `outputname`. Ends the run when the output is the input's world file, or
// when the copy's name is the output's own, the input's (`input_fd`), a
// folder or anything but a file. None when there is no world file, or when
// the name is the input's world file itself.
WorldCopy plan_world_copy(const WorldFile& world, const std::string& outputname, int input_fd);

// Opens the copy's temporary beside its target, keeping the output's own
// pending: once opened, a failure or an ending signal removes both. Ends the
// run when it cannot be created.
void open_world_copy(WorldCopy& copy, int input_fd);

// Writes the copy whole into its temporary, syncs and closes it; 0 (also
// when there is nothing to write) or an errno value.
int write_world_copy(WorldCopy& copy);

// Writes `size` bytes at descriptor `fd`'s position, through interrupted
// writes; 0, or the errno value of the write that failed (EIO for one that
// wrote nothing).
int write_whole(int fd, const char* bytes, size_t size);
