#pragma once
// The land-use parameters of the current day as grids, one per parameter and
// vegetation layer, which the sub-models read from the grid store by name:
// found or created and filled for the start date at set-up, and brought to
// the date at the end of every model day, with the daily mean temperature,
// its 7-day mean and the dynamic phenology for the "DynamicPhenology" land
// uses, and the requests of the vegetation-period balances.
//
// Cell loops run in parallel over rows, allocate nothing and never throw. A
// cell whose evaluation fails is repeated on the main thread after the loop,
// with the log, so its entries are written in order and its code thrown.
#include <cstdint>
#include <string>
#include <vector>

#include "files/OutputDescriptor.h"
#include "base/StepDate.h"
#include "core/memory_handling.h"
#include "tables/DynamicPhenology.h"
#include "tables/LanduseDomain.h"
#include "tables/LanduseParameterSeries.h"

class modelobject;
class LanduseTable;
class LanduseTableEntry;

class LanduseParameterGrids {
 public:
  static constexpr int32_t kMovingMeanDays = 7;

  // owner: the object whose grid store, geometry, row band and log are used
  // and which owns the grids it creates.
  LanduseParameterGrids(modelobject& owner, LanduseTable& table);

  // layerGrids: elements 0..layers, element 0 the land-use grid. Returns the
  // number of grids created. Codes: 12 ("albedo" missing, grid store full),
  // 150, 152 and the other failures of the evaluators.
  int32_t Generate(const std::vector<Matrix>& layerGrids, int32_t layers, const StepDate& startDate);
  // The grids created so far, also when Generate ended with a failure: the
  // owner frees them with its own.
  int32_t CreatedCount() const { return created_; }

  // Once per time step with its date (the hour of the meteorological data)
  // and the step length in minutes by which the daily mean temperature is
  // summed. The owner holds the same date already (its period outputs are
  // written here). Codes: 33 ("temperature" missing with dynamic phenology),
  // 150, 152.
  void Update(const StepDate& date, int32_t stepMinutes);

  // The day the next step belongs to, when it is not the day after the last
  // one (a spin-up starting its time range again): the parameters that the
  // last day's end made for the day after it serve this day instead.
  void ServeDay(const StepDate& day);

  // The phenology of one model day.
  void UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers);

  // At shut-down, while the store still names the grids: writes the
  // phenology state under "<file name>_End" and frees the levels this object
  // allocated.
  void Release(bool ascii, bool doubles, bool netcdf);
  // Whether Release writes the phenology state (dynamic land uses).
  bool WritesEndState() const { return !endState_.name.empty(); }
  // Release frees without writing it: the run did not reach its shut-down.
  void ForgetEndState() { endState_ = OutputDescriptor{}; }

  bool HasDynamicPhenology() const { return dynamic_; }
  bool HasCellFixDays() const { return perCell_; }
  int32_t LayerCount() const { return layers_; }
  // The grid-store position whose file name names the phenology state; 0 without.
  int32_t PhenologyStatePosition() const { return movingMeanPosition_; }
  Matrix3D PhenologyStack() const { return grids_.movingLevels; }
  int32_t PhenologyLevels() const { return kMovingMeanDays; }
  // Days spanned by the 7-day mean so far.
  int32_t MovingMeanDays() const { return movingMeanDays_; }

 private:
  struct Layer {
    Matrix rootDepth = nullptr, coverage = nullptr, leafArea = nullptr, canopy = nullptr, interception = nullptr,
           roughness = nullptr, vegetationStart = nullptr, vegetationStop = nullptr, vegetationDuration = nullptr;
  };
  // Per land use, the position of a day where all its cells share it
  // (SameAtEveryCell); Of gives null for the others.
  struct SharedPositions {
    std::vector<LanduseParameterSeries::Position> positions;
    std::vector<uint8_t> shared;
    void Find(const LanduseTable& table, int32_t dayOfYear);
    const LanduseParameterSeries::Position* Of(int32_t u) const {
      return shared[static_cast<size_t>(u)] ? &positions[static_cast<size_t>(u)] : nullptr;
    }
  };
  // The date a cell is evaluated for.
  struct Day {
    StepDate date;
    int32_t dayOfYear = 0;
  };

  void BuildDomain(const std::vector<Matrix>& layerGrids, int32_t layers);
  int32_t FirstFreePosition() const;
  Matrix FindOrCreate(const std::string& name, int32_t* position = nullptr);
  void MakeMovingMean();
  Matrix3D FindOrCreateFixDays(int32_t layer, const Day& start);
  void AttachCellState();

  void FillLayer(int32_t layer, const Day& start, std::vector<int32_t>& clearsStartFlag);
  // FillCell and UpdateCell return 0 or the code of the cell's first failed evaluation
  int32_t FillCell(int32_t r, int32_t c, int32_t k, const Day& start, std::vector<int32_t>& clearsStartFlag);
  void RepeatFillCell(int32_t r, int32_t c, int32_t k, const Day& start);
  void SetCellNodata(int32_t r, int32_t c, int32_t k, bool withPhenology, bool withAlbedo);

  void SumTemperature(int32_t stepMinutes);
  bool IsEndOfDay(const StepDate& date);
  void WriteProgress(const StepDate& date);
  void MoveMovingMean();
  // today: the day that ends (balance periods); serves: the day whose values
  // the parameters take, the day of the steps that follow
  // withToday: also the vegetation period of today (the end of a model day)
  void UpdateLayers(const Day& today, const Day& serves, bool withToday = true);
  int32_t UpdateCell(int32_t r, int32_t c, int32_t k, const Day& today, const Day& serves, bool withToday);
  void RepeatUpdateCell(int32_t r, int32_t c, int32_t k, const Day& today, const Day& serves);
  void SetBalanceRequests();
  // The day's parameter grids were written: readers keeping terms of them make them again.
  void MarkParametersRewritten();
  void CountVegetationDuration();

  // the phenology state written at the end of the run ("<file name>_End")
  std::string EndStateName() const;

  modelobject& owner_;
  LanduseTable& table_;
  LanduseDomain domain_;
  int32_t layers_ = 0;
  int32_t maxFixPoints_ = 0;
  bool dynamic_ = false;
  bool perCell_ = false;
  int32_t nextFree_ = 0;
  int32_t created_ = 0;
  int32_t firstGridRow_ = 1, lastGridRow_ = 0;  // the row band, one row wider each side

  SharedPositions servesPositions_, todayPositions_;  // of the day evaluated, of the day that ends
  Matrix albedo_ = nullptr;
  Matrix evaporationResistance_ = nullptr;
  std::vector<Layer> layerGrids_;  // 1..layers
  PhenologyGrids grids_;
  int32_t movingMeanPosition_ = 0;
  OutputDescriptor endState_;  // described with the moving mean's levels; no name: none
  int32_t temperatureSumPosition_ = 0;
  struct OwnStack {
    Matrix3D levels;
    int32_t firstRow, lastRow;
  };
  std::vector<OwnStack> ownStacks_;  // levels allocated here

  // daily update
  bool looked_ = false;
  Matrix temperature_ = nullptr;
  bool stepSeen_ = false;
  int64_t lastStepEnd_ = 0;  // end of the previous step in hours since the calendar's origin
  StepDate lastDay_;  // the step that ended the last model day
  int32_t movingMeanDays_ = 0;
};
