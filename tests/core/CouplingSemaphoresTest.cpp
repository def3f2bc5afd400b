/*
 * Exercises the file handshake between the model and an external partner: a wait for a file to
 * appear, the command taken from its first line, and the semaphore written back. The waiting tests
 * build a Semaphores fixture and set or read its atomic request, the state shared between the
 * wait, the interrupt menu and the model. They then compare the return value, 1 for a found file
 * and 0 for a wait ended without one, with the request and the console text. Writing is checked
 * through the folder's contents, so a leftover temporary file shows up as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/CouplingSemaphores.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Members are built in the order declared: dir and console must exist before log, and log and
// request before semaphores, which is constructed from both.
struct Semaphores {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  std::atomic<int32_t> request{0};
  CouplingSemaphores semaphores{log, request};
};

// Writes the file whole after a pause, as the external model would.
std::thread WriteLater(const std::string& path, const std::string& text, int milliseconds = 100) {
  // Captures by copy, because the thread outlives this call and text is often a temporary made
  // from a literal, gone once the calling statement ends.
  return std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    // The rename within one folder makes the complete file appear in one step. Written directly
    // under path, it could be found while still empty, and the request would then stay unchanged.
    WriteFile(path + ".partner", text);
    std::filesystem::rename(path + ".partner", path);
  });
}

}  // namespace

TEST(CouplingSemaphores, CommandOfTheFirstLine) {
  struct Case {
    const char* line;
    int32_t expected;
  };
  const Case cases[] = {
      {"Command=SaveAndContinue;", 3},
      {"Command=Continue;", 0},
      {"Command=Finish;", 1},
      {"Command=StopWithoutSaving;", 2},
      {"step 12 Command=Finish;", 1},
      {"Command=FinishNow", 1},
      {"Command=Continue-Finish;", 0},  // the command ends at the first other character
      {"Command= Finish;", 7},
      {"Command=Pause;", 7},
      {"Finish", 7},
      {"", 7},
  };
  // The 7 is the fallback returned when no command is recognised. It lies outside the codes 0 to
  // 3, so a fallback can't pass for a command. Letters after a known word do no harm (FinishNow
  // gives 1), but a blank right after the equals sign leaves no command.
  for (const Case& c : cases) EXPECT_EQ(CouplingSemaphores::RequestFromLine(c.line, 7), c.expected) << c.line;
}

TEST(CouplingSemaphores, FoundFileSetsTheRequestFromItsFirstLineAndStays) {
  struct Case {
    std::string content;
    int32_t before, after;
  };
  // The last two rows bracket the length that is read: after 1180 fillers the 15-character command
  // ends at character 1195 and counts, after 1199 it would end at 1214 and is missed. Where no
  // command is found, before and after are equal.
  const Case cases[] = {
      {"Command=Finish;\nCommand=Continue;\n", 0, 1},
      {"Command=SaveAndContinue;", 0, 3},
      {"Command=Continue;", 1, 0},
      {"", 3, 3},
      {"no command\nCommand=Finish;", 0, 0},
      {std::string(1199, 'x') + "Command=Finish;", 0, 0},  // beyond the part that is read
      {std::string(1180, 'x') + "Command=Finish;", 0, 1},
  };
  for (const Case& c : cases) {
    Semaphores s;
    const std::string file = s.dir / "in.sem";
    WriteFile(file, c.content);
    s.request = c.before;
    EXPECT_EQ(s.semaphores.WaitForFile(file, 10), 1);
    EXPECT_EQ(s.request.load(), c.after) << c.content.substr(0, 40);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(s.console.str().find("waiting for external synchronisation file " + file + "...found it! "),
              std::string::npos)
        << s.console.str();
  }
}

TEST(CouplingSemaphores, WaitsUntilTheFileAppears) {
  Semaphores s;
  const std::string file = s.dir / "in.sem";
  std::thread partner = WriteLater(file, "Command=Finish;");
  EXPECT_EQ(s.semaphores.WaitForFile(file, 5), 1);
  // Joined before the fixture goes away; destroying a thread that is still joinable would
  // terminate the test program.
  partner.join();
  EXPECT_EQ(s.request.load(), 1);
}

// Each interrupt shows the menu once, with every answer it takes: 0 (or
// an answer it does not know) waits on, 3 writes all buffers and waits on,
// 1 ends the wait with the request 1, and so does no answer possible (end
// of input, a batch job): the run finishes with this step.
TEST(CouplingSemaphores, InterruptWhileWaitingShowsTheMenuOnce) {
  struct Case {
    const char* answer;
    int32_t returned;  // 1: the file was found, 0: the wait ended without it
    int32_t after;     // the file holds no command, so the choice stays
    int flushes;
  };
  const Case cases[] = {{"0\n", 1, 0, 0}, {"9\n", 1, 0, 0}, {"x\n", 1, 0, 0}, {"3\n", 1, 0, 1},
                        {"1\n", 0, 1, 0}, {"", 0, 1, 0}};
  for (const Case& c : cases) {
    Semaphores s;
    std::istringstream answer(c.answer);
    s.semaphores.SetMenuInput(&answer);
    int flushes = 0;
    s.semaphores.SetFlush([&] { ++flushes; });
    // a wait the answer does not end goes on until the partner's file comes
    const std::string file = s.dir / (c.returned == 1 ? "in.sem" : "never.sem");
    std::thread partner;
    if (c.returned == 1) partner = WriteLater(file, "no command");
    // The partner pauses 100 ms before its file appears, so the wait meets this request while the
    // file is still absent. In the never.sem cases the answer alone can end the wait.
    s.request = 1;  // what the interrupt handler leaves
    EXPECT_EQ(s.semaphores.WaitForFile(file, 5), c.returned) << c.answer;
    if (partner.joinable()) partner.join();
    // For the answers that wait on, the request has gone from 1 back to 0, and the partner's text
    // leaves it there.
    EXPECT_EQ(s.request.load(), c.after) << c.answer;
    EXPECT_EQ(flushes, c.flushes) << c.answer;
    const std::string text = s.console.str();
    const std::string menu = "\n\nCtrl-C pressed while waiting for " + file +
                             "\nCancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
                             "grids and buffers)\n2 = cancel now without saving buffers!\n3 = write all buffers and "
                             "continue\n\nchoose one of the above options: ";
    const size_t at = text.find(menu);
    EXPECT_NE(at, std::string::npos) << text;
    // If the menu was not found at all, at + 1 wraps round to 0; this search then covers the whole
    // text and passes, leaving the failure to the check above.
    EXPECT_EQ(text.find(menu, at + 1), std::string::npos) << c.answer << ": the menu shown again";
    EXPECT_EQ(text.find("stopped waiting for ") != std::string::npos, c.returned == 0) << text;
  }
}

TEST(CouplingSemaphores, MenuChoiceTwoWhileWaitingThrows98) {
  Semaphores s;
  // The leading blank shows that white space before the choice is skipped.
  std::istringstream answer(" 2\n");
  s.semaphores.SetMenuInput(&answer);
  s.request = 1;
  EXPECT_EQ(CodeOf([&] { s.semaphores.WaitForFile(s.dir / "never.sem", 5); }), 98);
  // The choice is stored before the exception leaves, so a caller that catches it still reads 2,
  // the same code as StopWithoutSaving.
  EXPECT_EQ(s.request.load(), 2);
  EXPECT_NE(s.console.str().find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);
}

// A scheduler's stop while waiting for a partner that may never answer: the
// wait ends at once with 0.
TEST(CouplingSemaphores, TerminationSignalEndsTheWait) {
  struct Run final : SignalTarget {
    bool RequestCancel() noexcept override { return false; }
    bool FlagFloatingPointError() noexcept override { return false; }
  } run;
  SetCurrentApplication(&run);
  // Must come before the raise: without a handler, SIGTERM would end the test program itself.
  InstallTerminationHandlers();
  std::raise(SIGTERM);
  Semaphores s;
  // SleepInterval turns 3600000 into a full hour, so the test ends promptly only if the pending
  // stop is noticed before such a sleep.
  EXPECT_EQ(s.semaphores.WaitForFile(s.dir / "never.sem", 3600000), 0);
  EXPECT_NE(s.console.str().find("stopped waiting: SIGTERM received"), std::string::npos);
  // Signal state belongs to the whole process, and run is a local object; both must be undone here
  // so that later tests don't meet an old stop or a dangling target.
  ClearTerminationRequest();
  RemoveTerminationHandlers();
  SetCurrentApplication(nullptr);
}

TEST(CouplingSemaphores, EveryIntervalSleepsWithoutBusyPolling) {
  struct Case {
    int64_t ms;
    time_t seconds;
    long nanoseconds;
  };
  // 2500 ms splits into 2 s and 500 * 1,000,000 ns, keeping the nanoseconds below one second. Zero
  // and negative intervals become 1 ms, so that a polling loop still yields the processor.
  const Case cases[] = {{2500, 2, 500000000}, {1000, 1, 0},    {999, 0, 999000000}, {100, 0, 100000000},
                        {3600000, 3600, 0},   {0, 0, 1000000}, {-250, 0, 1000000}};
  for (const Case& c : cases) {
    const timespec t = CouplingSemaphores::SleepInterval(c.ms);
    EXPECT_EQ(t.tv_sec, c.seconds) << c.ms;
    EXPECT_EQ(t.tv_nsec, c.nanoseconds) << c.ms;
  }
}

TEST(CouplingSemaphores, SemaphoreIsWrittenWholeBesideItsTarget) {
  Semaphores s;
  std::filesystem::create_directories(s.dir.path() / "exchange");
  const std::string target = s.dir / "exchange/out.sem";
  // Longer than what follows, so any old bytes left behind the new text would show.
  WriteFile(target, "an older, longer semaphore text");
  s.semaphores.WriteSemaphore(target, "Go");
  EXPECT_EQ(ReadFile(target), "Go");
  s.semaphores.WriteFinishSemaphore(target);
  EXPECT_EQ(ReadFile(target), "Command=Finish;");
  // 8 characters for "Command=", 6 for "Finish" and the semicolon: no line end is added.
  EXPECT_EQ(std::filesystem::file_size(target), 15u);
  // An empty text still leaves an empty file, unlike an empty name further down, which is passed
  // over without a fatal entry.
  s.semaphores.WriteSemaphore(target, "");
  EXPECT_EQ(ReadFile(target), "");
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path() / "exchange"))
    EXPECT_EQ(entry.path().filename(), "out.sem");

  const std::string temporary = CouplingSemaphores::TemporaryNameFor(target);
  EXPECT_EQ(temporary.rfind(s.dir / "exchange/Kavro_Qix_temporary_semaphore.file", 0), 0u) << temporary;
  EXPECT_NE(temporary, s.dir / "exchange/Kavro_Qix_temporary_semaphore.file");  // one per process
  // A target without a folder gets a temporary name without one, so both lie in the working
  // directory.
  EXPECT_EQ(CouplingSemaphores::TemporaryNameFor("out.sem").find('/'), std::string::npos);

  // no name, nothing written
  s.semaphores.WriteSemaphore("", "Go");
  EXPECT_EQ(s.console.str().find("FATAL"), std::string::npos);
}

// Renaming across file systems fails; the temporary file beside the target never crosses one.
TEST(CouplingSemaphores, TargetOnAnotherFileSystem) {
  struct stat shm {
  }, here{};
  Semaphores s;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(s.dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const auto previous = std::filesystem::current_path();
  // With the working directory on the other file system, a temporary file put there instead of
  // beside the target could not be renamed onto it.
  std::filesystem::current_path(s.dir.path());
  const std::string folder = "/dev/shm/kavro_semaphore_" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  s.semaphores.WriteFinishSemaphore(folder + "/out.sem");
  EXPECT_EQ(ReadFile(folder + "/out.sem"), "Command=Finish;");
  std::filesystem::remove_all(folder);
  std::filesystem::current_path(previous);
}

TEST(CouplingSemaphores, FailuresToSignalAreFatal) {
  Semaphores s;
  std::filesystem::create_directories(s.dir.path() / "a_folder");
  struct Case {
    std::string target;
    int code;
    std::string message;
  };
  // The first target fails when its temporary file is created, as the folder is missing. The
  // second gets that far, but a file can't be renamed onto a folder.
  const Case cases[] = {
      {s.dir / "missing/out.sem", 26, "error creating temporary semaphore file " + (s.dir / "missing/")},
      {s.dir / "a_folder", 26, "error renaming semaphore file "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { s.semaphores.WriteSemaphore(c.target, "Go"); }), c.code) << c.target;
    EXPECT_NE(s.console.str().find(c.message), std::string::npos) << s.console.str();
  }
  // the failed rename left no temporary file behind
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("Kavro_Qix"), std::string::npos);
}

TEST(CouplingSemaphores, BusyWaitRunsTheProcessorClockOn) {
  const std::clock_t start = std::clock();
  // std::clock counts processor time, which a sleeping process hardly uses, so the wait has to
  // keep computing. The 100 are clock ticks, 100 microseconds where CLOCKS_PER_SEC is 1,000,000 as
  // on POSIX.
  EXPECT_GE(CouplingSemaphores::BusyWait(100) - start, 100);
}
