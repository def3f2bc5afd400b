// A file of the run is written only while its name is the file the run made:
// every way a writer writes, against every way the name can change under it.
#include "files/FileDoor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "files/StdioFile.h"
#include "io/NetcdfGridWriter.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace fs = std::filesystem;

namespace {

const std::string kVictim = "the user's own file\n";

struct Folder {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  fs::path previous = fs::current_path();
  Folder() {
    fs::create_directories(dir.path() / "out");
    fs::current_path(dir.path());
    WriteFile(dir / "victim.txt", kVictim);
  }
  ~Folder() { fs::current_path(previous); }
};

// One way of writing the whole of a file or a row of it; throws the run's code.
struct Writer {
  const char* what;
  const char* name;
  std::function<void(const OutputFile&, DiagnosticsLog&)> write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"rows appended", "out/a.tab",
       [](const OutputFile& f, DiagnosticsLog& log) { f.Append(log, "1\t2\n", 15, "error opening "); }},
      {"a header written in place", "out/a.tab",
       [](const OutputFile& f, DiagnosticsLog& log) { f.Write(log, "YY\tMM\n"); }},
      {"a state replaced through its part", "out/a.txt",
       [](const OutputFile& f, DiagnosticsLog&) {
         std::string why;
         if (f.Replace("state\n", why) != WriteStage::kDone) throw ModelError(27);
       }},
      {"a grid streamed through its part", "out/a.asc",
       [](const OutputFile& f, DiagnosticsLog&) {
         StdioFile file;
         if (!file.OpenReplacing(f, "w")) throw ModelError(26);
         std::fputs("ncols 1\n", file.get());
         if (!file.Close()) throw ModelError(27);
       }},
      {"a netCDF record", "out/a.nc",
       [](const OutputFile& f, DiagnosticsLog& log) {
         NetcdfGridWriter writer(log);
         const double values[2] = {1.0, 2.0};
         // the first record creates the file, the second opens it again
         writer.AppendRecord(true, values, nullptr, f, "a", -9999.0, 1, 2);
         writer.AppendRecord(true, values, nullptr, f, "a", -9999.0, 1, 2);
       }},
  };
  return writers;
}

}  // namespace

TEST(FileDoor, ANameThatBecameAnotherFileIsRefusedAndTheOtherFileKeepsItsBytes) {
  struct Swap {
    const char* what;
    std::function<void(const fs::path& dir, const std::string& name)> swap;
    const char* reason;  // null: written as before
  };
  const Swap swaps[] = {
      {"nothing", [](const fs::path&, const std::string&) {}, nullptr},
      {"a symbolic link to the user's file",
       [](const fs::path& dir, const std::string& name) {
         fs::create_symlink(dir / "victim.txt", dir / "swap");
         fs::rename(dir / "swap", dir / name);
       },
       "it has become a symbolic link"},
      {"a hard link of the user's file",
       [](const fs::path& dir, const std::string& name) {
         fs::create_hard_link(dir / "victim.txt", dir / "swap");
         fs::rename(dir / "swap", dir / name);
       },
       "another file stands under its name"},
      {"a pipe",
       [](const fs::path& dir, const std::string& name) {
         ASSERT_EQ(mkfifo((dir / "swap").c_str(), 0644), 0);
         fs::rename(dir / "swap", dir / name);
       },
       "stands under its name"},
      {"its folder moved away and made anew",
       [](const fs::path& dir, const std::string&) {
         fs::rename(dir / "out", dir / "out.old");
         fs::create_directory(dir / "out");
       },
       "its folder out is another folder now"},
      {"a link to the user's file under its part name",
       [](const fs::path& dir, const std::string& name) { fs::create_symlink(dir / "victim.txt", dir / (name + ".part")); },
       nullptr},
  };
  // early: the name stood empty at the claim and is swapped before its first write, which makes it
  for (const bool early : {false, true}) {
    for (const Writer& writer : Writers()) {
      for (const Swap& s : swaps) {
        const std::string what = std::string(writer.what) + ", " + s.what + (early ? ", before the first write" : "");
        Folder f;
        {
          RunFiles outputs(f.log);
          SetCurrentRunFiles(&outputs);
          const OutputFile file = outputs.Claim(writer.name, "the output \"a\"");
          outputs.Commit();
          if (!early) {
            ASSERT_EQ(CodeOf([&] { writer.write(file, f.log); }), 0) << what << f.console.str();
          }
          s.swap(f.dir.path(), writer.name);
          const size_t before = f.console.str().size();
          const int code = CodeOf([&] { writer.write(file, f.log); });
          const std::string entry = f.console.str().substr(before);
          if (s.reason != nullptr) {
            EXPECT_EQ(code, 26) << what << entry;
            EXPECT_NE(entry.find(std::string("the output file ") + writer.name +
                                 " (the output \"a\") is no longer the file this run writes: "),
                      std::string::npos)
                << what << entry;
            EXPECT_NE(entry.find(s.reason), std::string::npos) << what << entry;
          } else {
            EXPECT_EQ(code, 0) << what << entry;
          }
          SetCurrentRunFiles(nullptr);
        }
        EXPECT_EQ(ReadFile(f.dir / "victim.txt"), kVictim) << what;
        for (const auto& entry : fs::recursive_directory_iterator(f.dir.path()))
          EXPECT_FALSE(entry.path().filename().string().ends_with(".part") && !entry.is_symlink())
              << what << ": " << entry.path();
      }
    }
  }
}

