#pragma once
// Land-use tables written as control-file text for the tests of the
// parameter evaluation, and one-cell state grids to attach to their entries.
#include <memory>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "support/ModelFixture.h"
#include "tables/LanduseTable.h"

namespace kavro_test {

// A grass type in the old one-line format.
inline const std::string kOldFormatLine =
    "10 grass 0.2 81 82 83 84 85 86 87 88 89 90 91 92 1 120 240 366 1 2 3 4 0.01 0.02 0.03 0.04 "
    "0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 300\n";

// The keys every block needs; series of four fix points unless given.
struct BlockKeys {
  std::string julDays = "30 120 240 330";
  std::string lai = "1 5 3 2";
  std::string rsc = "100 60 80 90";
  std::string albedo = "0.2 0.2 0.2 0.2";
  std::string z0 = "0.1 0.1 0.1 0.1";
  std::string vcf = "0.5 0.9 0.8 0.6";
  std::string rootDepth = "0.5 1 1 0.5";
  std::string altDep = "0 0 0 0";
  std::string hReduDry = "345";
  std::string more;  // further keys, each with its ";"
};

inline std::string Block(int code, const std::string& method, const BlockKeys& k) {
  return std::to_string(code) + " type" + std::to_string(code) + " method = " + method +
         " {\n  JulDays = " + k.julDays + ";\n  RootDist = 1; TReduWet = 0.95; HReduDry = " + k.hReduDry +
         ";\n  Albedo = " + k.albedo + ";\n  rsc = " + k.rsc + ";\n  LAI = " + k.lai + ";\n  Z0 = " + k.z0 +
         ";\n  VCF = " + k.vcf + ";\n  RootDepth = " + k.rootDepth + ";\n  AltDep = " + k.altDep + ";\n" + k.more +
         "}\n";
}

// "[landuse_table]" with the given types, read through a tiny model.
struct TableText {
  TinyModel model;
  std::unique_ptr<LanduseTable> table;
  int code = 0;
  TableText(const std::vector<std::string>& types, int rows = 2, int cols = 2) : model(rows, cols, Section(types)) {
    try {
      table = LanduseTable::Read(*model.object, 2);
    } catch (const ModelError& e) {
      code = e.code();
    }
  }
  static std::string Section(const std::vector<std::string>& types) {
    std::string text = "[landuse_table]\n" + std::to_string(types.size()) + " types\n";
    for (const std::string& t : types) text += t;
    return text + "[end]\n";
  }
  LanduseTableEntry& operator[](int i) { return (*table)[i]; }
  std::string Log() const { return model.console.str(); }
};

// One value per layer 1..layers at cell (1, 1): the form in which the
// entries reach the phenology grids.
class CellState {
 public:
  explicit CellState(double value, int levels = 0) : levels_(static_cast<size_t>(levels) + 1, value) {
    data_[1] = value;
    rows_[1] = data_;
    layers_[1] = rows_;
    // the row starts one cell before levels_, so that cell (1, 1) is levels_
    stackRows_[1] = levels_.data() - static_cast<ptrdiff_t>(levels_.size());
    stacks_[1] = Matrix3D(stackRows_, static_cast<ptrdiff_t>(levels_.size()));
  }
  CellState(const CellState&) = delete;
  CellState& operator=(const CellState&) = delete;
  Matrix* Grids() { return layers_; }
  Matrix3D* Stacks() { return stacks_; }
  double& Value() { return data_[1]; }
  std::vector<double>& Levels() { return levels_; }

 private:
  double data_[2] = {0.0, 0.0};
  double* rows_[2] = {nullptr, nullptr};
  Matrix layers_[2] = {nullptr, nullptr};
  std::vector<double> levels_;
  double* stackRows_[2] = {nullptr, nullptr};
  Matrix3D stacks_[2] = {nullptr, nullptr};
};

}  // namespace kavro_test
