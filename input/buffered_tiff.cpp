#include "input/buffered_tiff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptors.h"
#include "platform/positional_io.h"

namespace {

// Large enough that a map of small strips or tiles is read in a few dozen
// calls (a 1 MB map of 1469 strips in 17), small enough that its fresh pages
// cost nothing to fault in.
constexpr size_t read_ahead_bytes = size_t(1) << 16;

// The file, and the last stretch of it read. libtiff's position in the file
// is kept here, not in the kernel: a seek costs no system call, and a read
// that the stretch holds none either.
struct BufferedFile {
    int fd = -1;
    uint64_t position = 0;
    uint64_t start = 0;  // file offset of buffer[0]
    size_t held = 0;     // bytes of the file in buffer
    std::unique_ptr<char[]> buffer;
};

// Reads at `offset` until `count` bytes are read or the file ends: what
// read() would return there. -1 on an error before anything was read.
ssize_t read_fully_at(int fd, char* dest, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read_at(fd, dest + done, count - done, offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done == 0 ? -1 : static_cast<ssize_t>(done);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

tmsize_t buffered_read(thandle_t handle, void* dest, tmsize_t size)
{
    BufferedFile& file = *static_cast<BufferedFile*>(handle);
    if (size <= 0)
        return 0;
    char* out = static_cast<char*>(dest);
    size_t wanted = static_cast<size_t>(size);
    size_t done = 0;
    while (wanted > 0) {
        if (file.position >= file.start && file.position < file.start + file.held) {
            const size_t at = static_cast<size_t>(file.position - file.start);
            const size_t n = std::min(wanted, file.held - at);
            std::memcpy(out + done, file.buffer.get() + at, n);
            done += n;
            wanted -= n;
            file.position += n;
            continue;
        }
        if (wanted >= read_ahead_bytes) {
            // Large reads go straight to libtiff's buffer.
            const ssize_t n = read_fully_at(file.fd, out + done, wanted, file.position);
            if (n < 0)
                return done == 0 ? -1 : static_cast<tmsize_t>(done);
            done += static_cast<size_t>(n);
            file.position += static_cast<uint64_t>(n);
            break;
        }
        const ssize_t n = read_fully_at(file.fd, file.buffer.get(), read_ahead_bytes, file.position);
        if (n < 0)
            return done == 0 ? -1 : static_cast<tmsize_t>(done);
        file.start = file.position;
        file.held = static_cast<size_t>(n);
        if (n == 0)
            break; // the end of the file
    }
    return static_cast<tmsize_t>(done);
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t)
{
    errno = EBADF;
    return -1;
}

toff_t file_size(thandle_t handle)
{
    struct stat st {};
    if (fstat(static_cast<BufferedFile*>(handle)->fd, &st) != 0)
        return 0;
    return static_cast<toff_t>(st.st_size);
}

toff_t buffered_seek(thandle_t handle, toff_t offset, int whence)
{
    BufferedFile& file = *static_cast<BufferedFile*>(handle);
    uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = file.position; break;
    case SEEK_END: base = file_size(handle); break;
    default: errno = EINVAL; return static_cast<toff_t>(-1);
    }
    // As lseek: a position before the start of the file is refused.
    const uint64_t position = base + offset;
    if (static_cast<int64_t>(offset) < 0 && position > base) {
        errno = EINVAL;
        return static_cast<toff_t>(-1);
    }
    file.position = position;
    return position;
}

int buffered_close(thandle_t handle)
{
    BufferedFile* file = static_cast<BufferedFile*>(handle);
    const int result = close(file->fd);
    delete file;
    return result;
}

int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

} // namespace

TIFF* open_buffered_tiff(const char* name, const char* mode, TIFFOpenOptions* options)
{
    const int fd = open_for_reading(name);
    struct stat st {};
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto* file = regular ? new (std::nothrow) BufferedFile : nullptr;
    if (file != nullptr)
        file->buffer.reset(new (std::nothrow) char[read_ahead_bytes]);
    if (file == nullptr || file->buffer == nullptr) {
        // libtiff opens it its own way, and says why it cannot; so is
        // anything but a regular file (a pipe cannot be read at an offset).
        if (fd >= 0)
            close(fd);
        delete file;
        return TIFFOpenExt(name, mode, options);
    }
    file->fd = fd;
    TIFF* tif = TIFFClientOpenExt(name, mode, file, buffered_read, refuse_write, buffered_seek, buffered_close,
                                  file_size, no_map, no_unmap, options);
    if (tif == nullptr) {
        close(fd);
        delete file;
        return nullptr;
    }
    TIFFSetFileno(tif, fd);
    return tif;
}
