/*
 * Checks how a run claims its output files, stages them until Commit and locks the folder they go
 * to. Each test works in a scratch folder that the Outputs fixture makes the working directory, so
 * relative names such as out/a.tab resolve inside it, and reads the log's entries back from a
 * string stream. The free functions reach the RunOutputs object through the pointer given to
 * SetCurrentRunOutputs, which has to be set before they are called and cleared before the object
 * goes away.
 */
#include "core/RunOutputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Member order matters: log is built from dir and console, and previous is read before the
// constructor body changes the working directory. The destructor body runs before the members are
// destroyed, so the process has left the scratch folder by the time dir goes.
struct Outputs {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  std::filesystem::path previous = std::filesystem::current_path();
  Outputs() {
    std::filesystem::create_directories(dir.path() / "out/sub");
    std::filesystem::current_path(dir.path());
  }
  ~Outputs() { std::filesystem::current_path(previous); }
};

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Subfolders appear by name only.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// One file, however it is named, written by two uses: code 26 and an entry
// naming the file and both uses. The same use may claim its file again.
TEST(RunOutputs, TwoUsesOfOneFileAreRefused) {
  struct Case {
    std::string first, second;
    bool clash;
  };
  Outputs o;
  const std::string absolute = (o.dir.path() / "out/a.tab").string();
  std::filesystem::create_directory_symlink(o.dir.path() / "out", o.dir.path() / "link");
  const Case cases[] = {
      {"out/a.tab", "out/a.tab", true},       {"out/a.tab", "out/./a.tab", true},
      {"out/a.tab", "out/sub/../a.tab", true}, {"out/a.tab", absolute, true},
      {"out/a.tab", "link/a.tab", true},       {"out/a.tab", "out/b.tab", false},
      {"out/a.tab", "out/sub/a.tab", false},   {"out/a.tab", "out/a.tab.bak", false},
  };
  for (const Case& c : cases) {
    RunOutputs outputs(o.log);
    outputs.Claim(c.first, "the statistics \"direct flow\"");
    outputs.Claim(c.first, "the statistics \"direct flow\"");
    // The console is shared by all cases, so only text added after this point belongs to the claim
    // under test.
    const size_t before = o.console.str().size();
    EXPECT_EQ(CodeOf([&] { outputs.Claim(c.second, "the grid \"interflow\""); }), c.clash ? 26 : 0) << c.second;
    const std::string entry = o.console.str().substr(before);
    if (c.clash) {
      EXPECT_NE(entry.find("two outputs of this run are written to one file, " + c.second +
                           ": the statistics \"direct flow\" and the grid \"interflow\""),
                std::string::npos)
          << entry;
    }
  }
}

// Files made during the set-up replace the earlier ones only on Commit; a
// set-up that fails leaves them, and nothing of its own, behind.
TEST(RunOutputs, SetUpFilesReplaceTheEarlierOnesOnlyOnCommit) {
  for (const bool commit : {true, false}) {
    Outputs o;
    WriteFile(o.dir / "out/a.tab", "earlier run\n");
    {
      // Destroyed at the end of this block, so the folder checks below see what its destructor
      // leaves.
      RunOutputs outputs(o.log);
      SetCurrentRunOutputs(&outputs);
      std::FILE* file = CreateOutputFile("out/a.tab", "the statistics \"a\"");
      ASSERT_NE(file, nullptr);
      std::fputs("header\n", file);
      std::fclose(file);
      file = std::fopen(OutputCreateName("out/b.grid").c_str(), "w");
      std::fputs("grid\n", file);
      std::fclose(file);
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "earlier run\n");
      EXPECT_EQ(OutputCreateName("out/a.tab"), outputs.CreateName("out/a.tab")) << "one temporary name per file";
      if (commit) {
        outputs.Commit();
        EXPECT_EQ(OutputCreateName("out/c.tab"), "out/c.tab");
        EXPECT_EQ(AppendToOutputFile("out/a.tab", "1\t2\n"), AppendResult::kWritten);
      }
      // Cleared while outputs still exists, so the global pointer does not outlive it.
      SetCurrentRunOutputs(nullptr);
    }
    if (commit) {
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "header\n1\t2\n");
      EXPECT_EQ(ReadFile(o.dir / "out/b.grid"), "grid\n");
      // The exact listing also shows that no temporary or lock file remains.
      EXPECT_EQ(Entries(o.dir.path() / "out"), (std::vector<std::string>{"a.tab", "b.grid", "sub"}));
    } else {
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "earlier run\n");
      EXPECT_EQ(Entries(o.dir.path() / "out"), (std::vector<std::string>{"a.tab", "sub"}));
    }
  }
}

// Another process holding the folder's lock: code 26 naming the folder and
// that process. Once it is gone, its lock file blocks nothing.
TEST(RunOutputs, FolderHeldByAnotherProcessIsRefusedUntilItEnds) {
  Outputs o;
  const std::string lockFile = (o.dir.path() / "out" / RunOutputs::kLockFileName).string();
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  // fcntl locks belong to a process and never conflict within it, so the rival holder must be a
  // real second process.
  const pid_t other = fork();
  if (other == 0) {
    close(held[0]);
    // With its own copy of the write end open, the child's read below would never see end of file.
    close(release[1]);
    const int descriptor = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char ok = descriptor >= 0 && fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(held[1], &ok, 1) != 1) _exit(1);
    char ignored;
    // Blocks, holding the lock, until the parent closes its end of the pipe and read returns 0.
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  close(held[1]);
  close(release[0]);
  char ok = 0;
  // Waits for the child's report, so the lock is held before the claim is tried.
  ASSERT_EQ(read(held[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  {
    RunOutputs outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 26);
    EXPECT_NE(o.console.str().find("the output folder " + std::filesystem::canonical(o.dir.path() / "out").string() +
                                   " is in use by another run (process " + std::to_string(other) + ")"),
              std::string::npos)
        << o.console.str();
  }
  close(release[1]);
  int status = 0;
  // The system drops the lock when the child ends; waiting here keeps the second claim from racing
  // with that.
  waitpid(other, &status, 0);
  close(held[0]);
  // The child never unlinks the file, so the next claim meets a leftover without a holder.
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  {
    RunOutputs outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(lockFile)) << "a run removes its lock file when it ends";
}
