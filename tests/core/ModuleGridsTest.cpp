#include <gtest/gtest.h>

#include "core/ModuleGrids.h"
#include "core/ModelError.h"
#include "support/ModelFixture.h"

using kavro_test::CodeOf;
using kavro_test::TinyModel;

namespace {
constexpr double kNodata = -9999.0;

// A 3 x 4 model whose zone grid (position 1) leaves out the cells of column 4
// and cell (2, 2).
struct ZonedModel {
  TinyModel m{3, 4};
  Matrix zone = m.object->matrix(1, 3, 1, 4, 3);
  ZonedModel() {
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) zone[r][c] = c == 4 || (r == 2 && c == 2) ? kNodata : 1.0;
    m.object->RegisterGrid(1, "zones.asc", zone, nullptr, 1, "zonegrid", 0, 1, 3);
  }
  ~ZonedModel() { m.object->free_matrix(zone, 1, 3, 1, 4); }
};
}  // namespace

TEST(ModuleGrids, MakesFillsAndRegistersByName) {
  ZonedModel z;
  auto& o = *z.m.object;
  ModuleGrids grids(o, "no room");
  const Matrix zones = grids.Make({"catchment", "catchment.asc", 13, 2, 3}, grids.Zones(5.0));
  const Matrix constant = grids.Make({"constant", "", 0, 1, 3}, ModuleGrids::Constant{-1.5});
  const Matrix zero = grids.Make({"zero", "", 0, 1, 3});
  for (int32_t r = 2; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      const bool inside = c != 4 && !(r == 2 && c == 2);
      EXPECT_EQ(zones[r][c], inside ? 5.0 : kNodata) << r << "," << c;
      EXPECT_EQ(constant[r][c], -1.5);
      EXPECT_EQ(zero[r][c], 0.0);
    }
  EXPECT_EQ(zones[1], nullptr);  // only the rows asked for
  EXPECT_EQ(zones[2][0], 0.0);   // column 0 is no cell

  const int32_t p = grids.Position("catchment");
  ASSERT_EQ(p, 2);
  EXPECT_EQ(grids.PositionOf(zones), p);
  EXPECT_EQ(grids.PositionOf(nullptr), 0);
  EXPECT_EQ(grids.Position("absent"), 0);
  const GridStoreEntry& e = z.m.store[p];
  EXPECT_EQ(e.data, zones);
  EXPECT_EQ(e.fileName, "catchment.asc");
  EXPECT_EQ(e.tens, 1);  // write code 13 asks for period sums
  EXPECT_EQ(e.firstRow, 2);
  EXPECT_EQ(e.lastRow, 3);
  EXPECT_EQ(o.FindGrid("zero", true), grids.Position("zero"));

  // a grid the module keeps to itself is made, held and never named
  const Matrix own = grids.NewMatrix(1, 3, [](int32_t r, int32_t c) { return 10.0 * r + c; }, 0);
  EXPECT_EQ(own[3][0], 30.0);
  EXPECT_EQ(own[2][4], 24.0);
  EXPECT_EQ(grids.PositionOf(own), 0);
}

TEST(ModuleGrids, PositionsFirstFreeOrInOrder) {
  ZonedModel z;
  auto& o = *z.m.object;
  Matrix borrowed = o.matrix(1, 3, 1, 4, 3);
  // positions 2 to 4 taken, then 3 released: a hole before the end
  for (int32_t p = 2; p <= 4; ++p) o.RegisterGrid(p, "", borrowed, nullptr, 0, "other" + std::to_string(p), 0, 1, 3);
  o.ReleaseGrid(3);

  ModuleGrids firstFree(o, "no room");
  EXPECT_EQ(firstFree.Register({"a", "", 0, 1, 3}, borrowed), 3);  // the hole
  EXPECT_EQ(firstFree.Register({"b", "", 0, 1, 3}, borrowed), 5);

  o.ReleaseGrid(2);
  ModuleGrids inOrder(o, "no room", ModuleGrids::kInOrder);
  inOrder.Restart("no room at all");
  EXPECT_EQ(inOrder.Register({"c", "", 0, 1, 3}, borrowed), 2);
  o.ReleaseGrid(4);  // a hole behind the list's last grid is passed over
  EXPECT_EQ(inOrder.Register({"d", "", 0, 1, 3}, borrowed), 4);
  o.ReleaseGrid(firstFree.Position("a"));
  EXPECT_EQ(inOrder.Register({"e", "", 0, 1, 3}, borrowed), 6);  // not back to the hole at 3
  inOrder.Restart("no room at all");
  EXPECT_EQ(inOrder.Register({"f", "", 0, 1, 3}, borrowed), 3);

  // a name registered again is found at its last position
  EXPECT_EQ(inOrder.Register({"c", "", 0, 1, 3}, borrowed), 7);
  EXPECT_EQ(inOrder.Position("c"), 7);
  firstFree.Release();
  inOrder.Release();
  o.free_matrix(borrowed, 1, 3, 1, 4);  // registered, never adopted: still ours
}

