#pragma once
// Rows of a binary file moved between the file and memory in large blocks:
// many rows a system call, straight from and into the rows, no copy between.
#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace blocktransfer {

// Reads count rows of rowBytes each, from the file offset on, into place(i)
// for row i; false on an error or when the file ends before, with the rows
// read whole until then in *rowsRead. read(first, n) is called for every
// batch of rows just read, while they are still in the cache.
bool ReadInto(int fd, off_t offset, size_t count, size_t rowBytes, const std::function<char*(size_t)>& place,
              size_t* rowsRead = nullptr, const std::function<void(size_t, size_t)>& read = {});

// Writes count rows of rowBytes each, row i from place(i), at the file's
// current position; false on an error.
bool WriteFrom(int fd, size_t count, size_t rowBytes, const std::function<const char*(size_t)>& place);

}  // namespace blocktransfer
