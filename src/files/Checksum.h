#pragma once
// CRC-32 (zlib's) of bytes and of whole files: what a state set's manifest
// keeps of each file to find one that was cut, changed or swapped. It finds
// accidents, not deliberate tampering.
#include <cstddef>
#include <cstdint>
#include <string>

namespace checksum {

// The CRC-32 of bytes, continuing from crc (0 to start).
uint32_t Crc32(const void* data, size_t bytes, uint32_t crc = 0);

// The CRC-32 and size of a file's content; false when it cannot be read.
bool OfFile(const std::string& path, uint32_t& crc, long long& bytes);
// The same for the whole file open at a descriptor (read from its start,
// its position left alone); false with errno set.
bool OfDescriptor(int descriptor, uint32_t& crc, long long& bytes);

// Eight lower-case hexadecimal digits, and back (false for any other text).
std::string Hex(uint32_t crc);
bool FromHex(const std::string& text, uint32_t& crc);

}  // namespace checksum
