#pragma once
// Whole runs of the program that several tests check, each with its own
// records switched on in the one run, are made once per build folder and
// kept there (beside the test program, in "kept-runs"), so that every
// test that reads them, in any process ctest starts, reads the same run.
//
// A kept run stands for its inputs only: its name holds a hash of the
// program and its libraries, the recorder preloaded, the variables the
// run sees and every file of the folder it runs in. A rebuild, a changed
// configuration or catchment therefore makes a run of its own, never
// reuses one that was made before. A run is made under a lock of its
// place (two tests that need it at once make it once, the second waits)
// and counts only once its end is noted: a run cut short by a crash or a
// kill is made again.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace kavro_test {

// What a kept run left: the folder the program ran in (its outputs and
// records), its exit code and its console.
struct KeptRun {
  std::filesystem::path folder;
  int exitCode = -1;
  std::string output;
};

// One run to keep: `prepare` fills the folder it is given (a catchment and
// its control file); `command` is what follows "cd <folder> &&" (variables,
// the program, its arguments).
struct RunToKeep {
  std::function<void(const std::filesystem::path&)> prepare;
  std::string command;
};

namespace kept_runs {

inline void Mix(size_t& hash, std::string_view bytes) {
  hash = (hash ^ std::hash<std::string_view>{}(bytes)) * 0x100000001b3ULL + bytes.size();
}

inline void MixFile(size_t& hash, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  Mix(hash, file.filename().string());
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    Mix(hash, std::string_view(block.data(), static_cast<size_t>(in.gcount())));
}

// The program, the libraries of its build folder and the preloaded
// recorder, as they are now; once per process.
inline size_t ProgramHash() {
  static const size_t hash = [] {
    size_t h = 0;
    const std::filesystem::path program = KavroBinary();
    MixFile(h, program);
    std::vector<std::filesystem::path> libraries;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(program.parent_path() / "src", error), end;
         !error && it != end; it.increment(error))
      if (it->path().extension() == ".so") libraries.push_back(it->path());
    libraries.push_back(KAVRO_WRITE_RECORDER);
    std::sort(libraries.begin(), libraries.end());
    for (const std::filesystem::path& library : libraries)
      if (std::filesystem::exists(library)) MixFile(h, library);
    // the variables a run inherits that may change what it does
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
      for (const char* prefix : {"KAVRO_", "OMP_", "GOMP_", "KMP_", "ASAN_", "UBSAN_", "LSAN_", "LD_"})
        if (std::strncmp(*v, prefix, std::strlen(prefix)) == 0) variables.push_back(*v);
    std::sort(variables.begin(), variables.end());
    for (const std::string& v : variables) Mix(h, v);
    return h;
  }();
  return hash;
}

inline size_t FolderHash(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  size_t h = 0;
  for (const std::filesystem::path& file : files) {
    Mix(h, std::filesystem::relative(file, folder).string());
    MixFile(h, file);
  }
  return h;
}

// Where the runs of this test program are kept: beside it in its build folder.
inline std::filesystem::path Root() {
  const std::filesystem::path root = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kept-runs";
  std::filesystem::create_directories(root);
  return std::filesystem::canonical(root);
}

// An exclusive lock of a kept run's name, released when it goes (or the
// process ends).
class Lock {
 public:
  explicit Lock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool Take(bool wait) { return fd_ >= 0 && ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0; }

 private:
  int fd_;
};

// The run kept in `entry` once its end was noted there.
inline std::optional<KeptRun> Read(const std::filesystem::path& entry) {
  if (!std::filesystem::exists(entry / "ended")) return std::nullopt;
  KeptRun run;
  run.folder = entry / "run";
  run.exitCode = std::stoi(ReadFile((entry / "ended").string()));
  run.output = ReadFile((entry / "console.txt").string());
  return run;
}

