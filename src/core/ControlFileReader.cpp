#include "core/ControlFileReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

template <class Int>
bool ScanInteger(const std::string& content, size_t& pos, Int& value) {
  size_t p = pos;
  bool negative = false;
  if (p < content.size() && (content[p] == '+' || content[p] == '-')) negative = content[p++] == '-';
  Int magnitude = 0;
  const char* begin = content.data() + p;
  const char* end = content.data() + content.size();
  auto [ptr, ec] = std::from_chars(begin, end, magnitude);
  if (ec != std::errc() || ptr == begin) return false;
  if (*begin == '-' || *begin == '+') return false;
  value = negative ? static_cast<Int>(-magnitude) : magnitude;
  pos = static_cast<size_t>(ptr - content.data());
  return true;
}
}  // namespace

bool ControlFileReader::Open(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  SetContent(text.str());
  return true;
}

void ControlFileReader::SetContent(std::string content) {
  content_ = std::move(content);
  pos_ = 0;
  open_ = true;
}

void ControlFileReader::SkipSpace() {
  while (pos_ < content_.size() && IsSpace(content_[pos_])) ++pos_;
}

size_t ControlFileReader::TokenEnd(size_t from) const {
  while (from < content_.size() && !IsSpace(content_[from])) ++from;
  return from;
}

std::string ControlFileReader::NextToken() {
  SkipSpace();
  const size_t end = TokenEnd(pos_);
  std::string token = content_.substr(pos_, end - pos_);
  pos_ = end;
  return token;
}

std::string_view ControlFileReader::RestOfLine() {
  const size_t start = pos_;
  const size_t newline = content_.find('\n', pos_);
  pos_ = newline == std::string::npos ? content_.size() : newline + 1;
  return std::string_view(content_).substr(start, pos_ - start);
}

bool ControlFileReader::ReadLine(std::string& line) {
  if (AtEnd()) return false;
  std::string_view rest = RestOfLine();
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  line.assign(rest);
  return true;
}

bool ControlFileReader::FindSection(std::string_view header) {
  Rewind();
  while (true) {
    SkipSpace();
    if (AtEnd()) return false;
    const size_t end = TokenEnd(pos_);
    const bool match = std::string_view(content_).substr(pos_, end - pos_) == header;
    pos_ = end;
    const size_t newline = content_.find('\n', pos_);
    if (newline == std::string::npos) {
      pos_ = content_.size();
      return false;  // nothing follows the header line
    }
    pos_ = newline + 1;
    if (match) return true;
  }
}

bool ControlFileReader::Scan(int32_t& value) {
  SkipSpace();
  refused_ = {};
  return ScanInteger(content_, pos_, value);
}

bool ControlFileReader::Scan(int64_t& value) {
  SkipSpace();
  refused_ = {};
  return ScanInteger(content_, pos_, value);
}

bool ControlFileReader::Scan(double& value) {
  SkipSpace();
  refused_ = {};
  size_t p = pos_;
  if (p < content_.size() && content_[p] == '+') ++p;
  const char* begin = content_.data() + p;
  double read = 0.0;
  auto [ptr, ec] = std::from_chars(begin, content_.data() + content_.size(), read);
  if (ptr == begin) return false;
  if (ec == std::errc::result_out_of_range) return false;
  // no value of a control file means "not a number" or "infinite"
  if (!std::isfinite(read)) {
    refused_ = {content_.substr(pos_, TokenEnd(pos_) - pos_), pos_};
    return false;
  }
  value = read;
  pos_ = static_cast<size_t>(ptr - content_.data());
  return true;
}

size_t ControlFileReader::NextItemPosition() const {
  size_t p = pos_;
  while (p < content_.size() && IsSpace(content_[p])) ++p;
  return p;
}

int64_t ControlFileReader::LineOf(size_t position) const {
  const size_t end = std::min(position, content_.size());
  return 1 + std::count(content_.begin(), content_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

bool ControlFileReader::Scan(std::string& value, size_t maxLength) {
  SkipSpace();
  refused_ = {};
  if (AtEnd()) return false;
  const size_t end = TokenEnd(pos_);
  if (end - pos_ > maxLength) return false;
  value.assign(content_, pos_, end - pos_);
  pos_ = end;
  return true;
}
