// Grids and stacks held over the catchment's row spans read and write the
// same files as rectangles holding nodata outside the spans.
#include <gtest/gtest.h>

#include <vector>

#include "GridFileHelpers.h"
#include "core/StoredSpans.h"
#include "support/ModelFixture.h"

using gridtest::CodeOf;
using gridtest::N;
using kavro_test::ReadFile;
using kavro_test::TinyModel;

namespace {

constexpr int32_t kRows = 6, kCols = 8, kTop = 2;

// a diagonal band, an empty row and one cell at the right edge (row 0 unused)
const std::vector<RowExtent> kBand = {{0, -1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, -1}, {8, 8}};

double Value(int32_t r, int32_t c, int32_t l = 0) { return r * 100 + c + l * 0.25; }

struct SpansInForce {
  SpansInForce() { StoredSpans::Install(StoredSpans::FromExtents(kRows, kCols, kBand.data())); }
  ~SpansInForce() { StoredSpans::Remove(); }
};

// The model over the band, its extents those of the catchment.
struct BandModel {
  TinyModel m{kRows, kCols};
  BandModel() {
    for (int32_t r = 1; r <= kRows; ++r) m.extents[static_cast<size_t>(r)] = kBand[static_cast<size_t>(r)];
  }
};

}  // namespace

