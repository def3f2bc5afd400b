#pragma once
// Superposition of input grids by region into entity grids: each entity of
// the section "[RegionalSuperposition]" builds one grid, registered in the
// grid store under its name, with its own statistics file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/teilmodellklasse.h"
#include "meteo/cSuperposition.h"

struct RegionTable;

class RegionalSuperposition : public teilmodellklasse {
 public:
  static constexpr Water kWater = Water::kNone;  // changes the interpolated grids
  static constexpr int32_t kNoEntityCount = 133;
  static constexpr int32_t kBadRegions = 134;
  static constexpr int32_t kBadWeights = 135;

  // regions: the set-up's region table (none: no regions, so no cell can be superposed).
  RegionalSuperposition(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                        const RegionTable* regions = nullptr);
  ~RegionalSuperposition() override;

  void RunStep(const StepDate& date) override;
  virtual void WriteOutputs();
  virtual void FlushStatistics();
  void Release() override;

  int32_t EntityCount() const { return static_cast<int32_t>(entities_.size()); }
  const cSuperposition& Entity(int32_t i) const { return *entities_[static_cast<size_t>(i)]; }
  int32_t RegionCount() const { return regionCount_; }

 private:
  friend class cSuperposition;

  // The region index 1..count of a region code, 0 for a code that is no region.
  int32_t RegionIndex(double code) const {
    if (!(code >= 0.0 && code < static_cast<double>(largestRegionCode_) + 1.0)) return 0;
    return regionCodeMap_[static_cast<size_t>(code)];
  }
  // The code of region index k.
  int32_t RegionCode(int32_t k) const;
  // Reads the lines of one entity block: up to and including the first line holding "}".
  std::string ReadBlock(int32_t entity);
  void ReleaseEntities();

  int32_t entityCount_ = 0;
  int32_t regionCount_ = 0;
  int32_t largestRegionCode_ = 0;
  std::vector<int32_t> regionCodeMap_;
  std::vector<std::unique_ptr<cSuperposition>> entities_;
};
