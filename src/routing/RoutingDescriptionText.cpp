#include "routing/RoutingDescriptionText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int32_t CountOccurrences(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  int32_t count = 0;
  for (size_t p = text.find(pattern); p != std::string_view::npos; p = text.find(pattern, p + 1)) ++count;
  return count;
}

bool DescriptionCursor::IntegerAt(size_t position, int32_t& value) {
  value = 0;
  position_ = std::min(position, text_.size());
  return Integer(value);
}

bool DescriptionCursor::Integer(int32_t& value) {
  const char* begin = text_.c_str() + position_;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin) return false;
  position_ = static_cast<size_t>(end - text_.c_str());
  if (errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) {
    value = parsed > 0 ? INT32_MAX : INT32_MIN;
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

bool DescriptionCursor::Number(double& value) {
  const char* begin = text_.c_str() + position_;
  char* end = nullptr;
  const double parsed = std::strtod(begin, &end);
  if (end == begin) return false;
  position_ = static_cast<size_t>(end - text_.c_str());
  value = parsed;
  return true;
}

bool DescriptionCursor::Word(std::string& word, size_t maxLength) {
  size_t p = position_;
  while (p < text_.size() && IsBlank(text_[p])) ++p;
  size_t end = p;
  while (end < text_.size() && !IsBlank(text_[end]) && end - p < maxLength) ++end;
  if (end == p) return false;
  word.assign(text_, p, end - p);
  position_ = end;
  return true;
}

double DescriptionCursor::NumberAfterEquals() {
  const size_t equals = text_.find('=', position_);
  if (equals == std::string::npos) {
    position_ = text_.size();
    return 0.0;
  }
  position_ = equals + 1;
  double value = 0.0;
  return Number(value) ? value : 0.0;
}

std::string DescriptionCursor::WordAfterEquals(size_t maxLength) {
  const size_t equals = text_.find('=', position_);
  std::string word;
  if (equals == std::string::npos) {
    position_ = text_.size();
    return word;
  }
  position_ = equals + 1;
  Word(word, maxLength);
  return word;
}

std::vector<int32_t> DescriptionCursor::CodeList(size_t position) const {
  std::vector<int32_t> codes;
  const size_t stop = std::min(text_.find_first_of(" \t(k", position), text_.size());
  for (size_t amp = text_.find('&', position); amp < stop; amp = text_.find('&', amp + 1))
    codes.push_back(static_cast<int32_t>(std::atol(text_.c_str() + amp + 1)));
  return codes;
}
