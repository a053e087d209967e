// Whole-buffer reads and writes on an open file descriptor. One read() or
// write() may move fewer bytes than asked (Linux moves at most 0x7ffff000 at
// once; signals cut calls short), so every transfer of a whole buffer loops
// here, retrying on EINTR. Header of core/files; no state; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/files/err_code.h"

// Writes all `n` bytes at the descriptor's offset. 0, or the family-4 code of
// the failure; a write that moves nothing is EIO: a shortfall is never
// success.
[[nodiscard]] err_code_t FILE_write_all(int fd, const void* data, size_t n);

// The same at `offset` (pwrite), leaving the descriptor's offset alone.
[[nodiscard]] err_code_t FILE_pwrite_all(int fd, const void* data, size_t n, int64_t offset);

// Reads up to `n` bytes from the descriptor's offset, stopping early only at
// the end of the file. The count read, or -1 with errno set.
ssize_t FILE_read_full(int fd, void* data, size_t n);

// The same from `offset` (pread), leaving the descriptor's offset alone.
ssize_t FILE_pread_full(int fd, void* data, size_t n, int64_t offset);
