#include "core/ConsoleOutput.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "core/SignalHandling.h"

namespace {

std::atomic<bool> g_givenUp{false};
std::atomic<bool> g_givenUpNoted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How long a wait on the console lasts before the stop request is looked at again: the signal may have gone
// to another thread than the one waiting.
constexpr int kWaitSliceMs = 200;

// Whether a write of up to PIPE_BUF bytes goes out now: a pipe that reports room has a whole page free.
bool TakesNow(int descriptor) noexcept {
  pollfd wait{descriptor, POLLOUT, 0};
  return ::poll(&wait, 1, 0) == 1 && (wait.revents & POLLOUT) != 0;
}

}  // namespace

ConsoleOutput::ConsoleOutput(int descriptor) : descriptor_(descriptor), lineBuffered_(::isatty(descriptor) == 1) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

void ConsoleOutput::Install() {
  // never destroyed: std::cout is flushed at the very end of the process
  alignas(ConsoleOutput) static unsigned char storage[sizeof(ConsoleOutput)];
  static ConsoleOutput* const console = new (storage) ConsoleOutput(STDOUT_FILENO);
  std::cout.flush();
  std::cout.rdbuf(console);
}

void ConsoleOutput::WriteNow(int descriptor, const char* text, size_t length) noexcept {
  while (length > 0 && TakesNow(descriptor)) {
    const ssize_t n = ::write(descriptor, text, length < PIPE_BUF ? length : PIPE_BUF);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

bool ConsoleOutput::TakeGivenUpNote() { return g_givenUp.load() && !g_givenUpNoted.exchange(true); }

bool ConsoleOutput::Send(const char* data, size_t length) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point stalledSince{};
  bool stalled = false;
  while (length > 0) {
    // dropped: what the console would have shown is in the diagnostics file
    if (g_givenUp.load()) return true;
    const bool stopping = StopUnderWay();
    if (stopping && stalled && Clock::now() - stalledSince >= kStopWait) {
      g_givenUp.store(true);
      return true;
    }
    pollfd wait{descriptor_, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0 || (wait.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) {
      if (stopping && !stalled) {
        stalled = true;
        stalledSince = Clock::now();
      }
      continue;
    }
    const ssize_t n = ::write(descriptor_, data, length < PIPE_BUF ? length : PIPE_BUF);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    stalled = false;
  }
  return true;
}

bool ConsoleOutput::Flush() {
  const bool sent = Send(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return sent;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  if (!Flush()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lineBuffered_ && c == '\n' && !Flush()) return traits_type::eof();
  return c;
}

std::streamsize ConsoleOutput::xsputn(const char* text, std::streamsize count) {
  std::streamsize put = 0;
  while (put < count) {
    if (pptr() == epptr() && !Flush()) return put;
    const std::streamsize room = epptr() - pptr();
    const std::streamsize n = count - put < room ? count - put : room;
    std::memcpy(pptr(), text + put, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    put += n;
  }
  if (lineBuffered_ && std::memchr(text, '\n', static_cast<size_t>(count)) != nullptr && !Flush()) return 0;
  return put;
}

int ConsoleOutput::sync() { return Flush() ? 0 : -1; }
