// A name the system cannot look up for lack of memory is no other file:
// the run's files end with the memory failure, never with a clash of two
// names that are one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "core/DiagnosticsLog.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "support/TestSupport.h"

namespace {

// The working folder's name comes from the C library's allocator: under a
// low address-space limit (ulimit -v) its request is the one refused.
std::atomic<bool> g_workingFolderUnknown{false};

}  // namespace

extern "C" char* getcwd(char* buffer, size_t size) noexcept {
  if (g_workingFolderUnknown.load()) {
    errno = ENOMEM;
    return nullptr;
  }
  using Call = char* (*)(char*, size_t);
  static const Call system = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "getcwd"));
  return system(buffer, size);
}

namespace {

class WorkingFolderUnknown {
 public:
  WorkingFolderUnknown() { g_workingFolderUnknown.store(true); }
  ~WorkingFolderUnknown() { g_workingFolderUnknown.store(false); }
};

}  // namespace

// The preprocessed control file, claimed under its relative name and made,
// met again when the names are checked (the commit's check), claimed, or
// written, while the working folder cannot be told: std::bad_alloc (code 81
// in the program), and no entry of two uses of one file.
TEST(NameLookup, AFolderNotToldForLackOfMemoryIsNoClash) {
  const std::string name = "a.ini.$$$";
  const std::string use = "the preprocessed control file";
  struct Case {
    const char* what;
    std::function<void(RunFiles&)> look;
  };
  const Case cases[] = {
      {"the check of the names", [&](RunFiles& files) { files.CheckNoOtherNames({name}); }},
      {"a claim", [&](RunFiles& files) { files.Claim("b.tab", "the statistics \"b\""); }},
      {"an open after the commit", [&](RunFiles& files) {
         files.Commit();
         files.Open(name, use);
       }},
  };
  for (const Case& c : cases) {
    kavro_test::TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    {
      DiagnosticsLog log(dir / "diag.xml", kDebug, console);
      RunFiles files(log);
      files.ClaimRunFile(name, use);
      kavro_test::WriteFile(dir / name, "[control]\n");
      const WorkingFolderUnknown unknown;
      EXPECT_THROW(c.look(files), std::bad_alloc) << c.what;
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(console.str().find("two outputs"), std::string::npos) << c.what << "\n" << console.str();
    EXPECT_EQ(console.str().find("FATAL"), std::string::npos) << c.what << "\n" << console.str();
  }
}
