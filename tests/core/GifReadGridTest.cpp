#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/ModelError.h"
#include "support/ModelFixture.h"

using kavro_test::RunPython;
using kavro_test::TinyModel;

// A GIF image on the model's own raster is read through ReadGrid like any
// grid, its classes mapped to values.
TEST(GifReadGrid, ImageOnModelRasterAndBrokenImage) {
  TinyModel m(3, 4);
  const auto made = RunPython("'" + std::string(KAVRO_SOURCE_DIR) + "/tools/make_test_gifs.py' '" +
                                  m.dir.path().string() + "'",
                              ".", "python3-numpy python3-pil");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto& o = *m.object;
  o.SetImageGeoreference(nullptr, 9999, 9999, 9999);  // the model's raster
  o.SetImageClassLaws(std::log(2.0), 1.0, 0.0, 1.0, 255);
  Matrix grid = nullptr;
  o.ReadGrid("pil_ramp_4x3.gif", grid, 0, true, false, 0.0, false, true, 0, false);
  const double expected[3][4] = {{0, 2, 4, 8}, {8, 4, 2, 0}, {2, 2, 4, 4}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_NEAR(grid[r][c], expected[r - 1][c - 1], 1e-12) << r << "," << c;
  o.free_matrix(grid, 1, 3, 1, 4);

  // the same image cut short ends with code 22 and the reader's reason
  {
    std::ifstream in(m.dir / "pil_ramp_4x3.gif", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(m.dir / "cut.gif", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  Matrix cut = nullptr;
  try {
    o.ReadGrid("cut.gif", cut, 0, true, false, 0.0, false, true, 0, false);
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 22);
  }
  EXPECT_NE(m.Diagnostics().find("error reading GIF "), std::string::npos);

  // a null matrix to be overwritten is refused before anything is decoded
  Matrix none = nullptr;
  try {
    o.ReadGrid("pil_ramp_4x3.gif", none, 0, false, false, 0.0, false, true, 0, false);
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 22);
  }
  EXPECT_NE(m.console.str().find(" no memory allocated (pointer given to function is NULL)"), std::string::npos);
}