// Every format, written plain and blanked outside the extents: a spanned grid
// gives the bytes of a rectangle with nodata outside the spans, the default
// nodata or another one a control file sets.
TEST(SpannedGridFile, WrittenAsTheRectangleWithNodataOutside) {
  for (const double nodata : {N, -1.0}) {
    SCOPED_TRACE(nodata);
    const StoredSpans spans = StoredSpans::FromExtents(kRows, kCols, kBand.data());
    BandModel plain, spanned;
    for (BandModel* b : {&plain, &spanned})
      b->m.object->SetGeometry({kCols, kRows, 3500000.0, 5200000.0, 100.0, nodata});
    // the rectangle, written without a table
    Matrix rectangle = plain.m.object->matrix(1, kRows, 1, kCols, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) rectangle[r][c] = spans.Holds(r, c) ? Value(r, c) : nodata;
    Matrix3D rectangleStack = plain.m.object->matrix_3d(1, kRows, 1, kCols, kTop, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        for (int32_t l = 0; l <= kTop; ++l) rectangleStack[r][c][l] = spans.Holds(r, c) ? Value(r, c, l) : nodata;

    SpansInForce inForce;
    Matrix grid = spanned.m.object->matrix(1, kRows, 1, kCols, kRows);
    Matrix3D stack = spanned.m.object->matrix_3d(1, kRows, 1, kCols, kTop, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = spans.First(r); c <= spans.Last(r, kCols); ++c) {
        grid[r][c] = Value(r, c);
        for (int32_t l = 0; l <= kTop; ++l) stack[r][c][l] = Value(r, c, l);
      }
    struct Format {
      const char* name;
      bool ascii, doubles, netcdf;
    };
    const Format formats[] = {{"g.asc", true, false, false},
                              {"g.dbl", false, true, false},
                              {"g.flt", false, false, false}};
    for (const Format& f : formats) {
      const std::string blanked = std::string("blanked_") + f.name;
      {
        // the rectangle's layout, as without a table
        StoredSpans::Remove();
        plain.m.object->WriteGrid(f.name, rectangle, f.ascii, f.doubles, f.netcdf);
        plain.m.object->WriteGridRows(blanked, rectangle, f.ascii, f.doubles, f.netcdf);
        plain.m.object->WriteStack(std::string("s_") + f.name, rectangleStack, kTop, f.ascii, f.doubles, f.netcdf);
        StoredSpans::Install(StoredSpans::FromExtents(kRows, kCols, kBand.data()));
      }
      spanned.m.object->WriteGrid(f.name, grid, f.ascii, f.doubles, f.netcdf);
      spanned.m.object->WriteGridRows(blanked, grid, f.ascii, f.doubles, f.netcdf);
      spanned.m.object->WriteStack(std::string("s_") + f.name, stack, kTop, f.ascii, f.doubles, f.netcdf);
      for (const std::string& name : {std::string(f.name), blanked, std::string("s_") + f.name}) {
        EXPECT_EQ(ReadFile(spanned.m.dir / name), ReadFile(plain.m.dir / name)) << name;
      }
    }
    memory_handling::FreeRows(grid, 1, kRows);
    spanned.m.object->free_matrix_3d(stack, 1, kRows);
    StoredSpans::Remove();
    memory_handling::FreeRows(rectangle, 1, kRows);
    plain.m.object->free_matrix_3d(rectangleStack, 1, kRows);
  }
}

// A file's rows are read whole: the held cells keep their values, and a hole
// inside the catchment is filled from a cell outside the spans as before.
TEST(SpannedGridFile, ReadKeepsTheHeldCellsAndFillsHolesFromOutside) {
  const StoredSpans spans = StoredSpans::FromExtents(kRows, kCols, kBand.data());
  BandModel model;
  std::vector<double> values;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) values.push_back(Value(r, c));
  // holes at row 1, columns 3 and 4 (held): the first value the search finds
  // for column 4 is column 5 of row 1, outside the row's span (1..4)
  values[2] = N;
  values[3] = N;
  kavro_test::WriteFile(model.m.dir / "in.asc", gridtest::AsciiHeader(kCols, kRows, 3500000.0, 5200000.0, 100.0, N) +
                                                  gridtest::AsciiValues(kCols, values));
  Matrix whole = nullptr;
  ASSERT_EQ(CodeOf([&] { model.m.object->ReadGrid("in.asc", whole, 1, true, false, 0.0, true, true, 0, false); }), 0)
      << model.m.console.str();
  SpansInForce inForce;
  [[maybe_unused]] const int64_t before = memory_handling::SpannedBlockBytes();
  Matrix held = nullptr;
  ASSERT_EQ(CodeOf([&] { model.m.object->ReadGrid("in.asc", held, 1, true, false, 0.0, true, true, 0, false); }), 0)
      << model.m.console.str();
#ifndef KAVRO_CHECKED_BUILD
  // (the checked build holds the rectangle, its gaps poisoned)
  EXPECT_EQ(memory_handling::SpannedBlockBytes() - before, spans.HeldCells(1, kRows) * 8) << "the rectangle read is gone";
#endif
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = spans.First(r); c <= spans.Last(r, kCols); ++c) EXPECT_EQ(held[r][c], whole[r][c]) << r << "," << c;
  EXPECT_EQ(held[1][4], Value(1, 5));
  // into a grid given: the same
  Matrix given = model.m.object->matrix(1, kRows, 1, kCols, kRows);
  ASSERT_EQ(CodeOf([&] { model.m.object->ReadGrid("in.asc", given, 0, false, false, 0.0, true, true, 0, false); }), 0);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = spans.First(r); c <= spans.Last(r, kCols); ++c)
      EXPECT_EQ(given[r][c], values[static_cast<size_t>((r - 1) * kCols + c - 1)]);

  // a stack written from the rectangle reads back into the spans
  StoredSpans::Remove();
  Matrix3D rectangleStack = model.m.object->matrix_3d(1, kRows, 1, kCols, kTop, kRows);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      for (int32_t l = 0; l <= kTop; ++l) rectangleStack[r][c][l] = Value(r, c, l);
  model.m.object->WriteStack("s.dbl", rectangleStack, kTop, false, true, false);
  StoredSpans::Install(StoredSpans::FromExtents(kRows, kCols, kBand.data()));
  Matrix3D stack = nullptr;
  ASSERT_EQ(model.m.object->ReadStack("s.dbl", stack, true), kTop);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = spans.First(r); c <= spans.Last(r, kCols); ++c)
      for (int32_t l = 0; l <= kTop; ++l) EXPECT_EQ(stack[r][c][l], Value(r, c, l));

  model.m.object->free_matrix_3d(stack, 1, kRows);
  memory_handling::FreeRows(given, 1, kRows);
  memory_handling::FreeRows(held, 1, kRows);
  StoredSpans::Remove();
  memory_handling::FreeRows(whole, 1, kRows);
  model.m.object->free_matrix_3d(rectangleStack, 1, kRows);
}
