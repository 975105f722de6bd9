#include "palette/world_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/report.h"
#include "input/file_identity.h"
#include "output/atomic_file.h"

namespace {

// A world file is six short lines; anything larger is not one.
constexpr long max_world_file_bytes = 1 << 16;

// `name` without the extension of its last component ("dir/map.tif" gives
// "dir/map"), and that extension, as GDAL splits them.
std::string stem_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name;
    return name.substr(0, dot);
}

std::string extension_of(const std::string& name)
{
    const std::string stem = stem_of(name);
    return stem.size() == name.size() ? std::string() : name.substr(stem.size() + 1);
}

std::string swap_case(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The extension GDAL looks for first beside a file of extension `ext`: its
// first and last characters and a 'w' ("tif" gives "tfw"); empty when the
// extension is shorter than two characters.
std::string derived_world_extension(const std::string& ext)
{
    if (ext.size() < 2)
        return std::string();
    const bool upper = ext.back() >= 'A' && ext.back() <= 'Z';
    return std::string{ext.front(), ext.back(), upper ? 'W' : 'w'};
}

[[noreturn]] void fail_world(const std::string& name, const std::string& what)
{
    fail("ERROR - " + name + ": " + what + "\n");
}

void release_signals(WorldCopy& copy)
{
    if (copy.holding)
        sigprocmask(SIG_SETMASK, &copy.previous, nullptr);
    copy.holding = false;
}

int write_all(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

WorldFile find_world_file(const std::string& inputname)
{
    WorldFile world;
    const std::string ext = extension_of(inputname);
    const std::string derived = derived_world_extension(ext);
    std::vector<std::string> candidates;
    if (!derived.empty())
        candidates = {derived, swap_case(derived)};
    if (ext.size() >= 2)
        candidates.insert(candidates.end(), {ext + "w", swap_case(ext + "w")});
    candidates.insert(candidates.end(), {"wld", "WLD"});
    const std::string stem = stem_of(inputname);
    for (const std::string& candidate : candidates) {
        const std::string name = stem + "." + candidate;
        FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr)
            continue;
        struct stat st {};
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fclose(f);
            continue;
        }
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && world.bytes.size() <= max_world_file_bytes)
            world.bytes.append(buffer, got);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed)
            fail("ERROR - " + name + ": cannot read the world file\n");
        if (world.bytes.size() > max_world_file_bytes) {
            warn("WARNING - " + name + ": too large for a world file, not copied\n");
            return WorldFile{};
        }
        world.name = name;
        world.extension = candidate;
        world.device = st.st_dev;
        world.inode = st.st_ino;
        return world;
    }
    return world;
}

WorldCopy plan_world_copy(const WorldFile& world, const std::string& outputname, int input_fd)
{
    WorldCopy copy;
    if (world.name.empty())
        return copy;
    struct stat st {};
    // A TIFF named like a world file of its own (map.wld) has none.
    if (fstat(input_fd, &st) == 0 && st.st_dev == world.device && st.st_ino == world.inode)
        return copy;
    // A slip of the tab key: morvalen-palette map.tif map.tfw.
    if (stat(outputname.c_str(), &st) == 0 && st.st_dev == world.device && st.st_ino == world.inode)
        fail_world(outputname, "the output is the input's world file");

    const bool wld = world.extension == "wld" || world.extension == "WLD";
    std::string ext = wld ? std::string() : derived_world_extension(extension_of(outputname));
    if (ext.empty())
        ext = "wld";
    const std::string name = stem_of(outputname) + "." + ext;
    if (name == outputname)
        fail_world(name, "the output would be its own world file (" + world.name + ")");
    struct stat out {};
    if (stat(name.c_str(), &st) == 0 && stat(outputname.c_str(), &out) == 0 && st.st_dev == out.st_dev &&
        st.st_ino == out.st_ino)
        fail_world(name, "the output would be its own world file (" + world.name + ")");

    copy.name = name;
    copy.source = world.name;
    copy.target = name;
    copy.bytes = world.bytes;
    struct stat link {};
    if (lstat(name.c_str(), &link) != 0) {
        if (errno != ENOENT)
            fail_world(name, std::string("cannot create the world file: ") + std::strerror(errno));
        return copy;
    }
    if (S_ISLNK(link.st_mode)) {
        // The file the link leads to is replaced; the link stays.
        char* real = realpath(name.c_str(), nullptr);
        if (real == nullptr)
            fail_world(name, std::string("cannot create the world file: ") + std::strerror(errno));
        copy.target = real;
        std::free(real);
    }
    if (stat(copy.target.c_str(), &st) != 0)
        fail_world(name, std::string("cannot create the world file: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail_world(name, std::string("cannot create the world file: ") + std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        fail_world(name, "cannot create the world file: not a regular file");
    if (names_same_file(copy.target, input_fd))
        fail_world(name, "the output's world file would replace the input");
    // Beside the input under its name: the world file is already there.
    if (st.st_dev == world.device && st.st_ino == world.inode)
        return WorldCopy();
    copy.replaces = true;
    copy.mode = st.st_mode & 07777;
    copy.owner = st.st_uid;
    copy.group = st.st_gid;
    return copy;
}

int write_world_temporary(WorldCopy& copy)
{
    if (copy.name.empty())
        return 0;
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &copy.previous);
    copy.holding = true;

    const size_t slash = copy.target.rfind('/');
    const std::string base = slash == std::string::npos ? copy.target : copy.target.substr(slash + 1);
    std::string pattern = folder_of(copy.target) + "/." + base.substr(0, NAME_MAX - 8) + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        release_signals(copy);
        return error;
    }
    copy.temporary = pattern;
    mode_t mode = copy.mode;
    if (copy.replaces) {
        if (fchown(fd, copy.owner, copy.group) != 0) {
            // Only root may give a file away; the run's own owner stays.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = write_all(fd, copy.bytes);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        discard_world_copy(copy);
    return error;
}

int commit_world_copy(WorldCopy& copy)
{
    if (copy.temporary.empty())
        return 0;
    if (rename(copy.temporary.c_str(), copy.target.c_str()) != 0) {
        const int error = errno;
        discard_world_copy(copy);
        return error;
    }
    copy.temporary.clear();
    release_signals(copy);
    // The rename made durable; a file system that cannot sync a folder
    // says EINVAL.
    const int folder = open(folder_of(copy.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = folder < 0 ? errno : 0;
    if (folder >= 0 && fsync(folder) != 0 && errno != EINVAL)
        error = errno;
    if (folder >= 0)
        close(folder);
    if (error != 0)
        warn("WARNING - " + copy.name + ": in place, but it may not survive a crash: " + std::strerror(error) +
             "\n");
    return 0;
}

void discard_world_copy(WorldCopy& copy)
{
    if (!copy.temporary.empty())
        unlink(copy.temporary.c_str());
    copy.temporary.clear();
    release_signals(copy);
}
