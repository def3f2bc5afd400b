/*
 * Owns one C stream, closing it on destruction, on move assignment and before another open.
 */
#include "io/StdioFile.h"

#include <sys/stat.h>

#include <utility>

StdioFile::~StdioFile() {
  if (file_) std::fclose(file_);
}

StdioFile& StdioFile::operator=(StdioFile&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

bool StdioFile::Open(const std::string& name, const char* mode) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(name.c_str(), mode);
  return file_ != nullptr;
}

bool StdioFile::Close() {
  if (!file_) return true;
  // Read before fclose, after which the stream may no longer be touched; it catches earlier write
  // errors that fclose need not repeat.
  const bool failed = std::ferror(file_) != 0;
  const int result = std::fclose(file_);
  file_ = nullptr;
  return result == 0 && !failed;
}

long long StdioFile::Size() const {
  struct stat info {};
  // Pipes and devices give -1, as only regular files have a meaningful st_size.
  if (!file_ || ::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}
