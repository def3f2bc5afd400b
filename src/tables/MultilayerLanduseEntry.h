#pragma once
// One multilayer land-use type: the land-use type of each vegetation layer
// (layer 1 first) and the extinction coefficient and LAI scale that
// evapotranspiration applies between the layers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DiagnosticsLog.h"

class KeyBlockReader;
struct TablePlace;

class MultilayerLanduseEntry {
 public:
  static constexpr int32_t kMaxNameLength = 199;

  MultilayerLanduseEntry() = default;
  explicit MultilayerLanduseEntry(int32_t code) : code_(code) {}

  // Fills the entry from one block "<code> <name> { Landuse_Layers = ...; }".
  // A block without "Landuse_Layers" fails with code 112, any other failure
  // with code 110. A key given twice gets a warning naming its lines from
  // place (where the block begins).
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string_view block, const TablePlace& place);
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string_view block);
  // The integers of a list key, separated by blanks, commas or semicolons;
  // a piece that is no number is skipped, a number that is not a whole one
  // fails (code 29, which the block turns into 110). Element 0 = count.
  static std::vector<int32_t> ReadKeyList(const KeyBlockReader& block, std::string_view key, int32_t& count);

  const std::string& GetName() const { return name_; }
  int32_t GetCode() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }
  int32_t GetCodeAsRead() const { return codeAsRead_; }
  int32_t GetLayerCount() const { return layerCount_; }
  // Elements 0..n, element 0 = n; land-use table positions after the code check.
  const std::vector<int32_t>& LayerCodes() const { return layerCodes_; }
  std::vector<int32_t>& LayerCodes() { return layerCodes_; }
  int32_t GetLayerCode(int32_t layer) const { return layerCodes_[static_cast<size_t>(layer)]; }
  // The codes as written in the table; never changed.
  const std::vector<int32_t>& LayerCodesAsRead() const { return layerCodesAsRead_; }
  double GetExtinctionCoefficient() const { return kExtinct_; }
  double GetLAIScale() const { return laiScale_; }

  // For tables made in code (tests).
  void SetLayerCodes(const std::vector<int32_t>& codes);

 private:
  std::string name_;
  int32_t code_ = 0;
  std::vector<int32_t> layerCodes_;
  int32_t layerCount_ = 1;
  std::vector<int32_t> layerCodesAsRead_;
  int32_t codeAsRead_ = 0;
  double kExtinct_ = 0.3;
  double laiScale_ = 10.0;
};
