// The diagnostics file goes through doors of its own: its name looked at
// once and opened or renamed onto without following a link, compared with
// what the look found, its held name made anew.
#include "files/DiagnosticsFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace fs = std::filesystem;

namespace {

const std::string kTable = "a table of the user's\n";
const std::string kUsersNotes = "the user's own notes\n";
const std::string kEarlier = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\">\n</Diag>\n";

std::string HeldIn(const TempDir& dir, const std::string& leaf) {
  return dir / ("." + leaf + ".kavro-diag-" + std::to_string(static_cast<long>(::getpid())));
}

void Write(int descriptor, const std::string& text) {
  ASSERT_EQ(files::WriteDiagnostics(descriptor, text, 0, true), 0);
  ASSERT_TRUE(files::CutDiagnostics(descriptor, static_cast<off_t>(text.size())));
}

}  // namespace

// Which name the diagnostics are written under: the name itself where it
// holds nothing or earlier diagnostics (also behind a link, written where it
// leads), else a held name beside the file, made anew over a link standing
// there; the user's file keeps its bytes.
TEST(DiagnosticsFile, TheNameOrAHeldNameIsOpenedAsTheLookFoundIt) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    bool held;
    const char* written;  // the file that holds the diagnostics after the open
    const char* leaf = "d.xml";  // the name given
  };
  const Case cases[] = {
      {"nothing there", [](const TempDir&) {}, false, "d.xml"},
      {"earlier diagnostics", [](const TempDir& dir) { WriteFile(dir / "d.xml", kEarlier); }, false, "d.xml"},
      {"a link to earlier diagnostics",
       [](const TempDir& dir) {
         WriteFile(dir / "earlier.xml", kEarlier);
         fs::create_symlink("earlier.xml", dir.path() / "d.xml");
       },
       false, "earlier.xml"},
      {"a user's table", [](const TempDir& dir) { WriteFile(dir / "d.xml", kTable); }, true, ".d.xml"},
      {"a user's table, a link planted under the held name",
       [](const TempDir& dir) {
         WriteFile(dir / "d.xml", kTable);
         fs::create_symlink("victim.txt", HeldIn(dir, "d.xml"));
       },
       true, ".d.xml"},
      {"the lock file's name", [](const TempDir& dir) { WriteFile(dir / ".kavro.lock", kEarlier); }, true,
       "..kavro.lock", ".kavro.lock"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "victim.txt", kUsersNotes);
    c.prepare(dir);
    const std::string name = dir / c.leaf;
    std::string held;
    const int descriptor = files::OpenDiagnosticsFile(name, dir / "Kavro_Diag.xml", nullptr, held);
    ASSERT_GE(descriptor, 0) << c.what;
    EXPECT_EQ(held.empty(), !c.held) << c.what << ": " << held;
    if (c.held) EXPECT_EQ(held, HeldIn(dir, c.leaf)) << c.what;
    Write(descriptor, "the diagnostics\n");
    const std::string written = c.held ? held : dir / c.written;
    EXPECT_EQ(ReadFile(written), "the diagnostics\n") << c.what;
    EXPECT_FALSE(fs::is_symlink(written)) << c.what;
    EXPECT_EQ(ReadFile(dir / "victim.txt"), kUsersNotes) << c.what;
    // the file named keeps its bytes while the diagnostics are held
    if (c.held) EXPECT_NE(ReadFile(name), "the diagnostics\n") << c.what;
    EXPECT_EQ(files::CloseDiagnosticsFile(descriptor), 0) << c.what;
  }
}

// A held file takes its name, or the fallback, only while the held name is
// still the file written and the target holds what its look found: a link
// or another file put under either name meanwhile stays as it is.
TEST(DiagnosticsFile, AHeldFileIsPutInPlaceOnlyOverWhatTheLookFound) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, const std::string& held)> change;
    bool onName, onFallback;  // where it may be put
  };
  const Case cases[] = {
      {"nothing changed", [](const TempDir&, const std::string&) {}, true, false},
      {"a link planted under the name",
       [](const TempDir& dir, const std::string&) {
         fs::remove(dir.path() / "d.xml");
         fs::create_symlink("victim.txt", dir.path() / "d.xml");
       },
       false, true},
      {"another file moved onto the name",
       [](const TempDir& dir, const std::string&) {
         WriteFile(dir / "swap", kUsersNotes);
         fs::rename(dir.path() / "swap", dir.path() / "d.xml");
       },
       false, true},
      {"a link planted under the held name",
       [](const TempDir& dir, const std::string& held) {
         fs::create_symlink("victim.txt", dir.path() / "swap");
         fs::rename(dir.path() / "swap", held);
       },
       false, false},
      {"a user's file under the fallback",
       [](const TempDir& dir, const std::string&) {
         fs::remove(dir.path() / "d.xml");
         fs::create_symlink("victim.txt", dir.path() / "d.xml");
         WriteFile(dir / "Kavro_Diag.xml", kTable);
       },
       false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "victim.txt", kUsersNotes);
    WriteFile(dir / "d.xml", kTable);
    const std::string name = dir / "d.xml", fallback = dir / "Kavro_Diag.xml";
    std::string held;
    const int descriptor = files::OpenDiagnosticsFile(name, fallback, nullptr, held);
    ASSERT_GE(descriptor, 0) << c.what;
    ASSERT_FALSE(held.empty()) << c.what;
    Write(descriptor, "the diagnostics\n");
    c.change(dir, held);
    const std::string nameBefore = fs::is_symlink(name) ? std::string() : ReadFile(name);
    EXPECT_EQ(files::PlaceDiagnosticsFile(held, name), c.onName) << c.what;
    if (!c.onName) EXPECT_EQ(files::PlaceDiagnosticsFile(held, fallback), c.onFallback) << c.what;
    // names never described are refused
    EXPECT_FALSE(files::PlaceDiagnosticsFile(held, dir / "other.xml")) << c.what;
    const std::string placed = c.onName ? name : c.onFallback ? fallback : std::string();
    if (!placed.empty()) {
      EXPECT_EQ(ReadFile(placed), "the diagnostics\n") << c.what;
      EXPECT_FALSE(fs::exists(fs::symlink_status(held))) << c.what;
    }
    if (!c.onName) {
      EXPECT_EQ(fs::is_symlink(name) ? std::string() : ReadFile(name), nameBefore) << c.what;
    }
    EXPECT_EQ(ReadFile(dir / "victim.txt"), kUsersNotes) << c.what;
    EXPECT_EQ(files::CloseDiagnosticsFile(descriptor), 0) << c.what;
  }
}
