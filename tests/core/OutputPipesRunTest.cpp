// Outputs a user names with a named pipe (a viewer reading them as they
// come) or a device node: every writer writes into it as it is, at the
// set-up (statistics heads, grids written then) as afterwards (rows, grids,
// stacks, states, the state manifest, the diagnostics file). It stays a pipe
// or a device, gets the bytes a regular file of that name gets, and no
// temporary or lock file is made beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A scratch copy of the example, ending after its first hour.
struct HourOfTheExample {
  TempDir dir;
  explicit HourOfTheExample(bool doubleGrids) {
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    std::string control = Replaced(ReadFile(dir / "valley.ini"), "24      end hour\n26       end day",
                                   "1      end hour\n15       end day");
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
  const fs::path node = devices / "null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "a device node needs root: " << std::strerror(errno);
  const int probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "the temporary folder allows no devices: " << std::strerror(errno);
  ::close(probe);
  WriteFile(example.dir / "valley.ini",
            Replaced(Replaced(ReadFile(example.dir / "valley.ini"), "snow_storage.tab 2001", "../devices/null 2001"),
                     "soil_pond.asc   water", "../devices/null.asc   water"));
  fs::remove(devices / "null.asc");
  ASSERT_EQ(::mknod((devices / "null.asc").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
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

}  // namespace kavro_test
