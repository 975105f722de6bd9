// Writing an output file so that it appears whole or not at all.
//
// A regular file, or a name that does not exist yet, is written as a
// temporary file in the same folder and renamed over the name once complete:
// a run that fails or is interrupted leaves what was there before, and two
// runs writing one name each leave a whole file (the last to finish wins). A
// symbolic link is followed; the file it leads to is the one replaced, and
// the link stays. Anything else the name may be (a character device such as
// /dev/null, a FIFO, /dev/stdout) is written in place and never replaced.
#pragma once

#include <string>
#include <sys/types.h>

struct OutputFile {
    std::string name;      // as given
    std::string temporary; // the file being written; empty when written in place
    std::string target;    // what the temporary is renamed to: `name` with its links followed
    int fd = -1;           // open for writing
    int slot = -1;         // the run's record of the temporary, while there is one
};

enum class OutputRefusal {
    none,
    input,    // the output is the very file `input_fd` has open
    creation, // cannot be created or opened: see `error`
};

struct OutputOpening {
    OutputRefusal refusal = OutputRefusal::none;
    int error = 0; // errno value, for OutputRefusal::creation
};

// Opens `name` for writing into `output`: a new temporary file (mode that of
// the file it replaces, or 0666 less the umask) or the name itself when it is
// neither a regular file nor missing. Refuses, before anything is written,
// an output that is the input file (`input_fd`, -1 for none), whatever the
// spelling or link. From here until commit_output_file or
// discard_output_file, a failure through fail() and the signals that end a
// run by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ) remove
// the temporary file.
// Any output of the run still pending (left by a run that did not finish,
// in a harness that goes on after a failure) is removed first.
OutputOpening open_output_file(OutputFile& output, const std::string& name, int input_fd);

// The same, keeping the outputs already pending: for a run that writes
// several files at once (up to 256 temporaries), each committed or
// discarded on its own, all removed on a failure or an ending signal.
OutputOpening open_further_output_file(OutputFile& output, const std::string& name, int input_fd);

// Whether the output is written in place (no temporary, no rename).
bool output_in_place(const OutputFile& output);

// Makes what was written durable: fsync of a temporary file (a device or
// FIFO written in place has nothing to sync). 0 or an errno value.
int sync_output_file(const OutputFile& output);

// Puts the finished file in place: closes `fd` unless the caller has
// (set fd to -1 then), renames the temporary over the target and syncs the
// folder. 0 or an errno value; on failure the temporary is removed.
int commit_output_file(OutputFile& output);

// Gives the output up: closes `fd` unless the caller has, removes the
// temporary file. What was there before stays as it was.
void discard_output_file(OutputFile& output);

// The folder part of a file name: "." for a name without one, "/" for a
// name at the root.
std::string folder_of(const std::string& name);

// Empties `fd` when it is a regular file (the temporary, or a file written
// in place); a device or FIFO is left be, so that /dev/null and /dev/full
// still take an output. False when that fails.
bool truncate_regular_file(int fd);

// Removes the temporary files of the run, if there are any, and closes
// their folders; async-signal-safe and safe to call more than once.
void remove_pending_output();

// Makes folder `name` (mode 0777 less the umask) unless it is one already;
// its parent must exist. 0 or an errno value.
int make_folder(const std::string& name);
