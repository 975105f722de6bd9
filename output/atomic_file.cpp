#include "output/atomic_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/report.h"
#include "input/file_identity.h"

namespace {

// The temporary files of the run, where a signal handler can reach them:
// each one's folder (open from the temporary's creation to its rename) and
// its name there, which is never longer than NAME_MAX. A program writes one
// output at a time, or a set of charts at once.
struct PendingOutput {
    int folder = -1;
    char name[NAME_MAX + 1];
    volatile std::sig_atomic_t pending = 0;
};
constexpr int max_pending_outputs = 256;
PendingOutput pending_outputs[max_pending_outputs];

// Removes slot `slot`'s temporary, if it has one, and closes its folder;
// async-signal-safe.
void remove_pending_slot(int slot)
{
    PendingOutput& p = pending_outputs[slot];
    if (p.pending) {
        unlinkat(p.folder, p.name, 0);
        p.pending = 0;
    }
    if (p.folder >= 0) {
        close(p.folder);
        p.folder = -1;
    }
}

// Links followed at most, as the system itself does.
constexpr int max_links = 40;

// The signals that end a run by default and that a user or the system sends
// to stop it: the temporary goes before the process does.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

void on_signal(int signal)
{
    remove_pending_output();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

FailureHandler next_failure_handler = nullptr;

// Runs before fail() reports: the temporary goes, then whatever handled
// failures before (a harness's) has its turn.
void on_failure(const std::string& message)
{
    remove_pending_output();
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
    for (const int signal : ending_signals) {
        // A signal the run was started to ignore (nohup, a background job,
        // `trap '' XFSZ`) stays ignored.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            struct sigaction act {};
            act.sa_handler = on_signal;
            sigemptyset(&act.sa_mask);
            sigaction(signal, &act, nullptr);
        }
    }
}

// The ending signals wait while the temporary is created, renamed or
// removed, so that the record of it never disagrees with the folder.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : ending_signals)
            sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

std::string base_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether `folder`, its own links followed, lies in /proc: a link there
// (/dev/stdout, /dev/fd/N) leads to whatever a descriptor has open, which is
// written through and not replaced.
bool in_proc(const std::string& folder)
{
    char* real = realpath(folder.c_str(), nullptr);
    const bool proc = real != nullptr && std::strncmp(real, "/proc/", 6) == 0;
    std::free(real);
    return proc;
}

// `name` with the symbolic links of its last component followed, as far as
// they lead (a dangling link leads to the name it holds). 0, or an errno
// value; `proc` is set when a link is one of /proc's.
int follow_links(const std::string& name, std::string& target, bool& proc)
{
    target = name;
    proc = false;
    for (int hop = 0; hop <= max_links; ++hop) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (in_proc(folder_of(target))) {
            proc = true;
            return 0;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t length = readlink(target.c_str(), text.data(), text.size());
        if (length < 0)
            return errno;
        if (size_t(length) >= text.size())
            return ENAMETOOLONG;
        text.resize(static_cast<size_t>(length));
        target = !text.empty() && text[0] == '/' ? text : folder_of(target) + "/" + text;
    }
    return ELOOP;
}

// Six characters for a temporary's name, from the system's random source.
void fill_random(char* at)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        static unsigned counter = 0;
        const unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + ++counter * 40503u;
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
    for (size_t i = 0; i < sizeof bytes; ++i)
        at[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// Creates the temporary file ".NAME.XXXXXX" beside `target` (NAME cut so
// that the whole stays within NAME_MAX) and records it. 0 or an errno value.
int create_temporary(OutputFile& output)
{
    const std::string folder = folder_of(output.target);
    const int folderfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderfd < 0)
        return errno;
    const std::string base = base_of(output.target);
    const std::string stem = "." + base.substr(0, NAME_MAX - 8) + ".";
    char name[NAME_MAX + 1];
    std::memcpy(name, stem.c_str(), stem.size());
    name[stem.size() + 6] = '\0';
    SignalsHeld held;
    int slot = 0;
    while (slot < max_pending_outputs && pending_outputs[slot].folder >= 0)
        ++slot;
    if (slot == max_pending_outputs) {
        close(folderfd);
        return EMFILE;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(name + stem.size());
        const int fd = openat(folderfd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output.fd = fd;
            output.temporary = folder + "/" + name;
            output.slot = slot;
            PendingOutput& p = pending_outputs[slot];
            p.folder = folderfd;
            std::memcpy(p.name, name, sizeof name);
            p.pending = 1;
            return 0;
        }
        if (errno != EEXIST) {
            const int error = errno;
            close(folderfd);
            return error;
        }
    }
    close(folderfd);
    return EEXIST;
}

OutputOpening refused(OutputRefusal refusal, int error)
{
    OutputOpening opening;
    opening.refusal = refusal;
    opening.error = error;
    return opening;
}

} // namespace

