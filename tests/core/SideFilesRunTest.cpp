// The files beside a run's outputs that can hold it or outlive it: its log,
// pipes it waits on, the threads of the parallel runtime and the lock files
// of a run that ends at once. The log never holds a run, a wait on a pipe is
// told once and ends at a signal, threads that cannot be made end the
// set-up with their own entry, and no end leaves a lock file.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/MemoryExhaustion.h"
#include "files/RunFiles.h"
#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::side_files_run_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEarlier = "rows of an earlier run\n";

// A scratch copy of the example ending after its first hour, as hour.ini,
// with a table an earlier run left.
struct Hour {
  TempDir dir;
  Hour() {
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    WriteFile(dir / "hour.ini", WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 1));
    WriteFile(dir / "output/discharge.tab", kEarlier);
  }
  fs::path Output() const { return dir.path() / "output"; }
};

bool IsPipe(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// The peak of the address space of a run of the example held at the end of
// its set-up on one thread: what a run needs besides further threads.
long SetUpAddressSpace() {
  Hour hour;
  ChildProcess child(hour.dir.path(), {"hour.ini"},
                     ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "before-commit"}}});
  if (!child.WaitUntilStopped()) return 0;
  long kilobytes = 0;
  for (const std::string& line : SplitLines(ReadFile("/proc/" + std::to_string(child.Pid()) + "/status")))
    if (line.starts_with("VmPeak:")) kilobytes = std::stol(line.substr(7));
  return kilobytes * 1024;
}

}  // namespace

