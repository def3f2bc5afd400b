#include "io/BlockTransfer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace blocktransfer {

namespace {

// Rows a system call: the most the kernel takes, at most about as many bytes
// as the cache holds (at least one row).
constexpr size_t kRowsPerCall = 1024;
constexpr size_t kBytesPerCall = size_t{1} << 20;

// Moves the rows in calls of many rows each; transfer(iov, count, done)
// moves what it can and returns the bytes moved, 0 at the end, -1 on error.
template <class Transfer, class Place, class Done>
bool Move(size_t count, size_t rowBytes, const Place& place, Transfer&& transfer, const Done& done) {
  if (rowBytes == 0) return true;
  const size_t perCall = std::clamp<size_t>(kBytesPerCall / rowBytes, 1, kRowsPerCall);
  std::vector<iovec> iov(std::min(perCall, count));
  for (size_t begin = 0; begin < count; begin += perCall) {
    const size_t rows = std::min(perCall, count - begin);
    for (size_t j = 0; j < rows; ++j)
      iov[j] = iovec{const_cast<char*>(static_cast<const char*>(place(begin + j))), rowBytes};
    // a transfer may stop anywhere: go on from there
    size_t first = 0;
    while (first < rows) {
      const ssize_t moved = transfer(iov.data() + first, static_cast<int>(rows - first));
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) return false;
      size_t left = static_cast<size_t>(moved);
      while (first < rows && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (left > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    if (done) done(begin, rows);
  }
  return true;
}

}  // namespace

bool ReadInto(int fd, off_t offset, size_t count, size_t rowBytes, const std::function<char*(size_t)>& place,
              size_t* rowsRead, const std::function<void(size_t, size_t)>& read) {
  const off_t start = offset;
  const bool whole = Move(
      count, rowBytes, place,
      [&](const iovec* iov, int n) {
        const ssize_t got = ::preadv(fd, iov, n, offset);
        if (got > 0) offset += got;
        return got;
      },
      read);
  if (rowsRead) *rowsRead = rowBytes > 0 ? static_cast<size_t>(offset - start) / rowBytes : count;
  return whole;
}

bool WriteFrom(int fd, size_t count, size_t rowBytes, const std::function<const char*(size_t)>& place) {
  return Move(
      count, rowBytes, place, [&](const iovec* iov, int n) { return ::writev(fd, iov, n); },
      std::function<void(size_t, size_t)>());
}

}  // namespace blocktransfer
