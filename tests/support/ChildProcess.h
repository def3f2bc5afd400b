#pragma once
// The program run in a child process that a test steers as a user or a
// scheduler would: it reads the console as it comes, answers the menu on
// standard input and sends signals. Every wait is bounded, so a hang fails
// the test instead of stopping the suite.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavro_test {

// What a child starts with besides its folder and arguments.
struct ChildSetup {
  int threads = 2;
  // With a fileSizeLimit (bytes) no file grows past it (RLIMIT_FSIZE, as
  // `ulimit -f` sets it): the program must take a write beyond it as one on a
  // full disk (EFBIG) rather than die of SIGXFSZ.
  long fileSizeLimit = 0;
  // With an addressSpaceLimit (bytes) the process gets no more memory
  // (RLIMIT_AS, as `ulimit -v` sets it).
  long addressSpaceLimit = 0;
  // With an openFileLimit the process may hold no more descriptors
  // (RLIMIT_NOFILE, as `ulimit -n` sets it); it starts with none but its
  // console and input, whatever the test holds open.
  long openFileLimit = 0;
  // Run as the user nobody when the test runs as root, for whom a folder
  // without write permission would be writable all the same.
  bool unprivileged = false;
  // Variables set for the child (name, value), e.g. the test hooks.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Signals the child starts with set to be ignored (as nohup and a
  // script's "&" leave them), and signals it starts with blocked.
  std::vector<int> ignoredSignals = {};
  std::vector<int> blockedSignals = {};
};

class ChildProcess {
 public:
  // Long enough for a slow run on a busy machine; only a hang reaches it.
  static constexpr std::chrono::seconds kPatience{600};

  // Starts the program in folder (of any depth) with the arguments, on
  // `threads` threads; fileSizeLimit as in ChildSetup.
  ChildProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments, int threads = 2,
               long fileSizeLimit = 0);
  ChildProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
               const ChildSetup& setup);
  // Kills and reaps a child that is still running.
  ~ChildProcess();
  // Whether a child with `unprivileged` can start the program at all: a
  // build below a folder only its owner may enter is out of nobody's reach.
  static bool UnprivilegedCanStart();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the console until it holds text after position from; false when the
  // child ended or the time ran out first.
  bool WaitFor(const std::string& text, size_t from = 0, std::chrono::seconds timeout = kPatience);
  void Signal(int signalNumber) const;
  void Write(const std::string& text) const;
  void CloseInput();
  // The reader of the console goes, as a `head` does that has read enough:
  // the child's next writes to it fail.
  void CloseConsole();
  // The exit code, 128 + the signal when one ended it; -1 when it did not end
  // in time (it is killed then).
  int Wait(std::chrono::seconds timeout = kPatience);
  // The exit code as Wait gives it, but the console is not read meanwhile:
  // -1 while the child is still running when the time is up (it is left so).
  int WaitUnread(std::chrono::milliseconds timeout);
  // Fills the console's pipe to the brim, as output nobody reads does; true
  // when it is full.
  bool FillConsole() const;
  // Waits until the child has stopped itself (SIGSTOP); false when it ended
  // or the time ran out first.
  bool WaitUntilStopped(std::chrono::seconds timeout = kPatience) const;

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }
  bool Ended() const { return ended_; }

 private:
  // Reads what the console holds, waiting at most milliseconds for it.
  void Read(int milliseconds);
  // What the console still holds after the end.
  void Drain();

  pid_t pid_ = -1;
  int input_ = -1;
  int console_ = -1;
  std::string output_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace kavro_test