std::string folder_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool truncate_regular_file(int fd)
{
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

void remove_pending_output()
{
    for (int slot = 0; slot < max_pending_outputs; ++slot)
        remove_pending_slot(slot);
}

OutputOpening open_output_file(OutputFile& output, const std::string& name, int input_fd)
{
    // One output at a time: one left over from a run that did not finish
    // (in a harness that goes on after a failure) goes first.
    remove_pending_output();
    return open_further_output_file(output, name, input_fd);
}

OutputOpening open_further_output_file(OutputFile& output, const std::string& name, int input_fd)
{
    install_cleanup();
    output = OutputFile();
    output.name = name;
    output.target = name;

    struct stat st {};
    const bool exists = stat(name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return refused(OutputRefusal::creation, errno);
    if (exists && S_ISDIR(st.st_mode))
        return refused(OutputRefusal::creation, EISDIR);
    if (names_same_file(name, input_fd))
        return refused(OutputRefusal::input, 0);

    bool proc = false;
    if (!exists || S_ISREG(st.st_mode)) {
        const int error = follow_links(name, output.target, proc);
        if (error != 0)
            return refused(OutputRefusal::creation, error);
        // A link into /proc to a descriptor that is not open.
        if (!exists && proc)
            return refused(OutputRefusal::creation, ENOENT);
    }
    if (exists && (!S_ISREG(st.st_mode) || proc)) {
        // Written through, never replaced; truncated only if it is a
        // regular file (one a descriptor has open).
        output.target = name;
        // A regular file is opened to be read back too, where it can be
        // (morvalen-palette renumbers what it wrote); a device or a FIFO
        // only to be written.
        output.fd = S_ISREG(st.st_mode) ? open(name.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (output.fd < 0)
            output.fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (output.fd < 0)
            return refused(OutputRefusal::creation, errno);
        OutputOpening opening;
        if (same_file(output.fd, input_fd))
            opening = refused(OutputRefusal::input, 0);
        else if (!truncate_regular_file(output.fd))
            opening = refused(OutputRefusal::creation, errno);
        if (opening.refusal != OutputRefusal::none) {
            close(output.fd);
            output.fd = -1;
        }
        return opening;
    }
    if (base_of(output.target).empty())
        return refused(OutputRefusal::creation, EISDIR);

    const int error = create_temporary(output);
    if (error != 0)
        return refused(OutputRefusal::creation, error);
    if (exists) {
        // The replacement keeps the owner (when allowed) and the mode.
        if (fchown(output.fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the run's own owner stays.
        }
        fchmod(output.fd, st.st_mode & 07777);
    }
    return OutputOpening();
}

bool output_in_place(const OutputFile& output)
{
    return output.temporary.empty();
}

int sync_output_file(const OutputFile& output)
{
    if (output_in_place(output) || output.fd < 0)
        return 0;
    return fsync(output.fd) == 0 ? 0 : errno;
}

int commit_output_file(OutputFile& output)
{
    int error = 0;
    if (output.fd >= 0 && close(output.fd) != 0)
        error = errno;
    output.fd = -1;
    if (output_in_place(output))
        return error;
    if (error != 0) {
        discard_output_file(output);
        return error;
    }
    PendingOutput& p = pending_outputs[output.slot];
    {
        SignalsHeld held;
        if (renameat(p.folder, p.name, p.folder, base_of(output.target).c_str()) != 0) {
            error = errno;
            remove_pending_slot(output.slot);
        }
        p.pending = 0;
    }
    // The rename itself made durable; a file system that cannot sync a
    // folder says EINVAL.
    if (error == 0 && fsync(p.folder) != 0 && errno != EINVAL)
        error = errno;
    remove_pending_slot(output.slot); // nothing pending now: closes the folder
    output.slot = -1;
    output.temporary.clear();
    return error;
}

void discard_output_file(OutputFile& output)
{
    if (output.fd >= 0)
        close(output.fd);
    output.fd = -1;
    if (!output_in_place(output) && output.slot >= 0) {
        SignalsHeld held;
        remove_pending_slot(output.slot);
    }
    output.slot = -1;
    output.temporary.clear();
}

int make_folder(const std::string& name)
{
    struct stat st {};
    if (stat(name.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    return mkdir(name.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}
