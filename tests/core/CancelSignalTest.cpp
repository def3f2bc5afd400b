#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "support/TestSupport.h"

using kavro_test::TempDir;

namespace {

struct ChildRun {
  int exitCode = -1;
  std::string output;
};

// Whether the process catches SIGINT now: its handler is installed, neither
// the default action (which would end it) nor ignored (which would lose the
// signal, as while a file is written).
bool CatchesInterrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// Runs kavro on the catchment in dir, sends SIGINT once the time loop runs
// and answers the cancel menu with choice. Every wait is bounded, and none
// counts on the child being quick: on a busy machine it may be slow to reach
// the time loop, or ignore an interrupt while it writes a file.
ChildRun InterruptRun(const TempDir& dir, const std::string& choice) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    dup2(fromChild[1], STDERR_FILENO);
    close(toChild[1]);
    close(fromChild[0]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("OMP_NUM_THREADS", "2", 1);
    const std::string binary = kavro_test::KavroBinary();
    execl(binary.c_str(), binary.c_str(), "valley.ini", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  ChildRun run;
  bool answered = false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Clock::time_point interrupted{};
  char buffer[4096];
  // a hang is a failure, but only one of minutes
  while (Clock::now() - start < std::chrono::seconds(600)) {
    pollfd fd{fromChild[0], POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<size_t>(n));
    }
    // once initialised, an interrupt the handler takes; again when one was lost
    const bool taken = run.output.find("Cntr-C pressed!") != std::string::npos;
    if (!taken && run.output.find("end of initialization reached...") != std::string::npos &&
        Clock::now() - interrupted > std::chrono::seconds(10) && CatchesInterrupt(pid)) {
      kill(pid, SIGINT);
      interrupted = Clock::now();
    }
    if (interrupted != Clock::time_point{} && !answered &&
        run.output.find("Ctrl-C: cancel the model?") != std::string::npos) {
      const std::string line = choice + "\n";
      if (write(toChild[1], line.data(), line.size()) < 0) break;
      close(toChild[1]);
      answered = true;
    }
  }
  if (!answered) close(toChild[1]);
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fromChild[0]);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(CancelSignal, RealInterruptAndMenuChoice) {
  struct Case {
    std::string choice;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"1", 99, "reached end of simulation sucessfully"},
      {"2", 98, "program manually killed by pressing Ctrl-C and selecting 2!"},
      {"3", 0, "exitcode 0"},
      {"0", 0, "exitcode 0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    kavro_test::MakeCatchment(dir.path().string(), 120, 100, 31);
    const ChildRun run = InterruptRun(dir, c.choice);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.choice << "\n" << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    EXPECT_NE(run.output.find("Cntr-C pressed! please wait..."), std::string::npos) << c.choice;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.choice;
    std::string report;
    EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml", &report)) << c.choice << report;
  }
}
