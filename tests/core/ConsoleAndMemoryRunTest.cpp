// What a user meets whose run loses its console or runs out of memory, on
// the real program: a console piped into a reader that goes (`kavro
// valley.ini | head`) ends no run, and memory exhausted during the set-up
// ends it with a FATAL entry that names what was being allocated and how
// much.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/MemoryExhaustion.h"
#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KAVRO_SOURCE_DIR;
const fs::path kExpected = kSource / "tests/core/data/example_valley";

// A scratch copy of the example.
struct Example {
  TempDir dir;
  Example() { fs::copy(kSource / "examples/valley", dir.path(), fs::copy_options::recursive); }
};

}  // namespace

// The reader of the console goes after the first line: the run goes on to
// its end with code 0, its diagnostics file complete, and its outputs are
// those of a run with its console.
TEST(ConsoleAndMemoryRun, AConsoleReaderThatGoesEndsNoRun) {
  Example example;
  ChildProcess child(example.dir.path(), {"valley.ini"});
  ASSERT_TRUE(child.WaitFor("\n")) << Tail(child.Output());
  child.CloseConsole();
  EXPECT_EQ(child.Wait(), 0);
  const std::string diag = ReadFile(example.dir / "Kavro_Diag.xml");
  EXPECT_NE(diag.find("description= \"exitcode 0\"/>\n"), std::string::npos);
  EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "Kavro_Diag.xml"));
  for (const auto& file : fs::directory_iterator(kExpected)) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(ReadFile((example.dir.path() / "output" / name).string()) == ReadFile(file.path().string())) << name;
  }
}

// The example under ever more address space (`ulimit -v`), from too little
// to start up to enough for the run: every set-up that runs out of memory
// ends with code 1 (a grid, the grid store or a statistics file) or 81 (any
// other memory), one FATAL entry naming what it was for and the bytes asked
// for, and a diagnostics file complete; never a crash or an error of another
// kind.
TEST(ConsoleAndMemoryRun, ExhaustedMemoryNamesWhatAndHowMuch) {
  if (KAVRO_SANITIZER_ALLOCATOR) GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
  Example example;
  // the first FATAL entry: what it was for (or in), then the bytes
  const std::regex named("<line level=\"0\" description= \"[^\"]* (for|in) [^\"]+[0-9]+ bytes asked for\\)?\"/>");
  int failed = 0;
  bool ran = false;
  for (long megabytes = 48; megabytes <= 512 && !ran; megabytes += 8) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    ChildProcess child(example.dir.path(), {"valley.ini", "-diagfile:memory.xml"},
                       ChildSetup{.threads = 1, .addressSpaceLimit = megabytes << 20});
    const int code = child.Wait();
    // too little for the loader to map the libraries: the program never started
    if (code == 127 && child.Output().find("error while loading shared libraries") != std::string::npos) continue;
    ran = code == 0;
    if (ran) break;
    ++failed;
    ASSERT_TRUE(code == 1 || code == 81) << code << Tail(child.Output());
    const std::string diag = ReadFile(example.dir / "memory.xml");
    std::smatch entry;
    EXPECT_TRUE(std::regex_search(diag, entry, named)) << Tail(diag);
    EXPECT_NE(diag.find("Exception " + std::to_string(code) + " caught at top level!"), std::string::npos);
    EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "memory.xml"));
  }
  EXPECT_TRUE(ran) << "no limit was enough for the run";
  EXPECT_GT(failed, 0) << "no limit was too small for the set-up";
}

// Memory that runs out past the set-up: in a step of the time loop (an
// output being written, a station file's records) or at the end of the run.
// The least address space a tiny catchment's run needs is found by halving;
// the limits just below it let the set-up through and fail later. Every
// such failure names what it was for (the file written, the step and its
// date, the end of the run) and the bytes, never a bare "memory exhausted";
// and no file is left under a temporary name (a grid written whole whose
// read-back ran out: its "<name>.part").
TEST(ConsoleAndMemoryRun, MemoryExhaustedPastTheSetUpNamesTheStepOrTheFile) {
  if (KAVRO_SANITIZER_ALLOCATOR) GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
  TempDir dir;
  MakeCatchment(dir.path().string(), 8, 6, 1, true);
  struct Outcome {
    int code;
    std::string console, diag;
  };
  const auto runUnder = [&](long kilobytes) {
    ChildProcess child(dir.path(), {"valley.ini", "-diagfile:memory.xml"},
                       ChildSetup{.threads = 1, .addressSpaceLimit = kilobytes << 10});
    const int code = child.Wait();
    return Outcome{code, child.Output(), code == 0 ? std::string() : ReadFile(dir / "memory.xml")};
  };
  long tooLittle = 48 << 10, enough = 512 << 10;
  ASSERT_EQ(runUnder(enough).code, 0);
  while (enough - tooLittle > 64) {
    const long middle = (tooLittle + enough) / 2;
    (runUnder(middle).code == 0 ? enough : tooLittle) = middle;
  }
  const std::regex named("<line level=\"0\" description= \"memory exhausted for [^\"]+: [0-9]+ bytes asked for\"/>");
  int pastSetUp = 0;
  for (long kilobytes = enough - 8; kilobytes > enough - 1024; kilobytes -= 8) {
    SCOPED_TRACE(std::to_string(kilobytes) + " kB");
    const Outcome run = runUnder(kilobytes);
    if (run.code == 0) continue;
    // a failure in the set-up: the limits below fail earlier still
    if (run.console.find("end of initialization reached") == std::string::npos) break;
    ++pastSetUp;
    EXPECT_EQ(run.code, 81) << Tail(run.console);
    std::smatch entry;
    EXPECT_TRUE(std::regex_search(run.diag, entry, named)) << Tail(run.diag);
    EXPECT_NE(run.diag.find("Exception 81 caught at top level!"), std::string::npos);
    EXPECT_TRUE(ValidatesAgainstPiDiag(dir / "memory.xml"));
    for (const auto& file : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = file.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part") || (name.starts_with('.') && name.find(".kavro-") != std::string::npos))
          << file.path() << " left behind" << Tail(run.diag);
    }
  }
  EXPECT_GT(pastSetUp, 0) << "no limit below " << enough << " kB let the set-up through and failed later";
}

}  // namespace kavro_test
