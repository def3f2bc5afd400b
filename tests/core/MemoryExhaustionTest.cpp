#include "base/MemoryExhaustion.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::TempDir;

namespace {

// More than any machine has: the allocator refuses it at once.
constexpr size_t kTooMuch = size_t{1} << 62;

void* volatile g_kept = nullptr;

// A request of that many bytes, its block kept where the compiler cannot
// drop it.
void Ask(size_t bytes) {
  void* block = ::operator new(bytes);
  g_kept = block;
  ::operator delete(block);
}

// The refusal noted for work, which ends in exhausted memory, read where
// the exhaustion is caught.
RefusedAllocation RefusalOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    return TakeRefusedAllocation();
  }
  ADD_FAILURE() << "no memory exhausted";
  return {};
}

}  // namespace

// A refused request is charged to the innermost stage in force when it was
// made, also once that stage has ended (the catch lies outside it), and with
// the bytes it asked for; without a stage only the bytes are known, and a
// failure no request noted is charged to the stage in force where it is
// caught. The note is read once.
TEST(MemoryExhaustion, ARefusalIsChargedToTheInnermostStageOfItsRequest) {
  if (KAVRO_SANITIZER_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator notes no refusal";
  const std::string object = "the model object \"snow_model\"", grid = "grids/dem.asc in snow_model";
  const auto inObject = [&](const std::function<void()>& work) {
    const AllocationStage stage(object);
    return RefusalOf(work);
  };
  struct Case {
    const char* what;
    std::function<RefusedAllocation()> refusal;
    std::string charged;
    int64_t bytes;
  };
  const auto askInGrid = [&] {
    const AllocationStage inner(grid);
    Ask(kTooMuch);
  };
  const Case cases[] = {
      {"caught outside both stages",
       [&] {
         return RefusalOf([&] {
           const AllocationStage outer(object);
           askInGrid();
         });
       },
       grid, static_cast<int64_t>(kTooMuch)},
      {"caught in the outer stage", [&] { return inObject(askInGrid); }, grid, static_cast<int64_t>(kTooMuch)},
      {"after the inner stage ended",
       [&] {
         return inObject([&] {
           { const AllocationStage inner(grid); }
           Ask(kTooMuch);
         });
       },
       object, static_cast<int64_t>(kTooMuch)},
      {"without a stage", [&] { return RefusalOf([] { Ask(kTooMuch); }); }, "", static_cast<int64_t>(kTooMuch)},
      {"no request noted", [&] { return inObject([] { throw std::bad_alloc(); }); }, object, -1},
  };
  for (const Case& c : cases) {
    const RefusedAllocation refused = c.refusal();
    EXPECT_EQ(refused.what, c.charged) << c.what;
    EXPECT_EQ(refused.bytes, c.bytes) << c.what;
    const RefusedAllocation again = TakeRefusedAllocation();
    EXPECT_EQ(again.bytes, -1) << c.what;
    EXPECT_EQ(again.what, "") << c.what;
  }
}

// The FATAL entry names what and how much, and the code is 81; what the
// caller knows stands in for a missing stage.
TEST(MemoryExhaustion, TheFatalEntryNamesWhatAndHowMuch) {
  if (KAVRO_SANITIZER_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator notes no refusal";
  const std::string bytes = ": " + std::to_string(kTooMuch) + " bytes asked for\n";
  for (const std::string stage : {"output/etp.tab", ""}) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir / "d.xml", kDebug, console);
    EXPECT_EQ(CodeOf([&] {
                try {
                  const AllocationStage charged(stage);
                  Ask(kTooMuch);
                } catch (const std::bad_alloc&) {
                  ThrowMemoryExhausted(log, "the set-up of valley.ini");
                }
              }),
              81);
    const std::string what = stage.empty() ? "the set-up of valley.ini" : stage;
    EXPECT_NE(console.str().find("memory exhausted for " + what + bytes), std::string::npos) << console.str();
  }
}
