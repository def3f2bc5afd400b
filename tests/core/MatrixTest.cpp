#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ModelError.h"
#include "core/PagePopulation.h"
#include "support/ModelFixture.h"

using kavro_test::TinyModel;

TEST(Matrix, LayoutZeroesAndRowSlots) {
  TinyModel m(3, 3);
  auto& object = *m.object;
  // first row above 1, row slots larger than the last row
  Matrix a = object.matrix(2, 5, 1, 4, 8);
  EXPECT_EQ(a[0], nullptr);
  EXPECT_EQ(a[1], nullptr);
  for (int r = 6; r <= 8; ++r) EXPECT_EQ(a[r], nullptr);
  for (int r = 2; r <= 5; ++r)
    for (int c = 0; c <= 4; ++c) EXPECT_EQ(a[r][c], 0.0);
  // one contiguous block: row r+1 starts after column 4 of row r
  for (int r = 2; r < 5; ++r) EXPECT_EQ(a[r + 1], a[r] + 5);
  object.free_matrix(a, 2, 5, 1, 4);
  // a positive slot count below the last row still gets every row pointer
  Matrix b = object.matrix(1, 10, 1, 2, 4);
  for (int r = 1; r <= 10; ++r) b[r][2] = r;
  EXPECT_EQ(b[10][2], 10.0);
  object.free_matrix(b, 1, 10, 1, 2);
  object.free_matrix(nullptr, 1, 10, 1, 2);
  object.free_matrix_3d(nullptr, 1, 10);
}

TEST(Matrix, ThreeDimensionalLayout) {
  TinyModel m(3, 3);
  Matrix3D s = m.object->matrix_3d(1, 4, 1, 3, 5, 0);
  // one block: the six levels of a cell in a row, the cells of columns 0..3
  // one after the other, the rows one after the other
  EXPECT_EQ(s[0], nullptr);
  for (int r = 1; r <= 4; ++r)
    for (int c = 0; c <= 3; ++c) EXPECT_EQ(s[r][c], s[1][0] + ((r - 1) * 4 + c) * 6) << r << "," << c;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 3; ++c)
      for (int l = 0; l <= 5; ++l) EXPECT_EQ(s[r][c][l], 0.0);
  s[4][3][5] = 7.0;
  m.object->free_matrix_3d(s, 1, 4);
}

// every model object is deleted through a base pointer somewhere
static_assert(std::has_virtual_destructor_v<memory_handling>);

TEST(Matrix, TooLongRowsAndHalvingCount) {
  TinyModel m(3, 3);
  EXPECT_THROW(
      {
        try {
          m.object->matrix(1, 2, 1, 300000000, 0);
        } catch (const ModelError& e) {
          EXPECT_EQ(e.code(), 1);
          throw;
        }
      },
      ModelError);
  EXPECT_THROW(m.object->free_matrix(reinterpret_cast<Matrix>(8), 1, 2, 1, 300000000), ModelError);
  const double expected[][2] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1025, 11}};
  for (const auto& e : expected) EXPECT_EQ(m.object->halving_count(e[0]), e[1]) << e[0];
  EXPECT_NE(m.Diagnostics().find("too long matrix rows"), std::string::npos);
}

TEST(Matrix, AllocationErrorNamesObjectAndThrows81) {
  TinyModel m(2, 2);
  try {
    m.object->allocation_error(4);
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 81);
  }
  EXPECT_NE(m.Diagnostics().find("memory allocation error in test_module (4"), std::string::npos);
}

TEST(Matrix, FailedAllocationNamesWhatItWasForAndTheBytes) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a request beyond the address space";
#endif
  // 10^6 rows of 10^8 columns: 8 * 10^14 bytes, more than any machine gives
  struct Case {
    const char* subject;
    std::function<void(memory_handling&)> allocate;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, [](memory_handling& o) { o.matrix(1, 1000000, 1, 100000000, 0); },
       "memory allocation error 2 in matrix() for test_module: 800000008000000 bytes asked for"},
      {"/data/zones.asc", [](memory_handling& o) { o.matrix(1, 1000000, 1, 100000000, 0); },
       "memory allocation error 2 in matrix() for /data/zones.asc in test_module: 800000008000000 bytes asked for"},
      {"/data/theta.stk", [](memory_handling& o) { o.matrix_3d(1, 10000, 1, 1000, 9999999, 0); },
       "memory allocation error (3) in 3_d_matrix() for /data/theta.stk in test_module: 800800000000000 bytes"},
  };
  for (const Case& c : cases) {
    TinyModel m(2, 2);
    std::optional<memory_handling::AllocationFor> subject;
    if (c.subject) subject.emplace(*m.object, c.subject);
    EXPECT_EQ(kavro_test::CodeOf([&] { c.allocate(*m.object); }), 1) << c.message;
    subject.reset();
    EXPECT_NE(m.console.str().find(c.message), std::string::npos) << m.console.str();
  }
}

