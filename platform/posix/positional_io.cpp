/*
 * Reads and writes at a given offset without moving the descriptor's own file position.
 */
#include "platform/positional_io.h"

#include <unistd.h>

ssize_t read_at(int fd, void* dest, size_t count, uint64_t offset)
{
    return pread(fd, dest, count, static_cast<off_t>(offset));
}

ssize_t write_at(int fd, const void* source, size_t count, uint64_t offset)
{
    return pwrite(fd, source, count, static_cast<off_t>(offset));
}
