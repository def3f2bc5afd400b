// Outputs a user names with a named pipe (a viewer reading them as they
// come) or a device node: every writer writes into it as it is, at the
// set-up (statistics heads, grids written then) as afterwards (rows, grids,
// stacks, states, the state manifest, the diagnostics file). It stays a pipe
// or a device, gets the bytes a regular file of that name gets, and no
// temporary or lock file is made beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/RunFiles.h"
#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// A named pipe read as the run writes it. The reader holds both of its ends,
// so the run's opens never wait and its writes always find a reader.
class PipeReader {
 public:
  explicit PipeReader(const fs::path& path) {
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0644) == 0) descriptor_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ >= 0) reader_ = std::thread([this] { Drain(); });
  }
  ~PipeReader() { Stop(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  bool Ready() const { return descriptor_ >= 0; }
  // What came through, once the run has ended.
  const std::string& Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    return bytes_;
  }

 private:
  void Drain() {
    char block[65536];
    for (;;) {
      const bool last = stop_.load();
      pollfd wait{descriptor_, POLLIN, 0};
      if (::poll(&wait, 1, last ? 0 : 20) > 0)
        for (ssize_t n; (n = ::read(descriptor_, block, sizeof block)) > 0;) bytes_.append(block, static_cast<size_t>(n));
      else if (last)
        return;
    }
  }

  int descriptor_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::string bytes_;
};

// A named pipe read as `cat` or `head` reads it: opened for reading alone
// (waiting for a writer), read until its writers have all closed it, or
// until `enough` bytes have come, then closed.
class PipeCat {
 public:
  explicit PipeCat(const fs::path& path, size_t enough = std::string::npos) : path_(path) {
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0644) != 0) return;
    reader_ = std::thread([this, enough] {
      const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor >= 0) {
        char block[4096];
        for (ssize_t n; bytes_.size() < enough && (n = ::read(descriptor, block, sizeof block)) != 0;)
          if (n > 0) bytes_.append(block, static_cast<size_t>(n));
        ::close(descriptor);
        done_ = true;
      }
      ended_ = true;
    });
  }
  ~PipeCat() { Stop(); }
  PipeCat(const PipeCat&) = delete;
  PipeCat& operator=(const PipeCat&) = delete;
  // What came through; a reader still waiting for a writer is let go.
  const std::string& Stop() {
    // on a busy machine the reader may not have reached its open yet: a
    // writer's open fails (ENXIO) until it has, so it is tried again
    while (reader_.joinable() && !ended_) {
      const int release = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (release >= 0) {
        ::close(release);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }
  bool Done() const { return done_; }

 private:
  fs::path path_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  std::atomic<bool> ended_{false};
  std::string bytes_;
};

// A named pipe opened for reading and never read: its writer fills it and
// then waits. Full() once it holds all it can.
class StuckPipe {
 public:
  explicit StuckPipe(const fs::path& path) {
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0644) == 0) descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StuckPipe() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  StuckPipe(const StuckPipe&) = delete;
  StuckPipe& operator=(const StuckPipe&) = delete;
  bool Full() const {
    int held = 0;
    const int size = ::fcntl(descriptor_, F_GETPIPE_SZ);
    return ::ioctl(descriptor_, FIONREAD, &held) == 0 && size > 0 && held >= size;
  }

 private:
  int descriptor_ = -1;
};

// A scratch copy of the example, ending after its first hour (or day).
struct HourOfTheExample {
  TempDir dir;
  explicit HourOfTheExample(bool doubleGrids, const std::string& end = "1      end hour\n15       end day") {
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    std::string control = Replaced(ReadFile(dir / "valley.ini"), "24      end hour\n26       end day", end);
    WriteFile(dir / "valley.ini", doubleGrids ? WithDoubleGrids(control) : control);
  }
  fs::path Output() const { return dir.path() / "output"; }
};

bool IsPipe(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

std::vector<std::string> TemporaryNames(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& file : fs::recursive_directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (name.find(".kavro-") != std::string::npos || name.ends_with(".part") || name == ".kavro.lock")
      found.push_back(fs::relative(file.path(), folder).string());
  }
  return found;
}

}  // namespace

