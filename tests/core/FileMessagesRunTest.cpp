// What a user reads when an output cannot be created, written or closed, on
// the real program in a child process: one FATAL entry naming the file and
// the system's reason, and the code of its cause (26 for a file that cannot
// be created, 18 for one that cannot be written, also as it is closed).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// A socket bound at path in the test's folder; empty when made, else why not.
std::string MakeSocket(const fs::path& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket < 0 || path.string().size() >= sizeof address.sun_path) {
    if (socket >= 0) ::close(socket);
    return "no socket can be bound there";
  }
  std::strcpy(address.sun_path, path.c_str());
  const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const std::string why = bound ? std::string() : std::string("cannot bind a socket: ") + std::strerror(errno);
  ::close(socket);
  return why;
}

}  // namespace

// Each case fails in the set-up of the valley on 8 x 6 cells; the entry
// keeps the words the program always gave and adds the reason.
TEST(FileMessagesRun, AnOutputThatFailsIsNamedWithTheReasonAndTheCodeOfItsCause) {
  struct Case {
    const char* what;
    // prepares the folder (empty: ready; else why the case cannot be made here)
    std::function<std::string(const fs::path&)> prepare;
    std::function<std::string(std::string)> change;
    ChildSetup setup;
    // lowers the file size limit to this many bytes where the statistics' headers begin (0: not)
    long limitAtHeaders;
    int code;
    std::string entry;
  };
  const auto ready = [](const fs::path&) { return std::string(); };
  const std::vector<Case> cases = {
      {"a device whose writes fail",
       [](const fs::path& dir) { return MakeDeviceNode(dir / "full", DeviceNode::kFullDevice); },
       [](std::string s) { return Replaced(s, "etr.tab 4001", "../full 4001"); }, {}, 0, 18,
       "cannot close output/../full (No space left on device)"},
      {"a full disk while the headers are written", ready, [](std::string s) { return s; }, {}, 100, 18,
       "cannot close output/temperature.tab (File too large)"},
      {"a socket", [](const fs::path& dir) { return MakeSocket(dir / "sock"); },
       [](std::string s) { return Replaced(s, "etr.tab 4001", "../sock 4001"); }, {}, 0, 26,
       "error opening \noutput/../sock (No such device or address)"},
      // the first statistics file, or the output folder it locks, whichever the set-up cannot open first
      {"too few descriptors", ready, [](std::string s) { return s; }, {.openFileLimit = 9}, 0, 26,
       "output/temperature.tab (Too many open files)|/output (Too many open files)"},
      {"a name ending in a slash", ready, [](std::string s) { return Replaced(s, "etr.tab 4001", "etr.tab/ 4001"); },
       {}, 0, 26, "error opening \noutput/etr.tab/ (Is a directory)"},
      {"a missing output folder",
       [](const fs::path& dir) {
         fs::remove_all(dir / "output/grids");
         return std::string();
       },
       [](std::string s) { return s; }, {}, 0, 26,
       "error creating output/grids/zones.$rca for writing in text mode. (No such file or directory)"},
  };
  for (const Case& c : cases) {
#ifdef KAVRO_CHECKED_BUILD
    // The sanitizers' runtime opens pipes of its own to check memory; without
    // a spare descriptor it reports faults that are not there.
    if (c.setup.openFileLimit > 0) {
      std::cout << "[ skipped  ] " << c.what << ": the checked build's runtime needs descriptors of its own\n";
      continue;
    }
#endif
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 1, true);
    if (const std::string why = c.prepare(dir.path()); !why.empty()) {
      std::cout << "[ skipped  ] " << c.what << ": " << why << "\n";
      continue;
    }
    WriteFile(dir / "valley.ini", c.change(ReadFile(dir / "valley.ini")));
    ChildSetup setup = c.setup;
    if (c.limitAtHeaders > 0) setup.environment.push_back({"KAVRO_TEST_PAUSE_AT", "statistics"});
    ChildProcess child(dir.path(), {"valley.ini", "-diaglevel:WARNING"}, setup);
    if (c.limitAtHeaders > 0) {
      ASSERT_TRUE(child.WaitFor("test pause at statistics")) << c.what << Tail(child.Output());
      ASSERT_TRUE(child.WaitUntilStopped()) << c.what;
      const rlimit lowered{static_cast<rlim_t>(c.limitAtHeaders), static_cast<rlim_t>(c.limitAtHeaders)};
      ASSERT_EQ(::prlimit(child.Pid(), RLIMIT_FSIZE, &lowered, nullptr), 0) << std::strerror(errno);
      child.Signal(SIGCONT);
    }
    EXPECT_EQ(child.Wait(), c.code) << c.what << Tail(child.Output());
    // one of the entries the case may give
    bool found = false;
    for (size_t from = 0, bar; from != std::string::npos; from = bar == std::string::npos ? bar : bar + 1) {
      bar = c.entry.find('|', from);
      found = found || child.Output().find(c.entry.substr(from, bar - from)) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.what << Tail(child.Output());
    EXPECT_NE(child.Output().find("Exception " + std::to_string(c.code) + " caught at top level!"), std::string::npos)
        << c.what;
  }
}

// Under a lowered limit of descriptors the set-up named "No such file or
// directory" for the preprocessed control file, and a grid whose second
// descriptor could not be had ended 27 "error closing ...". Whatever the
// limit, the refusal now names the limit, and a file that cannot get its
// descriptors fails where it is made (26), not where it is closed.
TEST(FileMessagesRun, TooFewDescriptorsAreNamedAsTheReasonAtAnyLimit) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "the checked build's runtime needs descriptors of its own";
#endif
  TempDir dir;
  MakeCatchment(dir.path().string(), 8, 6, 1, true);
  int refused = 0;
  for (long limit = 5; limit <= 16; ++limit) {
    SCOPED_TRACE(limit);
    ChildSetup setup;
    setup.openFileLimit = limit;
    ChildProcess child(dir.path(), {"valley.ini"}, setup);
    const int code = child.Wait();
    if (code == 0) continue;
    ++refused;
    const std::string& output = child.Output();
    EXPECT_NE(output.find("(Too many open files)"), std::string::npos) << Tail(output);
    EXPECT_EQ(output.find("No such file or directory"), std::string::npos) << Tail(output);
    EXPECT_EQ(output.find("error closing"), std::string::npos) << Tail(output);
    EXPECT_NE(code, 27) << Tail(output);
  }
  // the set-up's first files, the preprocessed control file among them, were refused
  EXPECT_GE(refused, 3);
}

}  // namespace kavro_test