// Makes the run in `entry` from the prepared folder; the runs kept before
// for other inputs of its place (`prefix`) go.
inline KeptRun Make(const std::filesystem::path& entry, const std::string& prefix,
                    const std::filesystem::path& prepared, const std::string& command) {
  for (const auto& other : std::filesystem::directory_iterator(entry.parent_path()))
    if (other.is_directory() && other.path().filename().string().rfind(prefix, 0) == 0)
      std::filesystem::remove_all(other.path());
  std::filesystem::create_directories(entry);
  std::filesystem::copy(prepared, entry / "run", std::filesystem::copy_options::recursive);
  const CommandResult result = RunCommand(command, (entry / "run").string());
  WriteFile((entry / "console.txt").string(), result.output);
  WriteFile((entry / "ended.part").string(), std::to_string(result.exitCode) + "\n");
  std::filesystem::rename(entry / "ended.part", entry / "ended");
  return *Read(entry);
}

}  // namespace kept_runs

// The runs of `which` (positions in `runs`), in that order, each made unless
// it is kept already. A run keeps the place of its position whichever of
// them a test asks for, so that tests that split one list of runs into
// entries ctest runs side by side, and a test that reads them all, share
// each run. A run that another process is making is left for last, so
// that two tests that need the same runs make half of them each; a test
// makes two at a time.
inline std::vector<KeptRun> KeptRuns(const std::string& family, const std::vector<RunToKeep>& runs,
                                     const std::vector<size_t>& which) {
  namespace fs = std::filesystem;
  const fs::path root = kept_runs::Root();
  const size_t n = which.size();
  std::vector<std::optional<KeptRun>> kept(n);
  std::vector<std::unique_ptr<TempDir>> prepared(n);
  std::vector<std::string> places(n);
  std::vector<fs::path> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const RunToKeep& run = runs.at(which[i]);
    prepared[i] = std::make_unique<TempDir>();
    run.prepare(prepared[i]->path());
    size_t hash = kept_runs::ProgramHash();
    kept_runs::Mix(hash, run.command);
    kept_runs::Mix(hash, std::to_string(kept_runs::FolderHash(prepared[i]->path())));
    char name[32];
    std::snprintf(name, sizeof name, "%016zx", hash);
    places[i] = family + "-" + std::to_string(which[i]) + "-";
    entries[i] = root / (places[i] + name);
  }
  // one lock for each place: a run is made, and runs of other inputs removed, by one process at a time
  const auto take = [&](size_t i, bool wait) {
    kept_runs::Lock lock(root / (places[i] + "lock"));
    if (!lock.Take(wait)) return;
    kept[i] = kept_runs::Read(entries[i]);
    if (!kept[i]) kept[i] = kept_runs::Make(entries[i], places[i], prepared[i]->path(), runs[which[i]].command);
  };
  // two at a time: a test that finds many runs to make (on a fresh build folder) waits half as long
  std::atomic<size_t> next{0};
  std::exception_ptr failed;
  const auto maker = [&] {
    try {
      for (size_t i; (i = next++) < n;) take(i, false);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  std::thread second(maker);
  maker();
  second.join();
  if (failed) std::rethrow_exception(failed);
  std::vector<KeptRun> all;
  for (size_t i = 0; i < n; ++i) {
    if (!kept[i]) take(i, true);
    all.push_back(kept[i] ? *kept[i] : KeptRun{entries[i] / "run", -1, "the lock of the kept run cannot be taken"});
  }
  return all;
}

// Every run, in the order asked.
inline std::vector<KeptRun> KeptRuns(const std::string& family, const std::vector<RunToKeep>& runs) {
  std::vector<size_t> every(runs.size());
  for (size_t i = 0; i < every.size(); ++i) every[i] = i;
  return KeptRuns(family, runs, every);
}

// The positions of a list of `count` that share `share` of `shares` takes:
// every shares-th from the share's own, so that a row added anywhere falls
// into a share without a word elsewhere and the shares stay alike in size.
inline std::vector<size_t> ShareOf(size_t count, size_t share, size_t shares) {
  std::vector<size_t> positions;
  for (size_t i = share; i < count; i += shares) positions.push_back(i);
  return positions;
}

}  // namespace kavro_test
