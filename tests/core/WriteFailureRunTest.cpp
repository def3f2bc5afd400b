// What a user meets whose disk fills up during a run, on the real program
// with the size of its files limited as `ulimit -f` does (a write past the
// limit fails with EFBIG, as one on a full disk fails with ENOSPC): the run
// ends with a FATAL entry naming the file and the system's reason, every file
// keeps whole rows, and a diagnostics file that cannot be written ends the
// run as well.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// Above every file the set-up writes (the preprocessed control file is the
// largest), below what the file of each case grows to.
constexpr long kLimit = 32768;

// The valley of `make run` on 20 x 16 cells (or as many as given) over
// `days` days, with daily statistics rows only, so that the file of a case
// is the first to grow past the limit; `change` makes it so.
struct Valley {
  TempDir dir;
  Valley(int days, const std::function<std::string(std::string)>& change, int columns = 20, int rows = 16) {
    MakeCatchment(dir.path().string(), columns, rows, days, true);
    std::string control = ReadFile(dir / "valley.ini");
    for (const char* mode : {"2", "4"})
      control = std::regex_replace(control, std::regex(std::string(R"(\.tab )") + mode + R"(001\b)"),
                                   std::string(".tab ") + mode + "024");
    WriteFile(dir / "valley.ini", change(control));
  }
};

std::string WithoutReservoir(const std::string& control) {
  const std::string line = "SP 1 file = reservoir_1.txt";
  const size_t at = control.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at == std::string::npos) return control;
  return control.substr(0, at) + control.substr(control.find('\n', at) + 1);
}

// The rows of a series: the lines after its header, all with the field
// count of the first; a cut last row has fewer, or no line end.
void ExpectWholeRows(const fs::path& file, size_t headerLines) {
  const std::string text = ReadFile(file.string());
  ASSERT_FALSE(text.empty()) << file;
  EXPECT_EQ(text.back(), '\n') << file << ": a cut row at the end";
  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_GT(lines.size(), headerLines) << file << ": the rows of the days before are lost";
  const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), '\t') + 1; };
  const long width = fields(lines[headerLines]);
  for (size_t i = headerLines; i < lines.size(); ++i) EXPECT_EQ(fields(lines[i]), width) << file << " line " << i + 1;
}

}  // namespace

// Each writer of rows: the run ends with code 18 and one FATAL entry naming
// the file and the reason, never "o.k."; the file keeps its rows up to the
// last whole one, and so does every other series.
TEST(WriteFailureRun, AFileThatCannotBeWrittenEndsTheRunWithWholeRows) {
  struct Case {
    const char* file;
    size_t headerLines;
    int days;
    std::function<std::string(std::string)> change;
    // the cells of the valley: a case whose file does not grow with them runs on a smaller one
    int columns = 20, rows = 16;
  };
  const std::string points =
      "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=points.txt;\n"
      "entity{ID=temperature; Symbol=T; Xcoords=3500125,3500375,3500625,3500875,3501125,3501375,3501625,3501875,"
      "3502125,3502375,3502625,3502875,3503125,3503375,3503625,3503875,3504125,3504375,3504625,3504875; "
      "Ycoords=5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125,"
      "5202125,5202125,5202125,5202125,5202125,5202125,5202125,5202125;}\n}\n";
  const std::vector<Case> cases = {
      {"reservoir_1.txt", 3, 24, [](std::string s) { return s; }, 8, 6},
      {"water_works.txt", 3, 96, WithoutReservoir, 8, 6},
      {"gw_point.txt", 1, 32,
       [](std::string s) {
         return WithoutReservoir(
             Replaced(s, "0 0     control point: none\ngw_point.txt", "8 8     control point\ngw_point.txt"));
       },
       10, 10},
      {"soil_other.txt", 1, 24,
       [](std::string s) {
         return Replaced(s, "0 0                         control point: none", "8 8   control point");
       },
       10, 10},
      {"points.txt", 3, 24,
       [&points](std::string s) {
         return WithoutReservoir(
             Replaced(s, "[special_output]\n0       no point output\n$time   time interval in minutes\n", points));
       }},
      {"soil_sb2.tab", 3, 40,
       [](std::string s) { return WithoutReservoir(Replaced(s, "soil_sb2.tab 2024", "soil_sb2.tab 2001")); }, 8, 6},
  };
  for (const Case& c : cases) {
    Valley valley(c.days, c.change, c.columns, c.rows);
    ChildProcess child(valley.dir.path(), {"valley.ini", "-diaglevel:WARNING"}, 2, kLimit);
    EXPECT_EQ(child.Wait(), 18) << c.file << Tail(child.Output());
    const std::string& console = child.Output();
    EXPECT_NE(console.find("write error output/" + std::string(c.file) + " ! (File too large)"), std::string::npos)
        << c.file << Tail(console);
    EXPECT_EQ(console.find("o.k."), std::string::npos) << c.file;
    ExpectWholeRows(valley.dir.path() / "output" / c.file, c.headerLines);
    EXPECT_LE(fs::file_size(valley.dir.path() / "output" / c.file), static_cast<uintmax_t>(kLimit)) << c.file;
    for (const auto& entry : fs::directory_iterator(valley.dir.path() / "output")) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".txt" && extension != ".tab") continue;
      const std::string text = ReadFile(entry.path().string());
      EXPECT_TRUE(text.empty() || text.back() == '\n') << c.file << ": " << entry.path().filename() << " is cut";
    }
  }
}

