#include "platform/output_temporary.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The run's output places, where a signal handler can reach them: each
// one's folder (open from find_output_place to release_output_place), its
// unnamed temporary's own descriptor, and the name there of a named
// temporary, never longer than NAME_MAX. A record is known by its slot and
// the generation it was taken in, so that one let go of by the clean-up and
// taken again is never let go of twice.
struct PendingOutput {
    int folder = -1;
    int kept = -1;
    char name[NAME_MAX + 1];
    volatile std::sig_atomic_t named = 0;
    unsigned generation = 0;
};
PendingOutput pending_outputs[max_pending_outputs];

constexpr intptr_t slots = max_pending_outputs;

// The record `record` stands for, or null when it was let go of.
PendingOutput* pending_of(intptr_t record, int folder)
{
    if (record < 0)
        return nullptr;
    PendingOutput& p = pending_outputs[record % slots];
    return p.generation == static_cast<unsigned>(record / slots) && p.folder >= 0 && p.folder == folder ? &p : nullptr;
}

// Removes the record's named temporary and closes what it holds;
// async-signal-safe.
void remove_pending(PendingOutput& p)
{
    if (p.kept >= 0) {
        close(p.kept);
        p.kept = -1;
    }
    if (p.named) {
        unlinkat(p.folder, p.name, 0);
        p.named = 0;
    }
    if (p.folder >= 0) {
        close(p.folder);
        p.folder = -1;
    }
}

// Links followed at most, as the system itself does.
constexpr int max_links = 40;

constexpr long proc_super_magic = 0x9fa0;

// The signals that end a run by default and that a user or the system sends
// to stop it: the temporary goes before the process does.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

void on_signal(int signal)
{
    remove_pending_temporary();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The ending signals wait while a temporary is named, renamed or removed, so
// that the record of it never disagrees with the folder.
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

void close_quietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

bool on_proc(int fd)
{
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == proc_super_magic;
}

// Whether the system would follow the link `link` in folder `folder`: not
// one in a sticky folder that all may write to, unless the caller or the
// folder's owner owns it (what Linux checks where fs.protected_symlinks is
// set; checked here whatever it is set to).
bool may_follow(const struct stat& folder, const struct stat& link)
{
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0)
        return true;
    return link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// The path's components, in order, onto the front of `rest` (which is
// worked from its back).
void push_components(const std::string& path, std::vector<std::string>& rest)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = parts.size(); i-- > 0;)
        rest.push_back(parts[i]);
}

std::string joined(const std::string& folder, const std::string& base)
{
    if (folder.empty())
        return base;
    return folder.back() == '/' ? folder + base : folder + "/" + base;
}

