#include "output/atomic_file.h"

#include <cerrno>
#include <cstring>

#include "driver/report.h"

namespace {

FailureHandler next_failure_handler = nullptr;

// The descriptor of an output written in place, from its opening to its
// commit or discard: after a failure it takes nothing more.
int in_place_fd = -1;

// Turns the in-place output's descriptor to the null device, so that what
// stdio still holds for it does not go out as the process ends, and the
// descriptor its writer closes stays a descriptor of its own.
void silence_in_place_output()
{
    if (in_place_fd < 0)
        return;
    silence_output_descriptor(in_place_fd);
    in_place_fd = -1;
}

// Runs before fail() reports: the temporary goes, an output written in place
// takes no more, then whatever handled failures before (a harness's) has its
// turn.
void on_failure(const std::string& message)
{
    remove_pending_output();
    silence_in_place_output();
    if (next_failure_handler != nullptr)
        next_failure_handler(message);
}

void install_cleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    next_failure_handler = set_failure_handler(on_failure);
    install_signal_cleanup();
}

OutputOpening refused(OutputRefusal refusal, int error)
{
    OutputOpening opening;
    opening.refusal = refusal;
    opening.error = error;
    return opening;
}

} // namespace

bool truncate_regular_file(int fd)
{
    const int error = empty_regular_file(fd);
    errno = error;
    return error == 0;
}

void remove_pending_output()
{
    remove_pending_temporary();
}

OutputOpening open_output_file(OutputFile& output, const std::string& name, int input_fd)
{
    install_cleanup();
    // What a run that did not finish left (in a harness that goes on after
    // a failure) goes first.
    remove_pending_output();
    return open_further_output_file(output, name, input_fd);
}

OutputOpening open_further_output_file(OutputFile& output, const std::string& name, int input_fd)
{
    install_cleanup();
    output = OutputFile();
    output.name = name;

    const int error = find_output_place(name, input_fd, output.place);
    if (error != 0)
        return refused(OutputRefusal::creation, error);
    if (output.place.is_input) {
        release_output_place(output.place);
        return refused(OutputRefusal::input, 0);
    }
    if (output.place.in_place) {
        // Written through, never replaced nor emptied.
        output.fd = output.place.fd;
        output.place.fd = -1;
        in_place_fd = output.fd;
        return OutputOpening();
    }
    const int created = create_output_temporary(output.place, output.pending);
    if (created != 0) {
        release_output_place(output.place);
        return refused(OutputRefusal::creation, created);
    }
    output.fd = output.pending.fd;
    output.pending.fd = -1;
    // An unnamed temporary is known by its folder.
    output.temporary = folder_of(output.place.path) + "/" + output.pending.name;
    return OutputOpening();
}

bool output_in_place(const OutputFile& output)
{
    return output.temporary.empty();
}

bool output_rewindable(const OutputFile& output)
{
    return !output_in_place(output) || output.place.rewindable;
}

bool output_positioned(const OutputFile& output)
{
    return !output_in_place(output) || output.place.positioned;
}

int end_output_file(const OutputFile& output, uint64_t size)
{
    if (!output_in_place(output) || !output.place.positioned || output.fd < 0)
        return 0;
    return cut_regular_file(output.fd, size);
}

int sync_output_file(const OutputFile& output)
{
    if (output_in_place(output) || output.fd < 0)
        return 0;
    return sync_output_descriptor(output.fd);
}

int commit_output_file(OutputFile& output)
{
    if (output.place.in_place)
        in_place_fd = -1;
    int error = 0;
    if (output.fd >= 0)
        error = close_output_descriptor(output.fd);
    output.fd = -1;
    if (output_in_place(output))
        return error;
    if (error != 0) {
        discard_output_file(output);
        return error;
    }
    int sync_error = 0;
    error = commit_output_temporary(output.place, output.pending, sync_error);
    if (error != 0) {
        discard_output_file(output);
        return error;
    }
    release_output_place(output.place);
    output.temporary.clear();
    // The file is in place whatever the folder's sync says: a warning, no
    // error that would say it was not written.
    if (sync_error != 0)
        warn(format_text("WARNING - %s is written, but its folder could not be synced (%s): it may not survive a "
                         "crash\n",
                         output.name.c_str(), std::strerror(sync_error)));
    return 0;
}

void discard_output_file(OutputFile& output)
{
    if (output.place.in_place)
        in_place_fd = -1;
    if (output.fd >= 0)
        close_output_descriptor(output.fd);
    output.fd = -1;
    if (!output_in_place(output)) {
        discard_output_temporary(output.pending);
        release_output_place(output.place);
    }
    output.temporary.clear();
}
