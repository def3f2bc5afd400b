#pragma once
// An open C stream that is closed when it goes out of scope; Close() reports
// whether closing succeeded, which the grid files turn into their own codes.
#include <cstdio>
#include <string>

class StdioFile {
 public:
  StdioFile() = default;
  ~StdioFile();
  StdioFile(StdioFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  StdioFile& operator=(StdioFile&& other) noexcept;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  // Opens with an fopen mode; false when the file cannot be opened.
  bool Open(const std::string& name, const char* mode);
  // False when buffered data could not be written or the close failed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  // Size in bytes, or -1 when it cannot be told.
  long long Size() const;

 private:
  std::FILE* file_ = nullptr;
};