// The run's log on a named pipe no one reads, on a device whose writes fail
// or as a link to a folder: the run is not held, it gives the log up with one
// WARNING naming it and the reason, and ends as it would without it.
TEST(SideFilesRun, TheRunsLogNeverHoldsARun) {
  struct Case {
    const char* what;
    std::string reason;
  };
  const Case cases[] = {
      {"a named pipe no one reads", "a named pipe that no one has opened for reading"},
      {"a device whose writes fail", "No space left on device"},
      {"a link to a folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    Hour hour;
    const fs::path log = hour.dir.path() / "modell_0.log";
    fs::remove(log);
    if (c.reason.starts_with("a named pipe")) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    } else if (c.reason.starts_with("No space")) {
      if (const std::string why = MakeDeviceNode(log, DeviceNode::kFullDevice); !why.empty()) continue;
    } else {
      fs::create_directory(hour.dir.path() / "notes");
      fs::create_directory_symlink("notes", log);
    }
    ChildProcess run(hour.dir.path(), {"hour.ini"});
    // a run held by it would end only at a signal
    EXPECT_EQ(run.Wait(std::chrono::seconds(120)), 0) << c.what << Tail(run.Output());
    EXPECT_EQ(Occurrences(run.Output(), "WARNING: the run's log modell_0.log"), 1u) << c.what << Tail(run.Output());
    EXPECT_NE(run.Output().find("the run's log modell_0.log cannot take its notes (" + c.reason +
                                "): it is given up, and the run goes on without it"),
              std::string::npos)
        << c.what << Tail(run.Output());
    EXPECT_NE(ReadFile(hour.dir / "Kavro_Diag.xml").find("description= \"the run&apos;s log modell_0.log cannot take"),
              std::string::npos)
        << c.what;
    EXPECT_TRUE(!fs::exists(hour.dir.path() / "notes") || fs::is_empty(hour.dir.path() / "notes")) << c.what;
    EXPECT_EQ(RunLeftovers(hour.dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A run that waits on a named pipe says so once, naming it: a table no
// reader has opened holds the set-up, which a signal ends as any set-up
// (128 + the signal, the earlier run's files as they were); a station file
// that is a pipe is read once, whole, when its writer has written it, and
// the run reads the same records as from a regular file.
TEST(SideFilesRun, AWaitOnAPipeIsToldOnce) {
  Hour regular;
  ASSERT_EQ(RunExample(regular.dir, "hour.ini", 2).exitCode, 0);
  {
    Hour hour;
    const fs::path pipe = hour.Output() / "temperature.tab";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ChildProcess run(hour.dir.path(), {"hour.ini"});
    const std::string waiting = "waiting for a reader of output/temperature.tab, a named pipe";
    ASSERT_TRUE(run.WaitFor(waiting)) << Tail(run.Output());
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM) << Tail(run.Output());
    EXPECT_EQ(Occurrences(run.Output(), waiting), 1u);
    EXPECT_NE(run.Output().find("SIGTERM received during the set-up"), std::string::npos) << Tail(run.Output());
    EXPECT_TRUE(IsPipe(pipe));
    EXPECT_EQ(ReadFile(hour.Output() / "discharge.tab"), kEarlier);
    EXPECT_EQ(RunLeftovers(hour.dir.path()), std::vector<std::string>{});
  }
  {
    Hour hour;
    const fs::path station = hour.dir.path() / "meteo/temperature.dat";
    const std::string records = ReadFile(station);
    fs::remove(station);
    ASSERT_EQ(::mkfifo(station.c_str(), 0644), 0);
    ChildProcess run(hour.dir.path(), {"hour.ini"});
    const std::string waiting = "waiting for meteo/temperature.dat, a named pipe, to be written";
    ASSERT_TRUE(run.WaitFor(waiting)) << Tail(run.Output());
    // fed once, as a program that writes its data and ends
    WriteFile(station, records);
    EXPECT_EQ(run.Wait(), 0) << Tail(run.Output());
    EXPECT_EQ(Occurrences(run.Output(), waiting), 1u);
    EXPECT_TRUE(ReadFile(hour.Output() / "temperature.tab") == ReadFile(regular.Output() / "temperature.tab"));
    EXPECT_TRUE(IsPipe(station));
  }
}

// Threads the system cannot give (an address space too small for their
// stacks, the default ones or the larger ones OMP_STACKSIZE asks for) end
// the set-up with a FATAL entry naming them and code 81, before anything is
// written: the set-up tries the stacks the runtime will ask for (with the
// default ones tried, the runtime itself ended the process with 1). The
// earlier run's files stay as they were and nothing of the run is left
// behind.
TEST(SideFilesRun, ThreadsThatCannotBeMadeLeaveTheEarlierRunsFiles) {
  if (KAVRO_SANITIZER_ALLOCATOR) GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
  const long needed = SetUpAddressSpace();
  ASSERT_GT(needed, 0);
  pthread_attr_t attributes;
  size_t stack = 0;
  ASSERT_EQ(::pthread_getattr_default_np(&attributes), 0);
  ::pthread_attr_getstacksize(&attributes, &stack);
  ::pthread_attr_destroy(&attributes);
  struct Case {
    const char* what;
    int threads;
    std::string stackSize;  // OMP_STACKSIZE, empty: the default
    long spare;             // address space beyond the one-thread set-up's
    int code;
    std::string entry;
  };
  const long block = static_cast<long>(stack);
  const Case cases[] = {
      // room for 64 of the 255 stacks asked for
      {"the set-up's threads", 256, "", 64 * block, 81,
       "cannot start the 256 threads of the parallel runtime (Resource temporarily unavailable)"},
      // default stacks would fit; the runtime's own, far larger, do not
      {"the runtime's threads", 4, "64G", 64 * block, 81,
       "cannot start the 4 threads of the parallel runtime (Resource temporarily unavailable)"},
  };
  for (const Case& c : cases) {
    Hour hour;
    ChildSetup setup{.threads = c.threads, .addressSpaceLimit = needed + c.spare};
    if (!c.stackSize.empty()) setup.environment = {{"OMP_STACKSIZE", c.stackSize}};
    ChildProcess run(hour.dir.path(), {"hour.ini"}, setup);
    EXPECT_EQ(run.Wait(), c.code) << c.what << Tail(run.Output());
    EXPECT_NE(run.Output().find(c.entry), std::string::npos) << c.what << Tail(run.Output());
    const std::string diag = ReadFile(hour.dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find("<line level=\"0\" description= \"" + c.entry), std::string::npos) << c.what;
    EXPECT_TRUE(ValidatesAgainstPiDiag(hour.dir / "Kavro_Diag.xml")) << c.what;
    EXPECT_EQ(run.Output().find("end of initialization reached"), std::string::npos) << c.what;
    EXPECT_EQ(ReadFile(hour.Output() / "discharge.tab"), kEarlier) << c.what;
    EXPECT_FALSE(fs::exists(hour.dir.path() / "hour.ini.$$$")) << c.what;
    EXPECT_EQ(RunLeftovers(hour.dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A second stop signal while the run writes its end states ends the process
// at once: its lock files go with it, and the diagnostics file ends with a
// FATAL entry naming the signal.
TEST(SideFilesRun, ASecondSignalDuringTheShutDownLeavesNoLockFile) {
  Hour hour;
  ChildProcess run(hour.dir.path(), {"hour.ini"}, ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "states"}}});
  ASSERT_TRUE(run.WaitFor("test pause at states")) << Tail(run.Output());
  ASSERT_TRUE(run.WaitUntilStopped());
  ASSERT_TRUE(fs::exists(hour.Output() / RunFiles::kLockFileName));
  // two of a kind would be taken as one
  run.Signal(SIGTERM);
  run.Signal(SIGHUP);
  run.Signal(SIGCONT);
  const int code = run.Wait();
  EXPECT_TRUE(code == 128 + SIGTERM || code == 128 + SIGHUP) << code << Tail(run.Output());
  EXPECT_NE(run.Output().find("received, a second stop signal: the process ends at once"), std::string::npos)
      << Tail(run.Output());
  EXPECT_TRUE(ValidatesAgainstPiDiag(hour.dir / "Kavro_Diag.xml"));
  EXPECT_EQ(RunLeftovers(hour.dir.path()), std::vector<std::string>{});
}

}  // namespace kavro_test::side_files_run_test