// `name` up to its last component, opened component by component without the
// system following any link, each link met checked with may_follow and its
// text walked in its turn; a link in /proc (a descriptor's or a process's)
// is left to the system to follow. The last component, once it is no link,
// is left in `base` with the open folder it is in in `folder`; `path` is
// that file as a name. `link_in_proc` tells a last component that is a link
// in /proc (/dev/stdout's /proc/self/fd/1), which is not followed.
int walk(const std::string& name, int& folder, std::string& base, std::string& path, bool& link_in_proc)
{
    folder = -1;
    link_in_proc = false;
    std::vector<std::string> rest;
    if (name.empty())
        return ENOENT;
    push_components(name, rest);
    if (rest.empty() || name.back() == '/')
        return EISDIR;
    std::string at = name[0] == '/' ? "/" : "";
    int current = open(name[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return errno;
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.back();
        rest.pop_back();
        const bool last = rest.empty();
        if (last && (part == "." || part == "..")) {
            close(current);
            return EISDIR;
        }
        struct stat st {};
        if (fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (last && error == ENOENT) {
                folder = current;
                base = part;
                path = joined(at, part);
                return 0;
            }
            close(current);
            return error;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat here {};
            if (fstat(current, &here) != 0) {
                const int error = errno;
                close(current);
                return error;
            }
            if (!may_follow(here, st)) {
                close(current);
                return EACCES;
            }
            if (++links > max_links) {
                close(current);
                return ELOOP;
            }
            if (on_proc(current)) {
                if (last) {
                    folder = current;
                    base = part;
                    path = joined(at, part);
                    link_in_proc = true;
                    return 0;
                }
                // The system follows /proc's links to what they stand for.
                const int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                close(current);
                if (next < 0)
                    return errno;
                current = next;
                at = joined(at, part);
                continue;
            }
            std::string text(PATH_MAX, '\0');
            const ssize_t length = readlinkat(current, part.c_str(), text.data(), text.size());
            if (length < 0 || size_t(length) >= text.size()) {
                const int error = length < 0 ? errno : ENAMETOOLONG;
                close(current);
                return error;
            }
            text.resize(static_cast<size_t>(length));
            if (text.empty()) {
                close(current);
                return ENOENT;
            }
            // A link's text ending in a slash names a folder.
            if (last && text.back() == '/') {
                close(current);
                return EISDIR;
            }
            push_components(text, rest);
            if (text[0] == '/') {
                close(current);
                current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (current < 0)
                    return errno;
                at = "/";
            }
            continue;
        }
        if (last) {
            folder = current;
            base = part;
            path = joined(at, part);
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(current);
            return ENOTDIR;
        }
        const int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        if (next < 0)
            return errno;
        current = next;
        at = joined(at, part);
    }
    close(current);
    return EISDIR;
}

// A descriptor of this process named by /proc/self/fd/N (or
// /proc/thread-self/fd/N): N, or -1 for any other name.
int own_descriptor(int folder, const std::string& base)
{
    if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    struct stat here {};
    struct stat own {};
    if (fstat(folder, &here) != 0 || stat("/proc/self/fd", &own) != 0)
        return -1;
    if (here.st_dev != own.st_dev || here.st_ino != own.st_ino)
        return -1;
    const int fd = std::atoi(base.c_str());
    return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

// Opens what an in-place name leads to, never emptying it. A descriptor of
// the run's own is taken as it is (a copy of it: its position, its append
// mode), but for a regular file at its start, which is opened again, like
// any other in-place name, to be read back too where it can be.
int open_in_place(OutputPlace& place, const struct stat& target)
{
    const int folder = static_cast<int>(place.folder);
    const int own = own_descriptor(folder, place.base);
    struct stat st {};
    const bool fresh = own >= 0 && fstat(own, &st) == 0 && S_ISREG(st.st_mode) &&
                       (fcntl(own, F_GETFL) & O_APPEND) == 0 && lseek(own, 0, SEEK_CUR) == 0;
    if (own >= 0 && !fresh) {
        place.fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
    } else {
        // A device or FIFO only to be written: a FIFO opened to be read too
        // would never see its reader go.
        place.fd = S_ISREG(target.st_mode) ? openat(folder, place.base.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (place.fd < 0)
            place.fd = openat(folder, place.base.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (place.fd < 0)
        return errno;
    const bool known = fstat(place.fd, &st) == 0;
    place.positioned = known && S_ISREG(st.st_mode) && (fcntl(place.fd, F_GETFL) & O_APPEND) == 0 &&
                       lseek(place.fd, 0, SEEK_CUR) == 0;
    place.rewindable = known && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && lseek(place.fd, 0, SEEK_CUR) == 0;
    return 0;
}

bool same_identity(const struct stat& a, int fd)
{
    struct stat b {};
    return fd >= 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file_as(int fd, int other)
{
    struct stat a {};
    return fd >= 0 && fstat(fd, &a) == 0 && same_identity(a, other);
}

std::string base_stem(const std::string& base)
{
    return "." + base.substr(0, NAME_MAX - 8) + ".";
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

// Makes a name ".BASE.XXXXXX" in the place's folder by `make` (which
// returns 0, or an errno value, EEXIST for a name in use) and records it in
// `pending` as its named temporary. 0 or an errno value.
template <class Make>
int make_named(const OutputPlace& place, PendingOutput& pending, std::string& made, Make make)
{
    const std::string stem = base_stem(place.base);
    char name[NAME_MAX + 1];
    std::memcpy(name, stem.c_str(), stem.size());
    name[stem.size() + 6] = '\0';
    SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(name + stem.size());
        const int error = make(name);
        if (error == 0) {
            made = name;
            std::memcpy(pending.name, name, sizeof name);
            pending.named = 1;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// The file's name through /proc, by which linkat gives an unnamed file a
// name.
std::string proc_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Attributes that belong to the old contents, not to the file: a program's
// capabilities, the integrity records of its bytes.
bool of_the_contents(const char* name)
{
    return std::strcmp(name, "security.capability") == 0 || std::strcmp(name, "security.ima") == 0 ||
           std::strcmp(name, "security.evm") == 0;
}

// Extended attributes, the ACL among them, from `from` onto `to`; what the
// destination refuses (an attribute only root may set, a file system that
// keeps none) is left out.
void copy_attributes(int from, int to)
{
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    if (size <= 0)
        return;
    std::vector<char> value;
    for (size_t at = 0; at < size_t(size); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (of_the_contents(name))
            continue;
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<size_t>(length) + 1);
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got >= 0)
            fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0);
    }
}

// The replaced file's owner, mode, attributes and ACL onto the temporary.
void lend_metadata(const OutputPlace& place, int fd)
{
    const int folder = static_cast<int>(place.folder);
    struct stat st {};
    if (!place.exists || fstatat(folder, place.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; the run's own owner stays.
    }
    fchmod(fd, st.st_mode & 07777);
    const int old = openat(folder, place.base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old >= 0) {
        copy_attributes(old, fd);
        close(old);
    }
}

} // namespace

int find_output_place(const std::string& name, int input_fd, OutputPlace& place)
{
    release_output_place(place);
    place = OutputPlace();
    int folder = -1;
    bool link_in_proc = false;
    int error = walk(name, folder, place.base, place.path, link_in_proc);
    if (error != 0)
        return error;
    place.folder = folder;
    struct stat st {};
    const bool exists = fstatat(folder, place.base.c_str(), &st, link_in_proc ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || link_in_proc)) {
        error = errno;
    } else if (exists && S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (link_in_proc || (exists && !S_ISREG(st.st_mode))) {
        place.in_place = true;
        place.exists = true;
        place.path = name;
        error = open_in_place(place, st);
        place.is_input = error == 0 && same_file_as(place.fd, input_fd);
        close(folder);
        place.folder = -1;
        if (error != 0 || place.is_input) {
            close_quietly(place.fd);
            place.fd = -1;
        }
        return error;
    } else if (exists) {
        place.exists = true;
        place.is_input = same_identity(st, input_fd);
        // Refused as opening it to write would be.
        if (!place.is_input && faccessat(folder, place.base.c_str(), W_OK, AT_EACCESS) != 0)
            error = errno;
    }
    if (error != 0) {
        close(folder);
        place.folder = -1;
        return error;
    }
    // Held as a folder that can be synced, in a record of its own.
    SignalsHeld held;
    int slot = 0;
    while (slot < max_pending_outputs && pending_outputs[slot].folder >= 0)
        ++slot;
    const int synced = slot < max_pending_outputs ? openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    error = slot == max_pending_outputs ? EMFILE : errno;
    close(folder);
    place.folder = -1;
    if (synced < 0)
        return error;
    PendingOutput& p = pending_outputs[slot];
    p.folder = synced;
    ++p.generation;
    place.folder = synced;
    place.record = slot + slots * intptr_t(p.generation);
    return 0;
}

void release_output_place(OutputPlace& place)
{
    SignalsHeld held;
    if (PendingOutput* p = pending_of(place.record, static_cast<int>(place.folder)))
        remove_pending(*p);
    place.folder = -1;
    place.record = -1;
}

int create_output_temporary(const OutputPlace& place, OutputTemporary& temporary)
{
    temporary = OutputTemporary();
    const int folder = static_cast<int>(place.folder);
    PendingOutput* pending = pending_of(place.record, folder);
    if (pending == nullptr)
        return EBADF;
    // Unnamed where the file system makes such files; it needs /proc to be
    // given a name once complete.
    int fd = -1;
    int unnamed = EOPNOTSUPP;
    if (access("/proc/self/fd", X_OK) == 0) {
        fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        unnamed = fd >= 0 ? 0 : errno;
    }
    if (fd >= 0) {
        const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept < 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        pending->kept = kept;
    } else if (unnamed != EOPNOTSUPP && unnamed != EISDIR && unnamed != EINVAL) {
        return unnamed;
    } else {
        const int error = make_named(place, *pending, temporary.name, [&](const char* name) {
            fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0 ? 0 : errno;
        });
        if (error != 0)
            return error;
    }
    temporary.fd = fd;
    temporary.kept = place.record;
    lend_metadata(place, fd);
    return 0;
}

int commit_output_temporary(OutputPlace& place, OutputTemporary& temporary, int& sync_error)
{
    sync_error = 0;
    const int folder = static_cast<int>(place.folder);
    PendingOutput* pending = pending_of(temporary.kept, folder);
    if (pending == nullptr)
        return EBADF;
    int error = 0;
    if (pending->kept >= 0) {
        const std::string from = proc_name(pending->kept);
        // A new name takes the file at once; one in use gets it through a
        // temporary name renamed over it (a link cannot replace).
        if (place.exists || linkat(AT_FDCWD, from.c_str(), folder, place.base.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = place.exists || errno == EEXIST ? 0 : errno;
            if (error == 0)
                error = make_named(place, *pending, temporary.name, [&](const char* name) {
                    return linkat(AT_FDCWD, from.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
                });
        }
        SignalsHeld held;
        close(pending->kept);
        pending->kept = -1;
    }
    if (error == 0 && pending->named) {
        SignalsHeld held;
        if (renameat(folder, pending->name, folder, place.base.c_str()) != 0) {
            error = errno;
            unlinkat(folder, pending->name, 0);
        }
        pending->named = 0;
    }
    temporary.name.clear();
    temporary.kept = -1;
    if (error != 0)
        return error;
    // The new entry made durable; a file system that cannot sync a folder
    // says EINVAL.
    if (fsync(folder) != 0 && errno != EINVAL)
        sync_error = errno;
    return 0;
}

void discard_output_temporary(OutputTemporary& temporary)
{
    close_quietly(temporary.fd);
    temporary.fd = -1;
    SignalsHeld held;
    PendingOutput* pending = temporary.kept >= 0 ? &pending_outputs[temporary.kept % slots] : nullptr;
    if (pending != nullptr && pending->generation == static_cast<unsigned>(temporary.kept / slots) &&
        pending->folder >= 0) {
        close_quietly(pending->kept);
        pending->kept = -1;
        if (pending->named)
            unlinkat(pending->folder, pending->name, 0);
        pending->named = 0;
    }
    temporary.kept = -1;
    temporary.name.clear();
}

int sync_output_descriptor(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return 0;
    return fsync(fd) == 0 ? 0 : errno;
}

int close_output_descriptor(int fd)
{
    return close(fd) == 0 ? 0 : errno;
}

int cut_regular_file(int fd, uint64_t size)
{
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int empty_regular_file(int fd)
{
    return cut_regular_file(fd, 0);
}

void silence_output_descriptor(int fd)
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != fd) {
        dup3(null, fd, O_CLOEXEC);
        close(null);
    }
}

void install_signal_cleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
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

void remove_pending_temporary()
{
    for (PendingOutput& p : pending_outputs)
        remove_pending(p);
}
