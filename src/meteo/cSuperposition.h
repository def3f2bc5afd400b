#pragma once
// One entity of the regional superposition: a grid built per cell as the sum
// of input grids, each weighted by the entity's weight for the cell's region
// and by the cell's transition weight, over up to three regions per cell.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/StepDate.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"

class RegionalSuperposition;
class zonalstatistic;

// One input grid of an entity with its weight per region.
struct SuperpositionInput {
  std::string gridName;
  std::vector<int32_t> regionCodes;  // as read: every region code in ascending order
  std::vector<double> weights;       // one per region, index 0 for region 1
  Matrix data = nullptr;
  int32_t position = 0;
};

class cSuperposition {
 public:
  // Reads the entity from its block text; failures throw their code after the FATAL entry.
  cSuperposition(RegionalSuperposition& owner, const std::string& blockText);
  virtual ~cSuperposition();
  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  virtual void WriteOutputs();
  virtual void FlushStatistics();
  virtual void Compute(const StepDate& date);
  virtual void Release();

  const std::string& Name() const { return name_; }
  const std::vector<SuperpositionInput>& Inputs() const { return inputs_; }
  int32_t OutputPosition() const { return position_; }
  Matrix Output() const { return output_; }
  const std::string& OutputFileName() const { return outputFile_; }
  int32_t WriteCode() const { return writeCode_; }
  const std::string& OutputTable() const { return outputTable_; }
  int32_t StatisticsCode() const { return statisticsCode_; }

 private:
  void ReadInputs(std::string_view text, size_t& end);
  void CheckRegionCodes(const SuperpositionInput& input, const std::vector<std::string>& codes) const;
  void CheckWeightSums() const;
  void ReadOutputKeys(std::string_view text);
  void RegisterOutput();
  void OpenStatistics();
  void FindRegionGrids();
  // Every computed cell must name regions of the region table.
  void CheckCellRegions() const;
  bool Computed(int32_t row, int32_t col) const;
  double CellValue(int32_t row, int32_t col) const;
  // The value of key: the text between the next "=" and the next ";" from
  // position from; false without both. end: the position after the ";".
  bool KeyValue(std::string_view text, std::string_view key, size_t from, size_t limit, std::string& value,
                size_t& end) const;
  [[noreturn]] void MissingKey(std::string_view key) const;

  RegionalSuperposition* owner_;
  StepDate date_;  // of the step computed last
  std::string name_;
  std::vector<SuperpositionInput> inputs_;
  std::string blockText_;
  Matrix output_ = nullptr;
  int32_t firstRow_ = 0, lastRow_ = 0;
  int32_t writeCode_ = 0;
  int32_t position_ = 0;
  std::string outputFile_;
  std::vector<ZoneRecord> zoneRecords_;
  std::unique_ptr<zonalstatistic> statistic_;
  int32_t statisticsCode_ = 0;
  std::string outputTable_;
  // region grids 1..3 and their transition weights; unused entries stay null
  Matrix regionGrids_[4] = {nullptr, nullptr, nullptr, nullptr};
  Matrix weightGrids_[4] = {nullptr, nullptr, nullptr, nullptr};
  Matrix zoneGrid_ = nullptr;
  Matrix instanceRegions_ = nullptr;
  bool released_ = false;
};
