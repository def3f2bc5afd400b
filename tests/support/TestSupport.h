#pragma once
// Small helpers shared by the tests: scratch folders, files, child processes.
#include <omp.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavro_test {

// A fresh folder below the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A folder below base whose absolute name is longer than `length` bytes,
// made one component at a time (the system refuses a name past PATH_MAX,
// 4096 bytes, as a whole); base's own name in it is canonical. TempDir
// removes such a folder as any other.
std::filesystem::path MakeDeepFolder(const std::filesystem::path& base, size_t length);
// Moves `from` to `name` inside folder, which may be of any depth.
void MoveInto(const std::filesystem::path& from, const std::filesystem::path& folder, const std::string& name);
// Moves `name` inside folder, of any depth, to `to`.
void MoveOut(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& to);

// A character device node of the system's null (kNullDevice) or full
// (kFullDevice) device, made at `node` in a test's own folder, so that no
// test names a file of the machine itself. Empty when made and writable;
// otherwise why not (making one needs root, a folder may allow no devices).
enum class DeviceNode { kNullDevice, kFullDevice };
std::string MakeDeviceNode(const std::filesystem::path& node, DeviceNode device);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
// How often a piece stands in a text (overlapping ones too).
size_t Occurrences(const std::string& text, const std::string& piece);
// What a run keeps beside the files it writes and must not leave behind:
// its lock files (".kavro.lock"), temporary names (".<name>.kavro-<process>",
// held diagnostics) and "<name>.part"; by their paths below folder.
std::vector<std::string> RunLeftovers(const std::filesystem::path& folder);

struct CommandResult {
  int exitCode = -1;
  std::string output;
};
// Runs a shell command in a folder, capturing stdout and stderr together.
CommandResult RunCommand(const std::string& command, const std::string& workingDir = ".");

// Runs the program on control file ini in dir with that many OpenMP
// threads, sends SIGINT delayMs after its output first holds trigger (once
// its handler takes it; again when one was lost) and answers the cancel menu
// with choice. Every wait is bounded (ten minutes
// for the run, a minute more to end: generous for a busy machine); a run
// killed by a signal gives exit code -1.
CommandResult RunAndCancel(const std::filesystem::path& dir, const std::string& ini, const std::string& trigger,
                           const std::string& choice, int threads = 2, int delayMs = 100);

// Waits at most `timeout` for the child pid to end (to become waitable),
// without reaping it; false when it has not ended by then. A child whose
// console has closed is ending: a fixed sleep would hold every such wait for
// its whole length.
bool AwaitEnd(pid_t pid, std::chrono::milliseconds timeout);

// True when xmllint validates the file against the Diag 1.2 schema kept in
// tests/data; message in *report when given.
bool ValidatesAgainstPiDiag(const std::string& xmlFile, std::string* report = nullptr);

// Runs "/usr/bin/python3 <arguments>" in a folder; when it fails, the output
// names the Debian packages the script needs (e.g. "python3-numpy").
CommandResult RunPython(const std::string& arguments, const std::string& workingDir, const std::string& packages);

std::string KavroBinary();

// The error code a call ends with, 0 when it returns.
int CodeOf(const std::function<void()>& call);

// The OpenMP thread count for the lifetime of the object.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ScopedThreadCount() { omp_set_num_threads(saved_); }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int saved_;
};

// Writes the example catchment (valley.ini and its grids) into a folder:
// the July valley, or with everySubmodel the valley of `make run` (from 15
// March).
void MakeCatchment(const std::string& folder, int columns = 20, int rows = 16, int days = 3,
                   bool everySubmodel = false);

}  // namespace kavro_test
