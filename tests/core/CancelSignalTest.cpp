#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/TestSupport.h"

using kavro_test::TempDir;

namespace {

struct ChildRun {
  int exitCode = -1;
  std::string output;
};

// Runs kavro on the catchment in dir, sends SIGINT once the time loop runs
// and answers the cancel menu with choice. Every wait is bounded.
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
  bool interrupted = false, answered = false;
  const auto start = std::chrono::steady_clock::now();
  char buffer[4096];
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
    pollfd fd{fromChild[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<size_t>(n));
    }
    if (!interrupted && run.output.find("end of initialization reached...") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the handler is installed right after
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (interrupted && !answered && run.output.find("Ctrl-C: cancel the model?") != std::string::npos) {
      const std::string line = choice + "\n";
      if (write(toChild[1], line.data(), line.size()) < 0) break;
      close(toChild[1]);
      answered = true;
    }
  }
  if (!answered) close(toChild[1]);
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i)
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