// Written at the set-up and afterwards, in ASCII and in binary form: each
// pipe gets what the same run writes into a regular file of that name, and
// is still a pipe afterwards. A state in a pipe is no state a later run
// finds: the manifest (itself a pipe here) leaves it out.
TEST(OutputPipesRun, AnOutputThatIsANamedPipeIsWrittenIntoAsItIs) {
  struct Case {
    const char* what;
    bool doubleGrids;
    std::vector<std::string> files;  // in the output folder, compared with a regular run's
  };
  const Case cases[] = {
      {"ASCII grids",
       false,
       {"soil_sb2.tab", "etr.tab", "T_Lower_Boundary_Condition_000", "interception_storage.asc", "soil_theta.stk",
        "state.txt_0"}},
      {"binary grids", true, {"T_Lower_Boundary_Condition_000", "interception_storage.asc", "soil_theta.stk"}},
  };
  for (const Case& c : cases) {
    HourOfTheExample regular(c.doubleGrids);
    ASSERT_EQ(RunExample(regular.dir, "valley.ini", 2).exitCode, 0) << c.what;

    HourOfTheExample piped(c.doubleGrids);
    std::map<std::string, std::unique_ptr<PipeReader>> pipes;
    for (const std::string& name : c.files) pipes[name] = std::make_unique<PipeReader>(piped.Output() / name);
    auto manifest = std::make_unique<PipeReader>(piped.Output() / "state_manifest.txt");
    auto diagnostics = std::make_unique<PipeReader>(piped.dir.path() / "diag.pipe");
    for (const auto& [name, pipe] : pipes) ASSERT_TRUE(pipe->Ready()) << name;
    ChildProcess run(piped.dir.path(), {"valley.ini", "-diagfile:diag.pipe"});
    EXPECT_EQ(run.Wait(), 0) << c.what << Tail(run.Output());

    for (const auto& [name, pipe] : pipes) {
      const std::string got = pipe->Stop();
      EXPECT_TRUE(got == ReadFile(regular.Output() / name)) << c.what << ": " << name << " (" << got.size() << " bytes)";
      EXPECT_TRUE(IsPipe(piped.Output() / name)) << c.what << ": " << name << " replaced";
    }
    const std::string listed = manifest->Stop();
    EXPECT_TRUE(listed.starts_with("Kavro state set\n") && listed.ends_with("end\n")) << c.what << listed;
    for (const auto& [name, pipe] : pipes) EXPECT_EQ(listed.find(" " + name + "\n"), std::string::npos) << name;
    EXPECT_NE(listed.find(" snow_solid.asc\n"), std::string::npos) << c.what << listed;
    const std::string diag = diagnostics->Stop();
    EXPECT_TRUE(diag.starts_with("<?xml") && diag.ends_with("</Diag>\n")) << c.what;
    EXPECT_NE(diag.find("exitcode 0"), std::string::npos) << c.what;
    EXPECT_TRUE(IsPipe(piped.dir.path() / "diag.pipe")) << c.what;
    EXPECT_TRUE(IsPipe(piped.Output() / "state_manifest.txt")) << c.what;
    EXPECT_EQ(TemporaryNames(piped.dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A device node named as an output (as /dev/null is, but made in the test's
// own folder) stays that device, and its folder gets nothing beside it: no
// temporary name, no lock file.
TEST(OutputPipesRun, AnOutputThatIsADeviceStaysTheDevice) {
  HourOfTheExample example(false);
  const fs::path devices = example.dir.path() / "devices";
  fs::create_directory(devices);
  if (const std::string why = MakeDeviceNode(devices / "null", DeviceNode::kNullDevice); !why.empty())
    GTEST_SKIP() << why;
  WriteFile(example.dir / "valley.ini",
            Replaced(Replaced(ReadFile(example.dir / "valley.ini"), "snow_storage.tab 2001", "../devices/null 2001"),
                     "soil_pond.asc   water", "../devices/null.asc   water"));
  fs::remove(devices / "null.asc");
  ASSERT_EQ(MakeDeviceNode(devices / "null.asc", DeviceNode::kNullDevice), "");
  ChildProcess run(example.dir.path(), {"valley.ini"});
  EXPECT_EQ(run.Wait(), 0) << Tail(run.Output());
  for (const char* name : {"null", "null.asc"}) {
    struct stat status {};
    ASSERT_EQ(::lstat((devices / name).c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << name << " replaced";
    EXPECT_EQ(status.st_rdev, makedev(1, 3)) << name;
  }
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(devices)) entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"null", "null.asc"}));
  EXPECT_EQ(TemporaryNames(example.dir.path()), std::vector<std::string>{});
}

// A reader that reads an appended output (hourly and daily statistics, the
// series of a reservoir and of the routed discharge) as `cat` does, to its end:
// the run keeps each open from its first row to its end, so the reader gets
// every row of the two days at once, as a regular file of that name holds
// them, and the run never waits for a reader that has gone.
TEST(OutputPipesRun, AnAppendedOutputOnAPipeIsOpenedOnceForTheWholeRun) {
  const std::string days = "24      end hour\n16       end day";
  const std::vector<std::string> files = {"soil_sb2.tab", "soil_gwn.tab", "reservoir_1.txt", "discharge.tab"};
  HourOfTheExample regular(false, days);
  ASSERT_EQ(RunExample(regular.dir, "valley.ini", 2).exitCode, 0);
  HourOfTheExample piped(false, days);
  std::map<std::string, std::unique_ptr<PipeCat>> readers;
  for (const std::string& name : files) readers[name] = std::make_unique<PipeCat>(piped.Output() / name);
  ChildProcess run(piped.dir.path(), {"valley.ini"});
  EXPECT_EQ(run.Wait(), 0) << Tail(run.Output());
  for (const auto& [name, reader] : readers) {
    const std::string got = reader->Stop();
    EXPECT_TRUE(got == ReadFile(regular.Output() / name)) << name << " (" << got.size() << " bytes)";
  }
}

// A reader that goes after its first bytes, as `head` does: the next rows
// find no reader, and the run ends with a write error naming the file.
TEST(OutputPipesRun, AnAppendedOutputWhoseReaderHasGoneEndsWithAWriteError) {
  HourOfTheExample piped(false, "24      end hour\n16       end day");
  PipeCat head(piped.Output() / "soil_sb2.tab", 10);
  ChildProcess run(piped.dir.path(), {"valley.ini"});
  EXPECT_EQ(run.Wait(), 18) << Tail(run.Output());
  EXPECT_NE(run.Output().find("write error output/soil_sb2.tab"), std::string::npos) << Tail(run.Output());
  EXPECT_TRUE(head.Done());
  EXPECT_FALSE(fs::exists(piped.Output() / RunFiles::kLockFileName));
}

// A writer that opens its file again, goes back in it or renames onto it
// cannot write into a pipe: a grid of one name written at every step,
// netCDF, a semaphore, the coupling's export files. The set-up ends with
// code 26 naming the file.
TEST(OutputPipesRun, AWriterThatReopensOrSeeksIsRefusedAPipeAtTheSetUp) {
  struct Case {
    const char* what;
    std::string from, to;  // in the control file
    std::string pipe;      // below the example's folder
  };
  const std::string coupling = "\n[ExternalCoupling]\n1\nto_kavro.sem\n20\nI\n60\n0\n1\nexport.asc temperature Current\n"
                               "1\nexport.txt temperature_interpolated Current\nfrom_kavro.sem\nGo\n";
  const Case cases[] = {
      {"a grid written at every step", "interception_storage.asc   water held on the leaves [mm]\n3",
       "interception_storage.asc   water held on the leaves [mm]\n1", "output/interception_storage.asc"},
      {"a netCDF grid", "WriteNetcdfGrids = 0", "WriteNetcdfGrids = 1", "output/interception_storage.asc.nc"},
      {"the outbound semaphore", "[SpinUp]", coupling + "\n[SpinUp]", "from_kavro.sem"},
      {"the \"_Done\" semaphore", "[SpinUp]", coupling + "\n[SpinUp]", "from_kavro.sem_Done"},
      {"a coupling export grid", "[SpinUp]", coupling + "\n[SpinUp]", "output/export.asc"},
      {"a coupling statistics export", "[SpinUp]", coupling + "\n[SpinUp]", "export.txt"},
  };
  for (const Case& c : cases) {
    HourOfTheExample example(false);
    WriteFile(example.dir / "valley.ini", Replaced(ReadFile(example.dir / "valley.ini"), c.from, c.to));
    WriteFile(example.dir / "to_kavro.sem", "Command=Finish;");
    PipeCat reader(example.dir.path() / c.pipe);
    ChildProcess run(example.dir.path(), {"valley.ini"});
    EXPECT_EQ(run.Wait(), 26) << c.what << Tail(run.Output());
    EXPECT_NE(run.Output().find("the output file " + c.pipe), std::string::npos) << c.what << Tail(run.Output());
    EXPECT_EQ(run.Output().find("end of initialization reached"), std::string::npos) << c.what;
    EXPECT_TRUE(IsPipe(example.dir.path() / c.pipe)) << c.what;
    EXPECT_EQ(reader.Stop(), "") << c.what;
    EXPECT_EQ(TemporaryNames(example.dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A run held by a pipe output, at its open (no reader; the storage file,
// written once the time loop is over, a grid written at the end of the run)
// or at a write (a reader that reads nothing; the stack of the soil's water
// content written at the end of the run, more than a pipe holds), says once
// that it waits, naming the file as the control file does, ends at SIGTERM,
// SIGINT or SIGHUP with its writer's FATAL entry naming the file, the signal
// and the code (a file that cannot be created: 26, a grid that cannot be
// closed: 27) and leaves no lock file.
TEST(OutputPipesRun, ASignalEndsARunHeldByAPipe) {
  struct Case {
    const char* what;
    std::string file;  // in the output folder
    bool opened;       // by a reader that reads nothing
    int code;
    std::string entry;
    std::string waiting;  // the entry that says the run waits
    std::string reached;  // what the console shows before the wait
  };
  const Case cases[] = {
      {"the open", "state.txt_0", false, 26, "error creating the storage content file output/state.txt_0",
       "waiting for a reader of output/state.txt_0, a named pipe", "reached end of simulation"},
      {"the open of a grid", "interception_storage.asc", false, 26,
       "error creating output/interception_storage.asc for writing in text mode. (a signal (",
       "waiting for a reader of output/interception_storage.asc, a named pipe", ""},
      {"a write", "soil_theta.stk", true, 27, "error closing output/soil_theta.stk (a signal (",
       "waiting for the reader of output/soil_theta.stk, a named pipe, to take more", ""},
  };
  const std::map<int, std::string> names = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    for (const auto& [signal, name] : names) {
      const std::string what = std::string(c.what) + ", " + name;
      HourOfTheExample example(false);
      const fs::path pipe = example.Output() / c.file;
      std::unique_ptr<StuckPipe> stuck;
      if (c.opened)
        stuck = std::make_unique<StuckPipe>(pipe);
      else
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << what;
      ChildProcess run(example.dir.path(), {"valley.ini"});
      run.CloseInput();
      if (c.opened) {
        while (!run.Ended() && !stuck->Full()) run.WaitFor("\n", run.Output().size(), std::chrono::seconds(1));
      } else if (!c.reached.empty()) {
        // the time loop is over: the open waits for a reader that never comes
        EXPECT_TRUE(run.WaitFor(c.reached)) << what << Tail(run.Output());
      }
      // told once it waits: at once for a reader, after a second for one that takes nothing
      EXPECT_TRUE(run.WaitFor(c.waiting)) << what << Tail(run.Output());
      EXPECT_FALSE(run.Ended()) << what << Tail(run.Output());
      run.Signal(signal);
      EXPECT_EQ(run.Wait(), c.code) << what << Tail(run.Output());
      EXPECT_NE(run.Output().find(c.entry), std::string::npos) << what << Tail(run.Output());
      EXPECT_NE(run.Output().find("a signal (" + name + ")"), std::string::npos) << what << Tail(run.Output());
      EXPECT_EQ(Occurrences(run.Output(), c.waiting), 1u) << what << Tail(run.Output());
      EXPECT_FALSE(fs::exists(example.Output() / RunFiles::kLockFileName)) << what;
      EXPECT_TRUE(IsPipe(pipe)) << what;
    }
  }
}

}  // namespace kavro_test