// The diagnostics file on a full disk: the run ends with code 320 (64 after
// the system cuts it) and the console names the file and the reason; the
// file ends with its last whole entry and stays well-formed XML.
TEST(WriteFailureRun, ADiagnosticsFileThatCannotBeWrittenEndsTheRun) {
  Valley valley(24, [](std::string s) { return s; }, 8, 6);
  ChildProcess child(valley.dir.path(), {"valley.ini", "-diagfile:diag.xml"}, 2, kLimit);
  EXPECT_EQ(child.Wait(), 320 % 256) << Tail(child.Output());
  const std::string& console = child.Output();
  EXPECT_NE(console.find("cannot write the diagnostics file diag.xml (File too large)"), std::string::npos)
      << Tail(console);
  EXPECT_NE(console.find("Exception 320 caught at top level!"), std::string::npos) << Tail(console);
  EXPECT_EQ(console.find("o.k."), std::string::npos) << Tail(console);
  const std::string diag = ReadFile(valley.dir / "diag.xml");
  EXPECT_LE(diag.size(), static_cast<size_t>(kLimit));
  EXPECT_TRUE(diag.ends_with("\"/>\n</Diag>\n")) << diag.substr(diag.size() > 200 ? diag.size() - 200 : 0);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(valley.dir / "diag.xml", &report)) << report;
}

// The storage file on a full disk: its sub-models' sections are written one
// after the other at the end of the run, and the file of the run before
// stays as it was (and its manifest with it) until the new one can take its
// place whole; the run ends with code 18 naming the file and its sections.
// The size limit is lowered while the run is held just before its states
// (a test pause): above what the routing's section takes, below the whole.
TEST(WriteFailureRun, AStorageFileThatCannotBeWrittenLeavesTheOneBefore) {
  TempDir dir;
  MakeCatchment(dir.path().string(), 6, 5, 1, true);
  ASSERT_EQ(RunCommand("'" + KavroBinary() + "' valley.ini -diaglevel:FATAL", dir.path().string()).exitCode, 0);
  const fs::path state = dir.path() / "output/state.txt_0", manifest = dir.path() / "output/state_manifest.txt";
  const std::string earlier = ReadFile(state.string()), earlierManifest = ReadFile(manifest.string());
  const size_t routing = earlier.find("[unsatzon_model]");
  ASSERT_NE(routing, std::string::npos) << earlier.substr(0, 200);
  const rlim_t limit = (routing + earlier.size()) / 2;

  ChildProcess child(dir.path(), {"valley.ini", "-diaglevel:FATAL"},
                     ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "states"}}});
  ASSERT_TRUE(child.WaitFor("test pause at states")) << Tail(child.Output());
  ASSERT_TRUE(child.WaitUntilStopped());
  const rlimit lowered{limit, limit};
  ASSERT_EQ(::prlimit(child.Pid(), RLIMIT_FSIZE, &lowered, nullptr), 0) << std::strerror(errno);
  child.Signal(SIGCONT);
  EXPECT_EQ(child.Wait(), 18) << Tail(child.Output());
  EXPECT_NE(child.Output().find("write error in the storage content file output/state.txt_0 (sections "
                                "[routing_model], [unsatzon_model], [SurfaceRoutingModel], [snow_model]): File "
                                "too large"),
            std::string::npos)
      << Tail(child.Output());
  EXPECT_EQ(child.Output().find("o.k."), std::string::npos);
  EXPECT_TRUE(ReadFile(state.string()) == earlier) << "the state file of the run before changed";
  EXPECT_EQ(ReadFile(manifest.string()), earlierManifest);
  EXPECT_FALSE(fs::exists(state.string() + ".part"));
}

}  // namespace kavro_test