// Large blocks come from the system and go back to it by a length kept aside:
// a wrong one would leave stale values in the next block or cut into a
// neighbour. Shapes below 1 MiB, past it by less than a page, and of several
// 2 MiB pages with a tail; every one written, released, taken again.
TEST(Matrix, LargeBlocksComeZeroedAndGoBackWhole) {
  TinyModel m(2, 2);
  auto& o = *m.object;
  struct Shape {
    int64_t rows, lastCol, lastLevel;  // lastLevel < 0: a 2-D matrix
  };
  const Shape shapes[] = {{10, 99, -1}, {128, 1023, -1}, {1000, 700, -1}, {20, 99, 10}, {300, 400, 10}};
  auto fill = [](double* first, size_t count, double v) {
    for (size_t i = 0; i < count; ++i) first[i] = v;
  };
  for (const Shape& s : shapes) {
    const size_t count = static_cast<size_t>(s.rows * (s.lastCol + 1) * (s.lastLevel < 0 ? 1 : s.lastLevel + 1));
    const bool flat = s.lastLevel < 0;
    // a neighbour that must survive every release around it
    Matrix neighbour = o.matrix(1, s.rows, 1, s.lastCol, 0);
    fill(neighbour[1], static_cast<size_t>(s.rows * (s.lastCol + 1)), 3.0);
    for (int round = 0; round < 2; ++round) {
      Matrix a = flat ? o.matrix(1, s.rows, 1, s.lastCol, 0) : nullptr;
      Matrix3D b = flat ? nullptr : o.matrix_3d(1, s.rows, 1, s.lastCol, s.lastLevel, 0);
      double* first = flat ? a[1] : b[1][0];
      size_t nonzero = 0;
      for (size_t i = 0; i < count; ++i) nonzero += first[i] != 0.0;
      EXPECT_EQ(nonzero, 0u) << s.rows << " x " << s.lastCol << " x " << s.lastLevel << ", round " << round;
      fill(first, count, 7.0);
      if (flat)
        memory_handling::FreeRows(a, 1, s.rows);
      else
        o.free_matrix_3d(b, 1, s.rows);
    }
    const double* n = neighbour[1];
    size_t changed = 0;
    for (size_t i = 0; i < static_cast<size_t>(s.rows * (s.lastCol + 1)); ++i) changed += n[i] != 3.0;
    EXPECT_EQ(changed, 0u);
    o.free_matrix(neighbour, 1, s.rows, 1, s.lastCol);
  }
}

// Pages taken ahead of the writes keep what they hold, whatever the range's
// alignment, and a vector assigned through them holds what assign gives, with
// or without room from before.
TEST(Matrix, PagesTakenAheadKeepTheirContent) {
  std::vector<unsigned char> bytes(5 * 4096 + 123);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<unsigned char> before = bytes;
  for (const auto& [from, length] : {std::pair<size_t, size_t>{0, bytes.size()}, {1, 3 * 4096}, {4000, 200}, {17, 0}})
    PopulatePages(bytes.data() + from, length);  // false only where the system cannot
  EXPECT_EQ(bytes, before);
  PopulatePages(nullptr, 0);

  std::vector<double> v;
  for (const size_t count : {size_t{300000}, size_t{10}, size_t{400000}}) {
    AssignPopulated(v, count, -9999.0);
    ASSERT_EQ(v.size(), count);
    EXPECT_EQ(std::count(v.begin(), v.end(), -9999.0), static_cast<std::ptrdiff_t>(count));
    v[count / 2] = 1.0;  // written before the next round, which must not keep it
  }
}
