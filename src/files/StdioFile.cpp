/*
 * Opens C streams for reading, for reading a private copy in memory, and for writing an output,
 * and offers a stream that prints into memory. A StdioFile holds one stream at a time: each open
 * first drops what was held, and a failed one leaves its reason in failure_. A replacing write
 * runs from OpenReplacing through the caller's prints to Close, which ends the stream and hands a
 * second descriptor to the output's EndReplace. When that Close never comes, Discard abandons the
 * replacement instead.
 */
#include "files/StdioFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/LongPath.h"
#include "files/OutputFile.h"
#include "files/WholeFile.h"

namespace {
// a pipe's wait ended by a signal says so
std::string SystemText(int error) { return FailureReason(error); }

// A stream reading a copy of text that this process alone holds; null with errno set.
std::FILE* MemoryCopyOf(std::string_view text) {
  const int copy = ::memfd_create("kavro-copy", MFD_CLOEXEC);
  if (copy < 0) return nullptr;
  // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next turn offers the
  // 6 from offset 4. An empty text skips the loop and gives an empty stream.
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(copy, text.data() + done, text.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      // The close may change errno, from which the callers make their failure text.
      const int error = errno;
      ::close(copy);
      errno = error;
      return nullptr;
    }
  }
  // Writing left the offset at the end, where a stream would read nothing. fdopen owns the
  // descriptor only when it succeeds, so a failure closes it here.
  std::FILE* file = ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "rb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    ::close(copy);
    errno = error;
  }
  return file;
}
}  // namespace

StdioFile::~StdioFile() { Discard(); }

// The source keeps no stream, descriptor or replacement, so its destructor cannot close or abandon
// what now belongs to this object.
StdioFile::StdioFile(StdioFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      replacing_(std::exchange(other.replacing_, {})),
      part_(std::exchange(other.part_, -1)),
      failure_(std::move(other.failure_)),
      copy_(std::exchange(other.copy_, false)) {}

StdioFile& StdioFile::operator=(StdioFile&& other) noexcept {
  // Without this test a self-assignment would discard the stream it should keep.
  if (this != &other) {
    Discard();
    file_ = std::exchange(other.file_, nullptr);
    replacing_ = std::exchange(other.replacing_, {});
    part_ = std::exchange(other.part_, -1);
    failure_ = std::move(other.failure_);
    copy_ = std::exchange(other.copy_, false);
  }
  return *this;
}

// Leaves failure_ as it is, so Close can set the reason before it calls this.
void StdioFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (part_ >= 0) ::close(part_);
  part_ = -1;
  if (replacing_.IsSet()) replacing_.AbandonReplace();
  replacing_ = {};
  copy_ = false;
}

bool StdioFile::Open(const std::string& name, const char* mode) {
  Discard();
  // a stream for writing opens through the door (OpenReplacing)
  const std::string_view wanted(mode);
  // The plus sign catches modes such as "r+", which begin as reading but may also write.
  if (wanted.find_first_of("wa+") != std::string_view::npos) {
    failure_ = SystemText(EINVAL);
    return false;
  }
  // a named pipe gives its bytes once: every reader of it gets them from memory
  if (files::IsNamedPipe(name)) {
    const std::string* content = files::PipeContent(name);
    file_ = content != nullptr ? MemoryCopyOf(*content) : nullptr;
  } else {
    file_ = std::fopen(name.c_str(), mode);
  }
  failure_ = file_ ? std::string() : SystemText(errno);
  return file_ != nullptr;
}

bool StdioFile::OpenCopy(const std::string& name, const std::function<void(const char*, size_t)>& copied) {
  Discard();
  if (files::IsNamedPipe(name)) {
    const std::string* content = files::PipeContent(name);
    // A pipe's content arrives in one call, even when it is empty; a file arrives in blocks of up
    // to 1 MiB, and an empty file makes no call.
    if (content != nullptr) copied(content->data(), content->size());
    file_ = content != nullptr ? MemoryCopyOf(*content) : nullptr;
    failure_ = file_ ? std::string() : SystemText(errno);
    copy_ = file_ != nullptr;
    return copy_;
  }
  const int source = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    failure_ = SystemText(errno);
    return false;
  }
  const int copy = ::memfd_create("kavro-copy", MFD_CLOEXEC);
  bool whole = copy >= 0;
  // The error is kept in a variable because closing the source below may change errno before the
  // failure is told.
  int error = whole ? 0 : errno;
  std::vector<char> block(size_t{1} << 20);
  while (whole) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) whole = false, error = errno;
      break;
    }
    // The block is passed on before it is stored, so copied may have seen bytes of a copy that
    // then fails.
    copied(block.data(), static_cast<size_t>(got));
    for (ssize_t done = 0; whole && done < got;) {
      const ssize_t put = ::write(copy, block.data() + done, static_cast<size_t>(got - done));
      if (put > 0)
        done += put;
      else if (put < 0 && errno != EINTR)
        whole = false, error = errno;
    }
  }
  ::close(source);
  if (whole && ::lseek(copy, 0, SEEK_SET) != 0) whole = false, error = errno;
  if (whole && (file_ = ::fdopen(copy, "rb")) == nullptr) whole = false, error = errno;
  if (!whole) {
    if (copy >= 0) ::close(copy);
    failure_ = SystemText(error);
    return false;
  }
  failure_.clear();
  copy_ = true;
  return true;
}

