/*
 * Serves lines as views into one buffer that is refilled from the file. Locate finds a line and
 * Take moves past it; peeking leaves out the Take for the line it returns. Fill may shift or
 * reallocate the buffer, which is why a view lasts only until the next call.
 */
#include "meteo/StationLineReader.h"

#include <charconv>
#include <cstring>

#include "io/NumberText.h"

StationLineReader::StationLineReader(std::FILE* file, int64_t offset, int64_t line, size_t blockSize)
    : file_(file), buffer_(blockSize > 16 ? blockSize : 16), offset_(offset), lineStart_(offset), nextLine_(line) {}

bool StationLineReader::Fill() {
  if (atEnd_ || failed_) return false;
  // keep the unread part of the buffer and make room behind it
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full after the move means that one unfinished line takes up the whole buffer.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  end_ += got;
  // A short read is not yet the end; only a read of 0 bytes is.
  if (got == 0) {
    if (std::ferror(file_)) failed_ = true;
    atEnd_ = true;
    return false;
  }
  return true;
}

bool StationLineReader::Locate(std::string_view& line, size_t& advance) {
  size_t searched = begin_;
  while (true) {
    const void* hit = searched < end_ ? std::memchr(buffer_.data() + searched, '\n', end_ - searched) : nullptr;
    if (hit) {
      const size_t newline = static_cast<size_t>(static_cast<const char*>(hit) - buffer_.data());
      size_t length = newline - begin_;
      if (length > 0 && buffer_[newline - 1] == '\r') --length;
      line = std::string_view(buffer_.data() + begin_, length);
      advance = newline + 1 - begin_;
      return true;
    }
    // Kept as a count from begin_, because Fill moves begin_ to 0; the bytes already searched are
    // not searched again.
    const size_t scanned = end_ - begin_;
    if (!Fill()) break;
    searched = begin_ + scanned;
  }
  // After a read error the partial line is held back, as its rest is unknown.
  if (failed_ || begin_ == end_) return false;
  // a last line without a line end is a line all the same
  size_t length = end_ - begin_;
  if (buffer_[end_ - 1] == '\r') --length;
  line = std::string_view(buffer_.data() + begin_, length);
  advance = end_ - begin_;
  return true;
}

void StationLineReader::Take(size_t advance) {
  // Offsets count the line end too: "ab\r\n" at offset 100 sets lineStart_ to 100 and offset_ to
  // 104.
  lineStart_ = offset_;
  offset_ += static_cast<int64_t>(advance);
  begin_ += advance;
  ++nextLine_;
}

bool StationLineReader::Next(std::string_view& line) {
  size_t advance = 0;
  if (!Locate(line, advance)) return false;
  Take(advance);
  return true;
}

bool StationLineReader::NextNonBlank(std::string_view& line) {
  while (Next(line))
    if (!stationtext::IsBlank(line)) return true;
  return false;
}

bool StationLineReader::PeekNonBlank(std::string_view& line) {
  size_t advance = 0;
  while (Locate(line, advance)) {
    if (!stationtext::IsBlank(line)) return true;
    Take(advance);
  }
  return false;
}

namespace stationtext {

bool ParseInteger(std::string_view token, int64_t& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars accepts a leading "-" but no "+".
  if (first < last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  const auto result = std::from_chars(first, last, value);
  // Overflow fails through ec, and trailing text such as "12x" through ptr; in the latter case
  // value has already been set to 12.
  return result.ec == std::errc() && result.ptr == last;
}

bool ParseNumber(std::string_view token, double& value) { return numtext::ParseDouble(token, value); }

std::string_view Excerpt(std::string_view line) { return line.substr(0, 120); }

}  // namespace stationtext
