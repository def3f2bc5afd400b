#pragma once
// The console (standard output) behind std::cout. A console nobody reads (a
// stalled pager, a `tee` on a hung disk) holds every write while the run
// goes on, as before; once a stop signal is under way, a write waits at most
// kStopWait for the reader to take anything, and then the console is given
// up: what follows goes to the diagnostics file only, so that the stop is
// never held off by the console. A console whose reader has gone fails as
// std::cout does otherwise (the stream's bad bit), silent from then on.
#include <chrono>
#include <cstddef>
#include <streambuf>

class ConsoleOutput final : public std::streambuf {
 public:
  static constexpr std::chrono::milliseconds kStopWait{2000};

  // Puts the process's standard output behind std::cout, for the rest of
  // the process.
  static void Install();
  // Text to the descriptor as far as it takes it without waiting. For
  // signal handlers: async-signal-safe.
  static void WriteNow(int descriptor, const char* text, size_t length) noexcept;
  // True once, the first time it is asked after the console was given up.
  static bool TakeGivenUpNote();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  explicit ConsoleOutput(int descriptor);
  bool Flush();
  bool Send(const char* data, size_t length);

  int descriptor_;
  bool lineBuffered_;  // a terminal shows each line as it ends
  char buffer_[4096];
};
