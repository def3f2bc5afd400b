/*
 * Reads files and named pipes whole into memory. ReadWholeFile hands a pipe to PipeContent, which
 * drains it through ReadPipe at the first request and keeps the text in a map shared by the whole
 * process; other files are read afresh at each call. Failures come back as false or null with the
 * reason in errno, which is why it is saved around each close that follows an error.
 */
#include "files/WholeFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>

#include "files/RunFiles.h"

namespace files {
namespace {

// Reads what the descriptor gives to its end.
bool ReadToEnd(int descriptor, std::string& text) {
  std::array<char, 1 << 16> block;
  for (;;) {
    const ssize_t n = ::read(descriptor, block.data(), block.size());
    if (n > 0) {
      text.append(block.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// Reads a named pipe to its end without blocking, so that a signal asking the
// run to stop ends a wait for its writer or for more bytes.
bool ReadPipe(const std::string& path, std::string& text) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool noted = false;
  std::array<char, 1 << 16> block;
  for (;;) {
    // no writer yet reads as an end: only what poll reports is read
    pollfd ready{descriptor, POLLIN, 0};
    // The first poll returns at once, so a pipe with bytes ready is read without a note. After the
    // note each round waits up to 50 ms, which bounds how late a stop is noticed.
    const int polled = ::poll(&ready, 1, noted ? 50 : 0);
    if (polled > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(descriptor, block.data(), block.size());
      if (n > 0) {
        text.append(block.data(), static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno != EAGAIN && errno != EINTR) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return false;
      }
    }
    if (!noted) {
      noted = true;
      if (RunFiles* files = CurrentRunFiles())
        files->NoteWait(path, "INFO: waiting for " + path +
                                  ", a named pipe, to be written: the run reads it once, to its end, when its "
                                  "writer closes it");
    }
    // Reached only in a round that gave no bytes: while data keeps coming, a stop is not looked
    // at.
    if (RunFiles::StopAsked()) {
      ::close(descriptor);
      errno = EINTR;
      return false;
    }
  }
  ::close(descriptor);
  return true;
}

// The pipes read so far, by the file each is, whatever name reads it.
std::map<std::string, std::unique_ptr<std::string>>& PipeContents() {
  static std::map<std::string, std::unique_ptr<std::string>> contents;
  return contents;
}

}  // namespace

bool IsNamedPipe(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  if (IsNamedPipe(path)) {
    const std::string* content = PipeContent(path);
    if (content == nullptr) return false;
    text = *content;
    return true;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool read = ::fstat(descriptor, &status) == 0;
  // A folder can be opened for reading, so it is told apart here, before any read.
  if (read && S_ISDIR(status.st_mode)) {
    read = false;
    errno = EISDIR;
  }
  if (read) read = ReadToEnd(descriptor, text);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return read;
}

const std::string* PipeContent(const std::string& path) {
  auto& contents = PipeContents();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return nullptr;
  if (!S_ISFIFO(status.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  // The key stands for the file, so two names of one pipe share one text.
  const std::string key = RunFiles::FileKey(path);
  if (const auto found = contents.find(key); found != contents.end()) return found->second.get();
  auto text = std::make_unique<std::string>();
  // A failed or stopped read stores nothing, so a later call starts the pipe anew.
  if (!ReadPipe(path, *text)) return nullptr;
  return contents.emplace(key, std::move(text)).first->second.get();
}

// Pointers that PipeContent gave out earlier are invalid after this.
void ForgetPipeContents() { PipeContents().clear(); }

}  // namespace files
