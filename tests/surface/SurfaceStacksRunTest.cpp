// The surface routing's stacks as the program's readers get them, for each
// explicit method: the stack files (the velocities at the end of the run,
// the discharges every step), the daily sums of their level grids (refreshed
// from level 1) and points of special output at every level, including a
// river cell's. The expected checksums were recorded from a build that held
// the stacks and rewrote them at the end of every sub-step.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

uint64_t Fnv1a(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::istreambuf_iterator<char> i(in), end; i != end; ++i) {
    h ^= static_cast<unsigned char>(*i);
    h *= 0x100000001b3ull;
  }
  return h;
}

// The example with the method, the two stacks written (velocities at the end of the run with a daily sum,
// discharges every step with a daily sum) and points of special output on the three stacks.
std::string StacksControl(std::string s, int method) {
  struct Point {
    int row, column, level;  // rows and columns from 0, north-west
  };
  // (20, 24) is a river cell
  const Point points[] = {{20, 24, 9}, {10, 10, 0}, {15, 30, 1}, {25, 20, 2}, {30, 35, 3}, {5, 40, 4},  {35, 12, 5},
                          {20, 23, 6}, {12, 26, 7}, {28, 27, 8}, {10, 10, 9}, {25, 20, 9}, {20, 24, 0}};
  std::string xs, ys, levels;
  for (const Point& p : points) {
    const std::string comma = xs.empty() ? "" : ",";
    xs += comma + std::to_string(3500050 + 100 * p.column);
    ys += comma + std::to_string(5203950 - 100 * p.row);
    levels += comma + std::to_string(p.level);
  }
  std::string entities;
  for (const auto& [name, symbol] : {std::pair{"SurfaceRoutingVelocity", "V"}, std::pair{"SurfaceRoutingFluxes", "F"},
                                     std::pair{"SurfaceRoutingWeights", "W"}})
    entities += std::string("entity{ID=") + name + "; Symbol=" + symbol + "; Xcoords=" + xs + "; Ycoords=" + ys +
                "; Level=" + levels + ";}\n";
  const std::pair<std::string, std::string> edits[] = {
      {"2       flow paths: eight neighbours by slope",
       std::to_string(method) + "       flow paths: eight neighbours by slope"},
      {"3       written at the end of the run: the velocities the next run starts from\nsurface_flux.stk   flux towards "
       "the eight neighbours\n0       not written\n",
       "13      written at the end of the run: the velocities the next run starts from\nsurface_flux.stk\n11\n"},
      {"[special_output]\n0       no point output\n$time   time interval in minutes\n",
       "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=stacks;\nfilename=stacks.txt;\n" + entities + "}\n"}};
  for (const auto& [from, to] : edits) {
    EXPECT_NE(s.find(from), std::string::npos) << from;
    s = Replaced(s, from, to);
  }
  return s;
}

TEST(SurfaceStacksRun, ReadersGetWhatTheHeldStacksGaveForEveryExplicitMethod) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "five whole runs: the normal build compares them";
#endif
  struct Expected {
    int method;
    uint64_t velocities, fluxes, points;
  };
  const Expected expected[] = {{1, 0xb507095bbbdf07afull, 0x96bfa2abf1bad5b6ull, 0xcaf35d365ac192d7ull},
                               {2, 0x97ade8c31f8c9bfeull, 0x14dbbe779e1d5d19ull, 0x6d606706f8400fb6ull},
                               {3, 0x97d50ec9168e2239ull, 0xb5e0e27be71be6a9ull, 0x2b15764fde2e2423ull},
                               {4, 0x8f270639dcc37453ull, 0xc7924297ee63019bull, 0xd3ab42f0654feed0ull},
                               {5, 0x790b9adda514f034ull, 0xdcb3f905c4135d09ull, 0x209b194ea3cc8a08ull}};
  // the daily sums of level 1 (northward) come out 0 in every valid cell of this dry March
  const uint64_t sums = 0x436a1119ca3cfb92ull;
  for (const Expected& e : expected) {
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                          std::filesystem::copy_options::recursive);
    WriteFile(dir / "valley.ini", StacksControl(ReadFile(dir / "valley.ini"), e.method));
    const CommandResult run = RunCommand(
        "KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=3 '" + KavroBinary() + "' valley.ini", dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const std::filesystem::path out = dir / "output";
    EXPECT_EQ(Fnv1a(out / "surface_velocity.stk"), e.velocities) << "method " << e.method;
    EXPECT_EQ(Fnv1a(out / "surface_flux.stk"), e.fluxes) << "method " << e.method;
    EXPECT_EQ(Fnv1a(out / "stacks.txt"), e.points) << "method " << e.method;
    EXPECT_EQ(Fnv1a(out / "surface_velocity.sum"), sums) << "method " << e.method;
    EXPECT_EQ(Fnv1a(out / "surface_flux.sum"), sums) << "method " << e.method;
  }
}

}  // namespace
}  // namespace kavro_test
