#pragma once
// The example catchment in a scratch folder, driven through the set-up
// steps; the folder stays the working directory while the object lives, so
// the per-step operations find the files as the set-up did.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ModelError.h"
#include "setup/SetupObjects.h"

namespace kavro_test {

struct SetupDriver : SetupObjects {
  static constexpr int kColumns = 12;
  static constexpr int kRows = 10;
  static constexpr double kCellSize = 417.0;  // the example's size at 12 columns
  static constexpr double kXll = 3500000.0;
  static constexpr double kYll = 5200000.0;

  std::filesystem::path previous;
  int code = 0;
  bool released = false;

  explicit SetupDriver(const std::function<void(SetupDriver&)>& change = {}) {
    MakeCatchment(dir.path().string(), kColumns, kRows, 2);
    // derived grids keep the zone grid's folder below the output folder
    std::filesystem::create_directories(dir.path() / "output/grids");
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // the land-use parameters need an albedo grid
    if (ReadFile(Path("valley.ini")).find(" albedo ") == std::string::npos)
      AddStandardGrids(1, "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2;\n");
    if (change) change(*this);
  }
  ~SetupDriver() {
    if (setup && code == 0 && !released) setup->Release();
    std::filesystem::current_path(previous);
  }
  SetupDriver(const SetupDriver&) = delete;
  SetupDriver& operator=(const SetupDriver&) = delete;

  std::string Path(const std::string& name) const { return dir / name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

  void Replace(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = ReadFile(Path(file));
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(Path(file), text);
  }
  // Appends lines to "[standard_grids]", counting them in.
  void AddStandardGrids(int extra, const std::string& lines) {
    std::string text = ReadFile(Path("valley.ini"));
    const std::string head = "[standard_grids]\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    const size_t countAt = at + head.size();
    const size_t countEnd = text.find('\n', countAt);
    const int count = std::stoi(text.substr(countAt, countEnd - countAt));
    text.replace(countAt, countEnd - countAt, std::to_string(count + extra));
    const size_t end = text.find("\n\n", at);
    text.insert(end + 1, lines);
    WriteFile(Path("valley.ini"), text);
  }
  void SetSection(const std::string& header, const std::string& body) {
    std::string text = ReadFile(Path("valley.ini"));
    const size_t at = text.find(header + "\n");
    ASSERT_NE(at, std::string::npos) << header;
    const size_t start = at + header.size() + 1;
    const size_t end = text.find("\n\n", start);
    text.replace(start, end - start + 1, body);
    WriteFile(Path("valley.ini"), text);
  }

  // An ASCII grid of the example's geometry; value(row, column) with row 1 the northern one.
  static void WriteGrid(const std::string& file, const std::function<double(int, int)>& value,
                        int columns = kColumns, int rows = kRows, double cellSize = kCellSize) {
    std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
                       "\nxllcorner 3500000\nyllcorner 5200000\ncellsize " + std::to_string(cellSize) +
                       "\nNODATA_value -9999\n";
    char number[64];
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        std::snprintf(number, sizeof number, "%s%.17g", c > 1 ? " " : "", value(r, c));
        text += number;
      }
      text += "\n";
    }
    WriteFile(file, text);
  }
  // Zone, elevation, land-use and soil grids valid on every cell.
  void MakeRectangle(const std::function<double(int, int)>& elevation = {}) {
    WriteGrid(Path("grids/zones.asc"), [](int r, int) { return r <= 3 ? 1 : r <= 6 ? 2 : 3; });
    WriteGrid(Path("grids/dem.asc"), elevation ? elevation : [](int r, int c) { return 300.0 + 10 * r + c; });
    WriteGrid(Path("grids/landuse.asc"), [](int, int c) { return 1 + c % 4; });
    WriteGrid(Path("grids/soil.asc"), [](int r, int) { return 1 + r % 2; });
  }

  // Runs every set-up step; returns the code of a failure, 0 after completion.
  int Run(bool statistics = false) {
    OpenLog("diag.xml");
    MakeSetup("valley.ini");
    try {
      for (int32_t done = 0; !done;) setup->RunInitStep(done);
      if (statistics) setup->CreateGridStatistics();
    } catch (const ModelError& e) {
      code = e.code();
    }
    return code;
  }

  int32_t Position(const std::string& name) const { return setup->FindGrid(name, false); }
  Matrix Grid(const std::string& name) const {
    const int32_t p = Position(name);
    return p > 0 ? store[p].data : nullptr;
  }
  bool Valid(int r, int c) const { return store[GridStore::kZoneGrid].data[r][c] != -9999.0; }
};

// Appends an "[ExternalCoupling]" section of that body to the control file.
inline void AppendCoupling(SetupDriver& s, const std::string& body) {
  WriteFile(s.Path("valley.ini"), ReadFile(s.Path("valley.ini")) + "\n[ExternalCoupling]\n" + body);
}

}  // namespace kavro_test
