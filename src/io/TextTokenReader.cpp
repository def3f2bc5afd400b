#include "io/TextTokenReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/PagePopulation.h"
#include "core/Parallel.h"

#include "io/NumberText.h"

TextTokenReader::TextTokenReader(std::FILE* file, size_t blockSize)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(blockSize)), size_(blockSize) {}

bool TextTokenReader::Fill() {
  if (atEnd_) return false;
  if (position_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + position_, end_ - position_);
    end_ -= position_;
    position_ = 0;
  }
  if (end_ == size_) return false;
  const size_t got = std::fread(buffer_.get() + end_, 1, size_ - end_, file_);
  end_ += got;
  if (got == 0) {
    atEnd_ = true;
    readError_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool TextTokenReader::SkipWhiteSpace() {
  for (;;) {
    while (position_ < end_ && IsSpace(buffer_[position_])) ++position_;
    if (position_ < end_) return true;
    if (!Fill()) return false;
  }
}

TextTokenReader::Status TextTokenReader::Next(std::string_view& token) {
  if (!SkipWhiteSpace()) return readError_ ? Status::kReadError : Status::kEnd;
  size_t scan = position_;
  for (;;) {
    const char* data = buffer_.get();
    while (scan < end_ && !IsSpace(data[scan])) ++scan;
    if (scan < end_ || atEnd_) break;
    // the token runs into the end of the block: move it to the front, read on
    const size_t offset = scan - position_;
    if (position_ == 0 && end_ == size_) return Status::kTooLong;
    if (!Fill() && !atEnd_) return Status::kTooLong;
    scan = position_ + offset;
  }
  if (readError_) return Status::kReadError;
  token = std::string_view(buffer_.get() + position_, scan - position_);
  position_ = scan;
  return Status::kOk;
}

TextTokenReader::Status TextTokenReader::Skip() {
  if (!SkipWhiteSpace()) return readError_ ? Status::kReadError : Status::kEnd;
  for (;;) {
    while (position_ < end_ && !IsSpace(buffer_[position_])) ++position_;
    if (position_ < end_) return Status::kOk;
    if (!Fill()) return readError_ ? Status::kReadError : Status::kOk;
  }
}

bool TextTokenReader::NextDouble(double& value) {
  std::string_view token;
  return Next(token) == Status::kOk && numtext::ParseDouble(token, value);
}

bool TextTokenReader::OnlyWhiteSpaceLeft() { return !SkipWhiteSpace() && !readError_; }

bool TextTokenReader::TakeRest(std::unique_ptr<char[]>& text, size_t& size, size_t expectedBytes) {
  size_t capacity = std::max(expectedBytes, end_ - position_) + 1;
  text = std::make_unique_for_overwrite<char[]>(capacity);
  size = end_ - position_;
  std::memcpy(text.get(), buffer_.get() + position_, size);
  position_ = end_;
  if (!atEnd_) size += ReadKnownPart(text.get() + size, capacity - 1 - size);
  while (!atEnd_) {
    if (size == capacity) {
      // the file grew or its size was not known: room for as much again
      auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
      std::memcpy(larger.get(), text.get(), size);
      text = std::move(larger);
      capacity *= 2;
    }
    const size_t got = std::fread(text.get() + size, 1, capacity - size, file_);
    size += got;
    if (got == 0) {
      atEnd_ = true;
      readError_ = std::ferror(file_) != 0;
    }
  }
  return !readError_;
}

size_t TextTokenReader::ReadKnownPart(char* text, size_t bytes) {
  // a large file's text is read in pieces by several threads: the copy and
  // the first touch of the fresh pages of text (on a virtual machine the
  // dearest part of reading) then spread over the cores
  constexpr size_t kSmallestPiece = size_t{1} << 18;
  constexpr int64_t kBytesPerValue = 8;
  if (bytes < 2 * kSmallestPiece) return 0;
  const int fd = fileno(file_);
  const off_t start = fd >= 0 ? ftello(file_) : -1;
  if (start < 0) return 0;
  const int threads = ParallelThreads(static_cast<int64_t>(bytes) / kBytesPerValue);
  const size_t pieces = std::clamp<size_t>(bytes / kSmallestPiece, 1, static_cast<size_t>(threads));
  if (pieces < 2) return 0;
  std::vector<size_t> got(pieces, 0);
  const size_t each = bytes / pieces;
#pragma omp parallel for schedule(static, 1) num_threads(threads)
  for (size_t p = 0; p < pieces; ++p) {
    const size_t begin = p * each, end = p + 1 == pieces ? bytes : begin + each;
    size_t done = 0;
    PopulatePages(text + begin, end - begin);
    while (begin + done < end) {
      const ssize_t n = pread(fd, text + begin + done, end - begin - done, start + static_cast<off_t>(begin + done));
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n == 0 || errno != EINTR)
        break;
    }
    got[p] = done;
  }
  // the text ends where the first piece fell short: a read error or a file
  // cut meanwhile; the stream goes on from there, finding the end (or the
  // error) itself
  size_t read = 0;
  for (size_t p = 0; p < pieces; ++p) {
    read += got[p];
    const size_t wanted = p + 1 == pieces ? bytes - p * each : each;
    if (got[p] < wanted) break;
  }
  if (fseeko(file_, start + static_cast<off_t>(read), SEEK_SET) != 0) {
    atEnd_ = true;
    readError_ = true;
  }
  return read;
}
