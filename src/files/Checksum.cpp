/*
 * Runs content through zlib's CRC-32 in blocks of 1 MiB, each call continuing from the last one's
 * result, so the memory needed stays the same however long the file is.
 */
#include "files/Checksum.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/StdioFile.h"

namespace checksum {

uint32_t Crc32(const void* data, size_t bytes, uint32_t crc) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), bytes));
}

bool OfFile(const std::string& path, uint32_t& crc, long long& bytes) {
  StdioFile file;
  if (!file.Open(path, "rb")) return false;
  std::vector<unsigned char> block(size_t{1} << 20);
  crc = 0;
  bytes = 0;
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file.get());
    crc = Crc32(block.data(), n, crc);
    bytes += static_cast<long long>(n);
    // A short read means the end or an error; ferror below tells which.
    if (n < block.size()) break;
  }
  const bool failed = std::ferror(file.get()) != 0;
  return file.Close() && !failed;
}

bool OfDescriptor(int descriptor, uint32_t& crc, long long& bytes) {
  std::vector<unsigned char> block(size_t{1} << 20);
  crc = 0;
  bytes = 0;
  for (;;) {
    // The count of bytes so far is also the next offset, so a short read just continues; only a
    // read of 0 ends the file.
    const ssize_t n = ::pread(descriptor, block.data(), block.size(), static_cast<off_t>(bytes));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    crc = Crc32(block.data(), static_cast<size_t>(n), crc);
    bytes += n;
  }
}

std::string Hex(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

bool FromHex(const std::string& text, uint32_t& crc) {
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return false;
  // The check above keeps out the signs, spaces and "0x" that stoul would take, and leaves it
  // nothing to throw on.
  crc = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  return true;
}

}  // namespace checksum