TEST(ModuleGrids, StacksAndAdoptedMatrices) {
  ZonedModel z;
  auto& o = *z.m.object;
  ModuleGrids grids(o, "no room");
  const Matrix3D stack = grids.NewStack(1, 3, 4, 2, grids.Zones(7.0));
  const Matrix level = grids.NewMatrix(1, 3);
  const int32_t p = grids.Register({"stack", "stack.asc", 0, 1, 3}, level, stack, 4);
  EXPECT_EQ(z.m.store[p].stack, stack);
  EXPECT_EQ(z.m.store[p].levelCount, 4);
  EXPECT_EQ(stack[1][1][0], 7.0);
  EXPECT_EQ(stack[1][1][1], 7.0);
  EXPECT_EQ(stack[1][1][2], 0.0);  // only the levels asked for are filled
  EXPECT_EQ(stack[1][4][0], kNodata);

  // a matrix read elsewhere with the owner's allocator is freed with the list
  Matrix read = o.matrix(1, 3, 1, 4, 3);
  grids.Adopt(read, 1, 3);
  grids.Register({"read", "read.asc", 0, 1, 3}, read);
  grids.Release();
  EXPECT_FALSE(z.m.store[p].InUse());
  EXPECT_TRUE(z.m.store[p].released);
  EXPECT_EQ(o.FindGrid("read", true), 0);
  grids.Release();  // a second release finds nothing
}

TEST(ModuleGrids, DestructorReleasesEntriesOnlyWhenAsked) {
  ZonedModel z;
  auto& o = *z.m.object;
  int32_t kept = 0, released = 0;
  {
    ModuleGrids freeOnly(o, "no room");
    freeOnly.Make({"kept_entry", "", 0, 1, 3});
    kept = freeOnly.Position("kept_entry");
  }
  {
    ModuleGrids releasing(o, "no room", ModuleGrids::kReleaseAtEnd);
    releasing.Make({"released_entry", "", 0, 1, 3});
    released = releasing.Position("released_entry");
  }
  // the store may be gone when an unreleased owner dies: its entry is left alone
  EXPECT_TRUE(z.m.store[kept].InUse());
  EXPECT_FALSE(z.m.store[released].InUse());
  z.m.store[kept] = GridStoreEntry{};
}

TEST(ModuleGrids, FullStoreIsFatalWithTheModulesText) {
  ZonedModel z;
  auto& o = *z.m.object;
  for (int32_t p = 2; p < GridStore::kFull; ++p) z.m.store[p].internalName = "taken";
  ModuleGrids grids(o, "no free grid left of the snow model ");
  EXPECT_EQ(CodeOf([&] { grids.Make({"one_too_many", "", 0, 1, 3}); }), errc::kGridStoreFull);
  ModuleGrids inOrder(o, "in order", ModuleGrids::kInOrder);
  EXPECT_EQ(CodeOf([&] { inOrder.Restart("no more free grids in memeory, (max. 1000)!"); }), errc::kGridStoreFull);
  const std::string diag = z.m.Diagnostics();
  EXPECT_NE(diag.find("no free grid left of the snow model "), std::string::npos);
  EXPECT_NE(diag.find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
}
