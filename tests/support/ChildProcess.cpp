/*
 * Forks the test process and runs the program in the child, with two pipes as its standard input
 * and its console. Write feeds the first pipe; Read appends what arrives on the second to output_,
 * where WaitFor searches. The waiting functions go round in short steps against a deadline and
 * share pid_, status_ and ended_: once waitpid has reaped the child, ended_ keeps later calls from
 * signalling or reaping it again. A set-up step that fails in the child ends it with 127.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace kavro_test {

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                           int threads, long fileSizeLimit)
    : ChildProcess(folder, arguments, ChildSetup{.threads = threads, .fileSizeLimit = fileSizeLimit}) {}

ChildProcess::ChildProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                           const ChildSetup& setup) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) return;
  // The destructor closes only input_ and console_, both still -1 here, so the first pipe must be
  // closed by hand.
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  const std::string binary = KavroBinary();
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which must not grow or change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string threadCount = std::to_string(setup.threads);
  // a folder past PATH_MAX is entered one component at a time
  std::vector<std::string> components;
  for (const auto& part : folder) components.push_back(part.string());
  const bool dropRoot = setup.unprivileged && ::geteuid() == 0;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::dup2(fromChild[1], STDERR_FILENO);
    // the test's own handlers and blocked signals are no part of the run
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
    // Ignored signals and the signal mask survive execv, whereas handlers do not. This follows the
    // reset to default, so a signal named in both lists stays ignored.
    for (const int s : setup.ignoredSignals) std::signal(s, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : setup.blockedSignals) sigaddset(&blocked, s);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (setup.fileSizeLimit > 0) {
      std::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), static_cast<rlim_t>(setup.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (setup.addressSpaceLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(setup.addressSpaceLimit), static_cast<rlim_t>(setup.addressSpaceLimit)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    // Lowering the limit closes nothing, so inherited descriptors go first. A limit of 10 allows
    // the numbers 0 to 9; the console and input take three, which leaves seven.
    if (setup.openFileLimit > 0) {
      ::close_range(STDERR_FILENO + 1, ~0U, 0);
      const rlimit limit{static_cast<rlim_t>(setup.openFileLimit), static_cast<rlim_t>(setup.openFileLimit)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    // The user changes last: once root is given up, the groups can no longer be changed. The
    // folder is entered afterwards, so it must be open to nobody.
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(127);
    if (::chdir(folder.c_str()) != 0)
      for (const std::string& part : components)
        if (::chdir(part.c_str()) != 0) ::_exit(127);
    ::setenv("OMP_NUM_THREADS", threadCount.c_str(), 1);
    // Set after OMP_NUM_THREADS, so an entry of that name overrides the thread count.
    for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The child's ends are closed in the parent by now; a writing end kept here would hold back the
  // console's end of file.
  input_ = toChild[1];
  console_ = fromChild[0];
  if (pid_ < 0) ended_ = true;
}

bool ChildProcess::UnprivilegedCanStart() {
  // without arguments the program writes its usage and a diagnostics file, and ends with 2
  TempDir dir;
  // The folder belongs to the test's user, and the probe must write into it as nobody.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ChildProcess probe(dir.path(), {}, ChildSetup{.unprivileged = true});
  return probe.Wait() != 127;
}

ChildProcess::~ChildProcess() {
  // A pid_ of -1 must not reach kill, which would signal every process it may.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (input_ >= 0) ::close(input_);
  if (console_ >= 0) ::close(console_);
}

void ChildProcess::Read(int milliseconds) {
  if (console_ < 0) {
    // a closed console: the child is ending or has closed it itself
    if (pid_ > 0 && !ended_) AwaitEnd(pid_, std::chrono::milliseconds(milliseconds));
    return;
  }
  pollfd wait{console_, POLLIN, 0};
  if (::poll(&wait, 1, milliseconds) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(console_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0) {
    ::close(console_);
    console_ = -1;
  }
}

// A descendant of the child can hold the pipe open after its end, hence the time limit.
void ChildProcess::Drain() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (console_ >= 0 && std::chrono::steady_clock::now() < end) Read(100);
}

// Text already read counts too; pass the present size of Output() as from to wait for new text
// only.
bool ChildProcess::WaitFor(const std::string& text, size_t from, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text, from) == std::string::npos) {
    if (console_ < 0 || std::chrono::steady_clock::now() > end) return false;
    Read(100);
  }
  return true;
}

bool ChildProcess::WaitUntilStopped(std::chrono::seconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  while (pid_ > 0 && !ended_ && std::chrono::steady_clock::now() < end) {
    // the state follows the command's closing parenthesis
    std::string text;
    try {
      text = ReadFile(stat);
    } catch (const std::runtime_error&) {
      return false;
    }
    // The command may itself contain a parenthesis, so the last one counts: in "4711 (run) T 1" it
    // is at 9 and the state at 11.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ChildProcess::Signal(int signalNumber) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, signalNumber);
}

void ChildProcess::Write(const std::string& text) const {
  if (input_ < 0) return;
  const ssize_t ignored = ::write(input_, text.data(), text.size());
  (void)ignored;
}

void ChildProcess::CloseConsole() {
  if (console_ >= 0) ::close(console_);
  console_ = -1;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// A child that fills the pipe blocks here. After -1 for a timeout, Wait can still collect it, and
// reads the console left over.
int ChildProcess::WaitUnread(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && pid_ > 0) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

bool ChildProcess::FillConsole() const {
  // the child's own end of the pipe, opened anew: the test holds only the reading end
  const std::string own = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(STDOUT_FILENO);
  // Opening anew gives a separate file description, so O_NONBLOCK does not reach the child's own
  // writes.
  const int writer = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  const std::string block(4096, '.');
  while (::write(writer, block.data(), block.size()) > 0) {
  }
  // what a whole block no longer fits in, byte by byte
  while (::write(writer, ".", 1) == 1) {
  }
  // Taken before close, which may change errno.
  const bool full = errno == EAGAIN;
  ::close(writer);
  return full;
}

int ChildProcess::Wait(std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && pid_ > 0) {
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
      Drain();
      return -1;
    }
    // Reading in each round keeps the child from blocking on a full pipe and never ending.
    Read(100);
  }
  Drain();
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // SIGTERM, 15, gives 143.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

}  // namespace kavro_test
