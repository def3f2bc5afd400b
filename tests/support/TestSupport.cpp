/*
 * Gives the tests scratch folders, file helpers and ways to run programs. RunCommand goes through
 * a shell and collects output and exit code, while RunAndCancel forks the model itself so that it
 * can interrupt it and answer its question over pipes. The deep-folder helpers work from open
 * descriptors, because a path beyond PATH_MAX cannot be handed to a system call whole. A command
 * that fails is reported in its CommandResult, which the caller has to check.
 */
#include "support/TestSupport.h"

#include "base/LongPath.h"
#include "core/ModelError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavro_test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The process id keeps test programs running side by side apart, the atomic counter the folders
  // within one of them. A folder left by an earlier process with the same id is cleared first.
  path_ = std::filesystem::temp_directory_path() /
          ("kavro_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code error;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
  // a folder nested past PATH_MAX: rm walks it by descriptors
  if (error) RunCommand("rm -rf '" + path_.string() + "'");
}

// Adds levels until the path is longer than `length`. Each of the first ten adds 208 characters,
// the separator included: a base of 20 and a length of 400 give 228, then 436, and the loop stops
// after two.
std::filesystem::path MakeDeepFolder(const std::filesystem::path& base, size_t length) {
  std::filesystem::path deep = std::filesystem::canonical(base);
  longpath::Descriptor folder(longpath::OpenFolder(deep.string()));
  for (int i = 0; folder.Open() && deep.string().size() <= length; ++i) {
    const std::string name = "level" + std::to_string(i) + "_" + std::string(200, 'n');
    // Both calls see one name relative to the folder still open, since the arguments are evaluated
    // before Reset runs. A failure of either gives -1, which leads to the exception below.
    folder.Reset(::mkdirat(folder.get(), name.c_str(), 0755) == 0
                     ? ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                     : -1);
    deep /= name;
  }
  if (!folder.Open()) throw std::runtime_error("cannot make the deep folder below " + base.string());
  return deep;
}

void MoveInto(const std::filesystem::path& from, const std::filesystem::path& folder, const std::string& name) {
  const longpath::Descriptor into(longpath::OpenFolder(folder.string()));
  // A rename works only within one file system, so `from` has to lie on the same one as the deep
  // folder.
  if (!into.Open() || ::renameat(AT_FDCWD, from.c_str(), into.get(), name.c_str()) != 0)
    throw std::runtime_error("cannot move " + from.string() + " into the deep folder");
}

// Returns an empty text when the node can be used, otherwise the reason why not.
std::string MakeDeviceNode(const std::filesystem::path& node, DeviceNode device) {
  const dev_t number = device == DeviceNode::kNullDevice ? makedev(1, 3) : makedev(1, 7);
  if (::mknod(node.c_str(), S_IFCHR | 0666, number) != 0)
    return std::string("a device node needs root: ") + std::strerror(errno);
  // Making the node can succeed on a file system mounted without device support; only opening it
  // shows that.
  const int probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) return std::string("the folder allows no devices: ") + std::strerror(errno);
  ::close(probe);
  return {};
}

void MoveOut(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& to) {
  const longpath::Descriptor from(longpath::OpenFolder(folder.string()));
  if (!from.Open() || ::renameat(from.get(), name.c_str(), AT_FDCWD, to.c_str()) != 0)
    throw std::runtime_error("cannot move " + name + " out of the deep folder");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A line break at the very end adds no empty line, but one in the middle does: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::vector<std::string> RunLeftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (name == ".kavro.lock" || name.find(".kavro-") != std::string::npos || name.ends_with(".part"))
      found.push_back(std::filesystem::relative(file.path(), folder).string());
  }
  return found;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

