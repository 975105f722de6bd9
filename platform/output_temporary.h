// The system's part of writing an output whole or not at all: where an
// output name leads, a temporary file beside the file it leads to, putting
// the temporary in that file's place or giving it up, and the clean-up that
// runs when a signal ends the run. output/atomic_file.cpp is the flow over
// these; nothing here ends the run or writes a message.
//
// A run may hold up to max_pending_outputs output places at once, each with
// at most one temporary. The functions that can fail return an errno value
// (0 for success), whatever the system's own codes are.
#pragma once

#include <cstdint>
#include <string>

constexpr int max_pending_outputs = 256;

// Where an output name leads, as find_output_place found it.
struct OutputPlace {
    // Written through, never replaced: a device, a FIFO, a socket, or a file
    // reached through a descriptor's name (/dev/stdout, /dev/fd/N). `fd` is
    // then open on it for writing.
    bool in_place = false;
    // A file is there now (a regular file, when not in place).
    bool exists = false;
    // The file `name` names once its links are followed, as a name: for
    // messages and folder_of only, never opened again by name.
    std::string path;
    // Not in place: the folder `path` is in, held open from
    // find_output_place to release_output_place (a descriptor or a handle),
    // and `path`'s last component there. The temporary is made in that
    // folder and put in place under `base`.
    intptr_t folder = -1;
    std::string base;
    // In place: open for writing on what the name leads to, never emptied:
    // a descriptor's own file keeps its position and its append mode (the
    // chart goes where `>> log` puts it). The caller owns and closes it.
    int fd = -1;
    // In place: bytes may be written at any offset from the output's first
    // byte and read back (a regular file, at its start, not open for
    // appending), as they always may in a temporary.
    bool positioned = false;
    // In place: the output may be written again from its first byte with
    // nothing to empty first (a device that seeks, such as /dev/null); false
    // when unsure. A temporary always may.
    bool rewindable = false;
    // The name leads to the file `input_fd` has open.
    bool is_input = false;
    // Not in place: the implementation's record of the place, where the
    // clean-up finds it.
    intptr_t record = -1;
};

// Follows `name` as the system follows a name it opens: every link on the
// way, the last one included, as far as the system's own checks allow. A
// link in a folder that is sticky and writable by all (/tmp) is followed
// only when the caller or the folder's owner owns it, also where the system
// itself is not set to check that; a dangling link leads to the name it
// holds, which is then made (in a folder that exists). `input_fd` (-1 for
// none) is compared with what the name leads to. Errors:
//   EISDIR     a folder, or a name that ends in one
//   EACCES     a link not to be followed, as above; or an existing file
//              that the caller could not open for writing (its permissions
//              and ACL as the system applies them to the caller's effective
//              ids, root's included); a folder the caller cannot write to is
//              create_output_temporary's EACCES
//   ENOENT     a link to a descriptor that is not open, a missing folder
//   ELOOP, ENAMETOOLONG, ENOTDIR and the like, as opening would give
//   EMFILE     max_pending_outputs places held already
// On success the place is held until release_output_place; on failure
// nothing is held.
int find_output_place(const std::string& name, int input_fd, OutputPlace& place);

// Lets go of what find_output_place holds (the folder; not `fd`). Safe to
// call more than once.
void release_output_place(OutputPlace& place);

// The file being written in place of a replaced output.
struct OutputTemporary {
    // Open for reading and writing, the caller's to write to and to close
    // (commit_output_temporary does not need it open).
    int fd = -1;
    // Its name in the place's folder, or empty while it has none (the
    // system's unnamed temporary files: nothing of it is left after a
    // kill, even SIGKILL). A named one, ".BASE.XXXXXX", is removed by
    // remove_pending_temporary.
    std::string name;
    // The implementation's record of it, to put it in place (for an unnamed
    // file, a descriptor of its own) and to clean it up.
    intptr_t kept = -1;
};

// Creates the temporary in `place.folder`: unnamed where the file system
// allows that, else named ".BASE.XXXXXX". A file it replaces lends it its
// mode, its owner and group (where the caller may give them), and its
// extended attributes and ACL (where the file system keeps them); a new one
// has mode 0666 less the umask. From here to commit or discard, a signal
// that ends the run removes a named temporary (see install_signal_cleanup).
int create_output_temporary(const OutputPlace& place, OutputTemporary& temporary);

// Puts the complete temporary in place under `place.base` in one step, over
// any file there, and makes the folder's new entry durable. The caller has
// made the contents durable and closed `temporary.fd` (or not: it is left
// alone). Returns 0 once the file is in place, whatever the folder's sync
// did; `sync_error` is then 0, or the errno value of a folder sync that
// failed (the file is in place but may not be after a crash; a file system
// that cannot sync a folder counts as success). Otherwise an errno value,
// with nothing in place and nothing of the temporary left: EBUSY when a
// program has the file open and will not let it be replaced (on Windows, a
// chart plotter showing it).
int commit_output_temporary(OutputPlace& place, OutputTemporary& temporary, int& sync_error);

// Gives the temporary up: closes what it holds (`fd` too, unless the
// caller set it to -1) and removes it; what `place` leads to is untouched.
void discard_output_temporary(OutputTemporary& temporary);

// Makes what was written to `fd` durable (a device or FIFO has nothing to
// make durable: 0).
int sync_output_descriptor(int fd);

// Closes `fd`, with the error a close reports (a write the system took but
// could not place).
int close_output_descriptor(int fd);

// Empties `fd` when it is a regular file; a device or FIFO is left be.
int empty_regular_file(int fd);

// Cuts `fd` to its first `size` bytes when it is a regular file; a device or
// FIFO is left be.
int cut_regular_file(int fd, uint64_t size);

// Makes `fd` a descriptor of the null device (left as it is where there is
// none), so that nothing more written to it goes out: for an output written
// in place, after the run failed.
void silence_output_descriptor(int fd);

// Installed once: the signals that end a run by default and that a user or
// the system sends to stop it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ, or what the system has of them) remove a named temporary, then
// end the run as they would have. A signal the run was started to ignore
// stays ignored.
void install_signal_cleanup();

// Removes every named temporary of the run and lets go of every place held
// (their folders, unnamed temporaries' own descriptors: not `fd`s);
// async-signal-safe, and safe to call more than once.
void remove_pending_temporary();