// Outside a run (a tool, a test of a writer) the file alone is checked the
// same way: the write fails, nothing reaches the other file.
TEST(FileDoor, OutsideARunAHandleChecksItsFileAlone) {
  Folder f;
  const OutputFile file = OutputFile::Open("out/a.tab", "the statistics \"a\"");
  ASSERT_EQ(file.Append("1\n"), AppendResult::kWritten);
  fs::create_symlink(f.dir / "victim.txt", f.dir / "swap");
  fs::rename(f.dir / "swap", f.dir / "out/a.tab");
  EXPECT_EQ(file.Append("2\n"), AppendResult::kOpenFailed);
  std::string why;
  // refused before its part is written
  EXPECT_EQ(file.Replace("3\n", why), WriteStage::kCreate);
  EXPECT_EQ(ReadFile(f.dir / "victim.txt"), kVictim);
  EXPECT_EQ(f.console.str(), "");
}

// A named pipe is opened where it stands at its first write, without
// following a link and compared with the pipe the claim found: in a run and
// outside one, a name swapped before then is refused, the other file keeps
// its bytes, and the pipe itself takes the rows.
TEST(FileDoor, APipeIsOpenedAsTheClaimFoundIt) {
  struct Swap {
    const char* what;
    std::function<void(const fs::path& dir)> swap;  // makes "swap", which then takes the pipe's name
    const char* reason;                             // null: written into the pipe
  };
  const Swap swaps[] = {
      {"nothing", [](const fs::path&) {}, nullptr},
      {"a symbolic link to the user's file",
       [](const fs::path& dir) { fs::create_symlink(dir / "victim.txt", dir / "swap"); },
       "it has become a symbolic link"},
      {"a hard link of the user's file",
       [](const fs::path& dir) { fs::create_hard_link(dir / "victim.txt", dir / "swap"); },
       "another file stands under its name"},
      {"another pipe", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "swap").c_str(), 0644), 0); },
       "another file stands under its name"},
  };
  for (const bool inRun : {true, false}) {
    for (const Swap& s : swaps) {
      const std::string what = std::string(inRun ? "in a run, " : "the file alone, ") + s.what;
      Folder f;
      ASSERT_EQ(::mkfifo("out/a.tab", 0644), 0);
      // a reader of the pipe, so that it opens at once
      const int reader = ::open("out/a.tab", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      std::unique_ptr<RunFiles> outputs;
      if (inRun) {
        outputs = std::make_unique<RunFiles>(f.log);
        SetCurrentRunFiles(outputs.get());
      }
      const OutputFile file = OutputFile::Claim("out/a.tab", "the statistics \"a\"");
      if (outputs) outputs->Commit();
      s.swap(f.dir.path());
      if (fs::exists(fs::symlink_status(f.dir.path() / "swap")))
        fs::rename(f.dir.path() / "swap", f.dir.path() / "out/a.tab");
      AppendResult result = AppendResult::kWritten;
      const int code = CodeOf([&] { result = file.Append("1\t2\n"); });
      const std::string& entry = f.console.str();
      if (s.reason == nullptr) {
        EXPECT_EQ(code, 0) << what << entry;
        EXPECT_EQ(result, AppendResult::kWritten) << what;
        char taken[16] = {};
        EXPECT_EQ(::read(reader, taken, sizeof taken), 4) << what;
        EXPECT_STREQ(taken, "1\t2\n") << what;
      } else if (inRun) {
        EXPECT_EQ(code, 26) << what << entry;
        EXPECT_NE(entry.find("the output file out/a.tab (the statistics \"a\") is no longer the file this run "
                             "writes: " + std::string(s.reason)),
                  std::string::npos)
            << what << entry;
      } else {
        EXPECT_EQ(code, 0) << what;
        EXPECT_EQ(result, AppendResult::kOpenFailed) << what;
      }
      SetCurrentRunFiles(nullptr);
      outputs.reset();
      ::close(reader);
      EXPECT_EQ(ReadFile(f.dir / "victim.txt"), kVictim) << what;
    }
  }
}