bool StdioFile::ReadWhole(std::string& text) {
  text.clear();
  // The size only reserves room: it is -1 for anything but a regular file, and the loop reads to
  // the end whatever it says.
  const long long size = Size();
  if (!file_ || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  if (size > 0) text.reserve(static_cast<size_t>(size));
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file_)) > 0;) text.append(block, got);
  // fread gives 0 both at the end and on an error; only the stream's error flag tells them apart.
  return std::ferror(file_) == 0;
}

bool StdioFile::OpenReplacing(const OutputFile& output, const char* mode) {
  Discard();
  // a device or a pipe is written as it is: renamed over, it would become a file
  if (output.InPlace()) {
    file_ = output.OpenStream(mode);
    failure_ = file_ ? std::string() : SystemText(errno);
    return file_ != nullptr;
  }
  const int descriptor = output.BeginReplace();
  // The duplicate is needed because fclose closes the stream's own descriptor, while EndReplace
  // runs after that. If either step fails, both descriptors are closed and the part is abandoned.
  if (descriptor >= 0 && ((part_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) < 0 ||
                          (file_ = ::fdopen(descriptor, mode)) == nullptr)) {
    const int error = errno;
    ::close(descriptor);
    if (part_ >= 0) ::close(part_);
    part_ = -1;
    output.AbandonReplace();
    errno = error;
  }
  if (!file_) {
    failure_ = SystemText(errno);
    return false;
  }
  failure_.clear();
  // Set only once the stream is open: from here on a Discard abandons the replacement.
  replacing_ = output;
  return true;
}

bool StdioFile::Close() {
  if (!file_) return true;
  // Cleared so that an old, unrelated errno is not told as the reason when the stream only carries
  // an error flag from an earlier write.
  errno = 0;
  bool done = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // a replacing file is put in place through a descriptor of its own, which the door flushes to the disk (a
  // state) and reads back before the rename
  const int part = std::exchange(part_, -1);
  int error = errno;
  // a flush that failed without a reason (a write the C library only flagged) takes the close's
  if (std::fclose(file_) != 0 && (done || error == 0)) done = false, error = errno;
  // fclose ends the stream even when it reports a failure, so it must not be closed again.
  file_ = nullptr;
  if (!done) {
    if (part >= 0) ::close(part);
    failure_ = error != 0 ? SystemText(error) : std::string("a write failed");
    // The stream and the descriptor are already gone; what is left to drop is the replacement.
    Discard();
    return false;
  }
  if (!replacing_.IsSet()) return true;
  // Taken out of the member first, so that a later Discard does not abandon an output already put
  // in place.
  const OutputFile output = std::exchange(replacing_, {});
  if (!output.EndReplace(part)) {
    failure_ = SystemText(errno);
    return false;
  }
  return true;
}

long long StdioFile::Size() const {
  struct stat info {};
  // Asks the descriptor, so bytes still in the stream's buffer are not counted.
  if (!file_ || ::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}

MemoryStream::MemoryStream() {
  file_ = ::open_memstream(&buffer_, &size_);
  if (file_ == nullptr) throw std::bad_alloc();
}

// The stream goes first, since closing it still updates the buffer; the buffer itself is the
// caller's to free.
MemoryStream::~MemoryStream() {
  if (file_) std::fclose(file_);
  std::free(buffer_);
}

// buffer_ and size_ are settled only by a flush or a close, hence the close before reading them. A
// second call returns the same text, but get() is null from the first on.
std::string MemoryStream::Text() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return buffer_ ? std::string(buffer_, size_) : std::string();
}
