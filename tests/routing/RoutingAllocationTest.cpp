// A routing step allocates nothing: its work rows, tables and delay lines
// are made at set-up. Counts the allocations of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "routing/RoutingRig.h"

// The thread sanitizer's run-time defines the global operator new itself, so
// that build cannot count with one of its own.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVRO_OWN_OPERATOR_NEW 0
#endif
#elif defined(__SANITIZE_THREAD__)
#define KAVRO_OWN_OPERATOR_NEW 0
#endif
#ifndef KAVRO_OWN_OPERATOR_NEW
#define KAVRO_OWN_OPERATOR_NEW 1
#endif

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

#if KAVRO_OWN_OPERATOR_NEW
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// operator new above takes its memory from malloc
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

TEST(RoutingAllocation, StepsAllocateNothing) {
  if (!KAVRO_OWN_OPERATOR_NEW) GTEST_SKIP() << "no count of allocations beside the thread sanitizer";
  using routing_test::ChannelValuesText;
  routing_test::RoutingRig rig(routing_test::kSixSubbasins, 2);
  rig.tracers[1].statcode = 2001;
  std::string observed;
  for (int32_t t = 0; t < 48; ++t)
    observed += "2001 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " 0.3\n";
  kavro_test::WriteFile(rig.dir / "observed.txt", observed);
  int32_t code = -1;
  auto model = rig.Build(routing_test::RoutingHead(1, "1 1000 20 4", 60, "1\n106 1", 0, 2001) +
                             "TG 103 A=60 F=1\nOL 101" + ChannelValuesText() + "\nOL 102" + ChannelValuesText() +
                             "\nTG 106 A=140 F=1\nOL 103" + ChannelValuesText() + "\nSUMTRIB 104&105" +
                             ChannelValuesText() + "\nZL 1 mode = constant 2" + ChannelValuesText() + "\n",
                         &code);
  ASSERT_EQ(code, 0) << rig.Console();
  TracerSubbasinTable runoff;
  runoff.Resize(2, 6);
  std::vector<ZoneRecord> demand(7, ZoneRecord{0.0, 0.5, 0.0, 0.1, 1.0});
  std::vector<RiverExchangeRecord> river(7);
  model->SetTotalRunoff(&runoff);
  model->InitialiseNetwork();
  model->SetIrrigationDemand(demand.data());
  model->SetRiverExchange(river.data());
  model->SetInitialised(1);
  int64_t counted = 0;
  for (int32_t t = 0; t < 24; ++t) {
    for (int32_t i = 1; i <= 6; ++i) runoff[0][i] = runoff[1][i] = 0.1 * i * (1 + t % 5);
    const int64_t before = allocations.load();
    model->RunStep(StepDate{2001, 1, 1, t});
    if (t >= 2) counted += allocations.load() - before;
  }
  EXPECT_EQ(counted, 0);
}