CommandResult RunCommand(const std::string& command, const std::string& workingDir) {
  CommandResult result;
  // an empty here-document: the command's input is at its end at once, and
  // no file of the machine's own stands in for it
  const std::string full = "cd '" + workingDir + "' && " + command + " 2>&1 <<'KAVRO_NO_INPUT'\nKAVRO_NO_INPUT\n";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A shell ended by a signal is reported the way shells do it, as 128 plus the signal number:
  // signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// Whether the process catches SIGINT now: its handler is installed, neither
// the default action (which would end it) nor ignored (which would lose the
// signal).
bool CatchesInterrupt(pid_t pid) {
  // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGINT is 2, so a mask of 4002
  // shifted right by one ends in a set bit. A process already gone has no status file and counts
  // as not catching.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

}  // namespace

CommandResult RunAndCancel(const std::filesystem::path& dir, const std::string& ini, const std::string& trigger,
                           const std::string& choice, int threads, int delayMs) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    dup2(fromChild[1], STDERR_FILENO);
    // If the child kept the writing end of its own input, it would never see that input end.
    close(toChild[1]);
    close(fromChild[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const std::string binary = KavroBinary();
    execl(binary.c_str(), binary.c_str(), ini.c_str(), static_cast<char*>(nullptr));
    // _exit leaves the parent's exit handlers and buffered streams, copied by the fork, untouched.
    _exit(127);
  }
  close(toChild[0]);
  // With the parent's copy closed, read returns 0 once the child's side is closed, which ends the
  // loop below.
  close(fromChild[1]);
  CommandResult run;
  bool answered = false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A default time point means that the event has not happened yet.
  Clock::time_point triggered{}, interrupted{};
  char buffer[4096];
  while (Clock::now() - start < std::chrono::seconds(600)) {
    pollfd fd{fromChild[0], POLLIN, 0};
    // The short wait lets the delay and the repeated signal be checked even while the model prints
    // nothing.
    if (poll(&fd, 1, 20) > 0) {
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<size_t>(n));
    }
    // The whole output is searched, so a trigger split over two reads is still found.
    if (triggered == Clock::time_point{} && run.output.find(trigger) != std::string::npos) triggered = Clock::now();
    // Only while the handler takes it: a busy machine may be slow to install
    // it, and it is ignored while files are written. Again when one was lost.
    if (triggered != Clock::time_point{} && Clock::now() - triggered >= std::chrono::milliseconds(delayMs) &&
        run.output.find("Cntr-C pressed!") == std::string::npos &&
        (interrupted == Clock::time_point{} || Clock::now() - interrupted > std::chrono::seconds(10)) &&
        CatchesInterrupt(pid)) {
      kill(pid, SIGINT);
      interrupted = Clock::now();
    }
    if (interrupted != Clock::time_point{} && !answered && run.output.find("Ctrl-C: cancel the model?") != std::string::npos) {
      const std::string line = choice + "\n";
      if (write(toChild[1], line.data(), line.size()) < 0) break;
      close(toChild[1]);
      answered = true;
    }
  }
  // Without an answer the input is closed here, so that a child still waiting for one sees its
  // end.
  if (!answered) close(toChild[1]);
  int status = 0;
  // AwaitEnd does not collect the child, so waitpid can still fetch its status. A result of 0
  // means it is still running and has to be killed.
  AwaitEnd(pid, std::chrono::seconds(60));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fromChild[0]);
  // Unlike RunCommand, an end by a signal gives -1, the SIGKILL above included.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Waits without reaping: a process descriptor becomes readable when the process ends, and the
// caller still has to call waitpid.
bool AwaitEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd wait{ended, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
    ::close(ended);
    return ready > 0;
  }
  // a kernel without process descriptors: looked at every few milliseconds
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (siginfo_t info{}; std::chrono::steady_clock::now() < end;) {
    // With WNOHANG, waitid also returns 0 when nothing has ended, so a process id left at 0 tells
    // the two cases apart. WNOWAIT leaves the child to be collected.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    if (info.si_pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool ValidatesAgainstPiDiag(const std::string& xmlFile, std::string* report) {
  const CommandResult r = RunCommand("xmllint --noout --schema '" + std::string(KAVRO_TEST_DATA_DIR) +
                                     "/diag.xsd' '" + xmlFile + "'");
  if (report) {
    *report = r.output;
    // 127 is the shell's exit code for a command it cannot find.
    if (r.exitCode == 127) *report += "\n(xmllint comes with the Debian package libxml2-utils)";
  }
  return r.exitCode == 0;
}

CommandResult RunPython(const std::string& arguments, const std::string& workingDir, const std::string& packages) {
  CommandResult r = RunCommand("/usr/bin/python3 " + arguments, workingDir);
  // The hint is added to any failure, as the exit code alone does not tell a missing package from
  // an error in the script.
  if (r.exitCode != 0)
    r.output += "\n(the script needs /usr/bin/python3 with the Debian package(s) " + packages + ")";
  return r;
}

std::string KavroBinary() { return KAVRO_BINARY; }

// Only a ModelError is turned into a code; other exceptions pass on to the caller.
int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ModelError& e) {
    return e.code();
  }
  return 0;
}

void MakeCatchment(const std::string& folder, int columns, int rows, int days, bool everySubmodel) {
  const CommandResult r = RunCommand("'" + std::string(KAVRO_MAKE_CATCHMENT) + "' '" + folder + "' " +
                                     std::to_string(columns) + " " + std::to_string(rows) + " " +
                                     std::to_string(days) + (everySubmodel ? " --every-submodel" : ""));
  if (r.exitCode != 0) throw std::runtime_error("cannot make the example catchment: " + r.output);
}

}  // namespace kavro_test
