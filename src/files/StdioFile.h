#pragma once
// An open C stream that is closed when it goes out of scope; Close() reports
// whether closing succeeded, which the grid files turn into their own codes.
#include <cstdio>
#include <functional>
#include <string>

#include "files/OutputFile.h"

class StdioFile {
 public:
  StdioFile() = default;
  ~StdioFile();
  StdioFile(StdioFile&& other) noexcept;
  StdioFile& operator=(StdioFile&& other) noexcept;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  // Opens for reading with an fopen mode ("r", "rb"); false when the file
  // cannot be opened. A file is written through OpenReplacing.
  bool Open(const std::string& name, const char* mode);
  // Opens a copy of the file that this process alone holds (in memory): what
  // is read from it stays the bytes copied, whatever replaces or changes the
  // file meanwhile. copied(data, n) sees each piece as it is copied. False
  // when the file cannot be opened or read whole.
  bool OpenCopy(const std::string& name, const std::function<void(const char*, size_t)>& copied);
  bool IsCopy() const { return copy_; }
  // The whole content from its start, for a library that reads from memory.
  bool ReadWhole(std::string& text);
  // Opens a file that is to replace the output's file whole: it is written
  // under "<name>.part", made exclusively in the same folder, and renamed
  // onto the name by Close() once complete (flushed to the disk first when
  // the output is durable), so that the name holds either its old content or
  // the whole new one, never a cut file. A file not closed, or one whose
  // writing failed, is removed and the name is left as it was. False when
  // the part cannot be made, or the name is a folder. A device or a pipe is
  // written in place.
  bool OpenReplacing(const OutputFile& output, const char* mode);
  // False when buffered data could not be written, the close failed or a
  // replacing file could not be renamed into place.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  // Size in bytes, or -1 when it cannot be told.
  long long Size() const;
  // Why the last Open, OpenReplacing or Close failed (the system's words).
  const std::string& Failure() const { return failure_; }

 private:
  void Discard();

  std::FILE* file_ = nullptr;
  OutputFile replacing_;  // a replacing file: the output it becomes when complete
  // its descriptor for the door to put it in place, taken at the open: a
  // lack of descriptors is told as a file that cannot be made, not closed
  int part_ = -1;
  std::string failure_;
  bool copy_ = false;
};

// A C stream whose output is kept in memory, for text printed piece by piece
// and written whole later.
class MemoryStream {
 public:
  MemoryStream();
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* get() const { return file_; }
  // Ends the stream and returns what was printed to it.
  std::string Text();

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};
