#include "palette/world_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/report.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "output/atomic_file.h"

namespace {

// A world file is six short lines; anything larger is not one.
constexpr long max_world_file_bytes = 1 << 16;

// `name` without the extension of its last component ("dir/map.tif" gives
// "dir/map"), and that extension, as GDAL splits them.
std::string stem_of(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < last_component(name))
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
        const FileIdentity identity = identity_of(fileno(f));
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
        world.identity = identity;
        return world;
    }
    return world;
}

WorldCopy plan_world_copy(const WorldFile& world, const std::string& outputname, int input_fd)
{
    WorldCopy copy;
    if (world.name.empty())
        return copy;
    // A TIFF named like a world file of its own (map.wld) has none.
    if (same_identity(identity_of(input_fd), world.identity))
        return copy;
    // A slip of the tab key: morvalen-palette map.tif map.tfw.
    if (same_identity(identity_of(outputname), world.identity))
        fail_world(outputname, "the output is the input's world file");

    const bool wld = world.extension == "wld" || world.extension == "WLD";
    std::string ext = wld ? std::string() : derived_world_extension(extension_of(outputname));
    if (ext.empty())
        ext = "wld";
    const std::string name = stem_of(outputname) + "." + ext;
    if (name == outputname)
        fail_world(name, "the output would be its own world file (" + world.name + ")");
    struct stat there {};
    if (stat(name.c_str(), &there) == 0) {
        if (same_identity(identity_of(name), identity_of(outputname)))
            fail_world(name, "the output would be its own world file (" + world.name + ")");
        if (S_ISDIR(there.st_mode))
            fail_world(name, std::string("cannot create the world file: ") + std::strerror(EISDIR));
        if (!S_ISREG(there.st_mode))
            fail_world(name, "cannot create the world file: not a regular file");
        if (names_same_file(name, input_fd))
            fail_world(name, "the output's world file would replace the input");
        // Beside the input under its name: the world file is already there.
        if (same_identity(identity_of(name), world.identity))
            return copy;
    }
    copy.name = name;
    copy.source = world.name;
    copy.bytes = world.bytes;
    return copy;
}

void open_world_copy(WorldCopy& copy, int input_fd)
{
    if (copy.name.empty())
        return;
    const OutputOpening opening = open_further_output_file(copy.file, copy.name, input_fd);
    if (opening.refusal == OutputRefusal::input)
        fail_world(copy.name, "the output's world file would replace the input");
    if (opening.refusal != OutputRefusal::none)
        fail_world(copy.name, std::string("cannot create the world file: ") + std::strerror(opening.error));
    // Written through in place, it would be no copy beside a file.
    if (output_in_place(copy.file)) {
        discard_output_file(copy.file);
        fail_world(copy.name, "cannot create the world file: not a regular file");
    }
}

int write_whole(int fd, const char* bytes, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int write_world_copy(WorldCopy& copy)
{
    if (copy.name.empty())
        return 0;
    int error = write_whole(copy.file.fd, copy.bytes.data(), copy.bytes.size());
    if (error != 0)
        return error;
    error = sync_output_file(copy.file);
    // Closed here, so that a close that fails comes before the image is in
    // place.
    if (close(copy.file.fd) != 0 && error == 0)
        error = errno;
    copy.file.fd = -1;
    return error;
}
