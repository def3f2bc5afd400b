// The runs kept in the build folder for several tests: a run is made once
// for its inputs and read again as it was; other inputs, or a run whose end
// was never noted (a crash, a kill), make it anew; a run another process
// is making is waited for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/KeptRuns.h"
#include "support/TestSupport.h"

namespace kavro_test::kept_runs_test {
namespace {

// A run that notes a number no two runs share, and what its folder held.
RunToKeep Noting(const std::string& input) {
  return {[input](const std::filesystem::path& folder) { WriteFile((folder / "input.txt").string(), input); },
          "cat input.txt && echo \" $$ $(date +%s%N)\" > made.txt"};
}

std::string Made(const KeptRun& run) { return ReadFile((run.folder / "made.txt").string()); }

TEST(KeptRuns, ARunIsMadeOnceForItsInputsAndAgainWhenTheyChangeOrItsEndIsMissing) {
  const std::string family = "kept-runs-test-" + std::to_string(::getpid());
  // what each run noted, read as soon as it is handed over (a run made again writes over it)
  const auto made = [&](const std::vector<RunToKeep>& runs) {
    std::vector<std::string> noted;
    for (const KeptRun& run : KeptRuns(family, runs)) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      noted.push_back(run.output + Made(run));
    }
    return noted;
  };
  const std::vector<std::string> first = made({Noting("a"), Noting("b")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].starts_with("a ")) << first[0];
  EXPECT_NE(first[0].substr(1), first[1].substr(1));

  // the same inputs: the same runs, not made again
  EXPECT_EQ(made({Noting("a"), Noting("b")}), first);

  // another input of the first place: a run of its own; the second kept
  const std::vector<std::string> changed = made({Noting("c"), Noting("b")});
  EXPECT_TRUE(changed[0].starts_with("c ")) << changed[0];
  EXPECT_EQ(changed[1], first[1]);
  // and the first input again: made anew, the run of "a" having gone
  const std::vector<std::string> back = made({Noting("a"), Noting("b")});
  EXPECT_NE(back[0], first[0]);
  EXPECT_EQ(back[1], first[1]);

  // a run cut short: no end noted beside it, so it is made again
  const std::vector<KeptRun> kept = KeptRuns(family, {Noting("a"), Noting("b")});
  std::filesystem::remove(kept[1].folder.parent_path() / "ended");
  const std::vector<std::string> remade = made({Noting("a"), Noting("b")});
  EXPECT_NE(remade[1], first[1]);
  EXPECT_EQ(remade[0], back[0]);

  // a run another process is making (its place locked, its end not yet noted) is waited for, never made
  // again beside it nor read half made
  const std::filesystem::path root = kept[0].folder.parent_path().parent_path();
  const std::filesystem::path entry = kept[0].folder.parent_path();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t maker = ::fork();
  if (maker == 0) {
    kept_runs::Lock held(root / (family + "-0-lock"));
    if (!held.Take(true)) ::_exit(1);
    std::filesystem::remove(entry / "ended");
    const char byte = '1';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::usleep(200'000);
    WriteFile((entry / "run/made.txt").string(), "by the other process\n");
    WriteFile((entry / "ended").string(), "0\n");
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string waited = Made(KeptRuns(family, {Noting("a"), Noting("b")})[0]);
  int status = 0;
  ::waitpid(maker, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(waited, "by the other process\n");

  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.path().filename().string().rfind(family, 0) == 0) std::filesystem::remove_all(entry.path());
}

}  // namespace
}  // namespace kavro_test::kept_runs_test
