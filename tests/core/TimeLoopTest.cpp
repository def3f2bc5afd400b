#include <gtest/gtest.h>

#include <sstream>

#include "core/ModelError.h"
#include "core/ModellApplication.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// One application over the example catchment, run in its own folder.
struct AppRun {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  ModellApplication app;
  std::filesystem::path previous = std::filesystem::current_path();

  explicit AppRun(const std::function<void(AppRun&)>& change = {}) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    if (change) change(*this);
    std::filesystem::current_path(dir.path());
    log = std::make_unique<DiagnosticsLog>("diag.xml", kDebug, console);
  }
  ~AppRun() { std::filesystem::current_path(previous); }
  void Replace(const std::string& from, const std::string& to) {
    std::string text = ReadFile(dir / "valley.ini");
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(dir / "valley.ini", text);
  }
  void Init() {
    char program[] = "kavro", control[] = "valley.ini";
    char* argv[] = {program, control, nullptr};
    app.init(log.get(), 2, argv, 1);
  }
};

void WithoutMeteo(AppRun& r) {
  r.Replace("[meteo_data_count]\n2\n", "[meteo_data_count]\n0\n");
  r.Replace("[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\n");
}

}  // namespace

TEST(TimeLoop, WithoutInterpolationOneStepRunsWithUndefinedDate) {
  AppRun run(WithoutMeteo);
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  ASSERT_EQ(run.app.StepDates().size(), 1u);
  EXPECT_EQ(run.app.StepDates()[0], (std::array<int64_t, 4>{-9999, -9999, -9999, -9999}));
  run.app.ClearMemory();
  const std::string text = run.console.str();
  size_t at = 0;
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "o.k.", "deleting modules..."}) {
    at = text.find(entry, at);
    EXPECT_NE(at, std::string::npos) << entry;
  }
}

TEST(TimeLoop, CancelMenuChoices) {
  struct Case {
    std::string answer;
    int32_t result;
  };
  const Case cases[] = {{"1\n", 99}, {"3\n", 0}, {"0\n", 0}, {"7\n", 0}, {"x\n", 0}, {"", 0}};
  for (const Case& c : cases) {
    AppRun run(WithoutMeteo);
    run.Init();
    std::istringstream answer(c.answer);
    run.app.SetMenuInput(&answer);
    run.app.SetCancelRequest(ModellApplication::kInterruptPending);
    EXPECT_EQ(run.app.run(), c.result) << c.answer;
    EXPECT_NE(run.console.str().find("Ctrl-C: cancel the model? "), std::string::npos);
    run.app.ClearMemory();
  }
}

TEST(TimeLoopDeathTest, CancelMenuStopAtOnceEndsWith98) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppRun run(WithoutMeteo);
  run.Init();
  std::istringstream answer("2\n");
  run.app.SetMenuInput(&answer);
  run.app.SetCancelRequest(ModellApplication::kInterruptPending);
  EXPECT_EXIT(run.app.run(), testing::ExitedWithCode(98), "");
}

TEST(TimeLoop, ModuleSwitchedOnThatIsNotAvailableIsRefused) {
  AppRun run([](AppRun& r) {
    WithoutMeteo(r);
    r.Replace("[snow_model]\n0\n", "[snow_model]\n1\n");
  });
  try {
    run.Init();
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 17);
  }
  EXPECT_NE(run.console.str().find("switches on snow_model, which is not available"), std::string::npos);
  EXPECT_NE(run.console.str().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
}
