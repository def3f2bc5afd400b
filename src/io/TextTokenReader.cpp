#include "io/TextTokenReader.h"

#include <algorithm>
#include <cstring>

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
