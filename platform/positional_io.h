// Reads and writes at an offset of a file, its position left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// One read of up to `count` bytes at `offset`, as pread: the bytes read,
// 0 at the end of the file, -1 with errno set on failure.
ssize_t read_at(int fd, void* dest, size_t count, uint64_t offset);

// One write of up to `count` bytes at `offset`, as pwrite.
ssize_t write_at(int fd, const void* source, size_t count, uint64_t offset);
