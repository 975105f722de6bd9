// Writing an output file so that it appears whole or not at all.
//
// A regular file, or a name that does not exist yet, is written as a
// temporary file in the same folder (one without a name where the file
// system makes such files) and put in place of the name once complete: a run
// that fails or is interrupted leaves what was there before, and two runs
// writing one name each leave a whole file (the last to finish wins). A
// symbolic link is followed as the system would follow it (see
// platform/output_temporary.h); the file it leads to is the one replaced,
// and the link stays. Anything else the name may be (a character device such
// as /dev/null, a FIFO, /dev/stdout) is written in place, never replaced nor
// emptied. The system's part of all this is platform/output_temporary.h's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_temporary.h"
#include "platform/paths.h" // folder_of

struct OutputFile {
    std::string name;      // as given
    std::string temporary; // the file being written (its folder and a slash when it has no name); empty in place
    int fd = -1;           // open for writing
    OutputPlace place;     // where `name` leads
    OutputTemporary pending;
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

// Opens `name` for writing into `output`: a new temporary file (mode, owner,
// extended attributes and ACL those of the file it replaces, or mode 0666
// less the umask) or the name itself when it is neither a regular file nor
// missing. Refuses, before anything is written, an output that is the input
// file (`input_fd`, -1 for none), whatever the spelling or link, and one the
// caller could not open for writing (EACCES), a link not to be followed
// included. From here until commit_output_file or
// discard_output_file, a failure through fail() and the signals that end a
// run by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ) remove
// the temporary file.
// Any output of the run still pending (left by a run that did not finish,
// in a harness that goes on after a failure) is removed first.
OutputOpening open_output_file(OutputFile& output, const std::string& name, int input_fd);

// The same, keeping the outputs already pending: for a run that writes
// several files at once (up to max_pending_outputs temporaries, or EMFILE),
// each committed or discarded on its own, all removed on a failure or an
// ending signal.
OutputOpening open_further_output_file(OutputFile& output, const std::string& name, int input_fd);

// Whether the output is written in place (no temporary, no rename).
bool output_in_place(const OutputFile& output);

// Whether the output may be written again from its first byte
// (truncate_regular_file, then a seek to 0): a temporary, or a device that
// seeks, such as /dev/null; not a pipe, a FIFO, a terminal, nor a file
// written in place, which is never emptied.
bool output_rewindable(const OutputFile& output);

// Whether bytes may be written at any offset from the output's first byte and
// read back: a temporary, or a regular file written in place from its start
// and not open for appending.
bool output_positioned(const OutputFile& output);

// Ends an output written in place from its first byte (output_positioned)
// after its `size` bytes, so that nothing a longer file left there follows
// it; a temporary, a device, a FIFO or a file written past its start is left
// be. 0 or an errno value.
int end_output_file(const OutputFile& output, uint64_t size);

// Makes what was written durable: fsync of a temporary file (a device or
// FIFO written in place has nothing to sync). 0 or an errno value.
int sync_output_file(const OutputFile& output);

// Puts the finished file in place: closes `fd` unless the caller has
// (set fd to -1 then; a close that fails commits nothing), puts the
// temporary in place of the target and syncs the folder. 0 or an errno
// value; on failure the temporary is removed and the target is as it was.
// Once the file is in place the result is 0: a folder sync that fails is a
// warning that the file may not survive a crash.
int commit_output_file(OutputFile& output);

// Gives the output up: closes `fd` unless the caller has, removes the
// temporary file. What was there before stays as it was.
void discard_output_file(OutputFile& output);

// Empties `fd` when it is a regular file (the temporary, or a file written
// in place); a device or FIFO is left be, so that /dev/null and /dev/full
// still take an output. False when that fails.
bool truncate_regular_file(int fd);

// Removes the temporary files of the run, if there are any, and closes
// their folders; async-signal-safe and safe to call more than once.
void remove_pending_output();
