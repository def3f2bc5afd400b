#pragma once
// A reservoir of a routing sub-basin (one SP element of its description).
// With lake modelling on it is a lake: its water lies on the cells of the
// grid "lake_codes" that hold its code, its level follows from the
// level-volume table of those cells, and every step it takes its volume
// from the ponding depths of the cells and puts the new level back on them.
// Without lake modelling it is a storage with a volume and an outflow only.
//
// It releases water by its rule table (seasonal columns, week days, hours,
// target capacity) or, with a hydraulic connection, exchanges water with a
// target lake through an open channel. Abstractions of the mode
// "intern_with_rule_from_reservoir" of its routing sub-basin take their
// water from it within its sub-steps.
//
// Single-threaded: the routing runs on the main thread.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/ControlFileReader.h"
#include "base/StepDate.h"
#include "routing/LevelVolumeTable.h"
#include "routing/ResultRowBuffer.h"
#include "routing/RoutingContext.h"
#include "routing/RoutingDescriptionText.h"
#include "routing/RoutingTables.h"
#include "routing/RuleTable.h"

class AL_class;
class SP_class;

// Reservoirs by their code (the first registration of a code stays), and
// routing sub-basins by code with the hydraulic-connection flag of their
// last reservoir.
using ReservoirRegistry = std::map<int32_t, const SP_class*>;
using SubbasinRegistry = std::map<int32_t, bool>;

// One term of a reservoir's water balance in its three forms.
struct BalanceTerm {
  double volume = 0.0;  // [m3]
  double depth = 0.0;   // [mm] over the wet lake area
  double rate = 0.0;    // [m3/s]
};

struct ReservoirBalance {
  double wetArea = 0.0;  // [m2]
  BalanceTerm Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err;
};

// An open rectangular channel from a lake to a target lake.
struct HydraulicConnection {
  int32_t target = 0;      // code of the target reservoir
  double width = 0.0;      // [m]
  double bottom = 0.0;     // [m a.s.l.]
  double length = 0.0;     // [m]
  double roughness = 0.0;  // k [m^(1/3)/s]

  // Flow [m3/s] from the own level towards the target level (negative:
  // towards this lake); 0 at equal levels or with the own level at or
  // below the channel bottom.
  double Flow(double ownLevel, double targetLevel) const;
};

class SP_class {
 public:
  static constexpr int32_t kConnectionError = 29;
  static constexpr int32_t kRuleSection = 34;
  static constexpr int32_t kKeyMissing = 35;
  static constexpr int32_t kResultFile = 37;
  static constexpr int32_t kLakeTops = 213;
  static constexpr int32_t kLakeSubbasin = 224;
  static constexpr int32_t kTableFile = 225;
  static constexpr double kDefaultSubstep = 60.0;  // dTmin [s]

  // --- set-up (in this order)
  void AttachContext(const RoutingContext& context, int32_t routingCode);
  // Keys of its SP element from the stream position just after its code:
  // "file =" result file, "V0 =" volume [m3], "C0 =" nine concentrations,
  // optional "dTmin =" [s]; code 35 when one is missing.
  void ReadParameters(int32_t code, DescriptionCursor& stream);
  // Lakes: the lake cells, the level-volume table and its file.
  void SetupLake();
  void OpenOutputFile();
  // Lakes: the state from the level of the first lake cell holding water.
  void TakeStateFromGrids();
  // Lakes: the level of a volume, written onto the lake cells.
  void SetLakeLevel(double volume);
  // "[abstraction_rule_reservoir_<code>]": rule table or hydraulic connection.
  void ReadRules(ControlFileReader& file);
  void RegisterReservoir(ReservoirRegistry& registry);
  void RegisterSubbasin(SubbasinRegistry& registry);
  // After every reservoir is registered: code 29 when the target of its
  // connection is none of them.
  void CheckConnectionTarget() const;
  // The initial outflow at the end of the set-up (no inflow, no abstractions).
  void StartOutflow(double stepMinutes, const StepDate& date);

  // --- every step
  // The whole step: lake terms from the grids, irrigation and abstraction
  // volumes [m3], tracer mixing with the inflow of the routing sub-basin's
  // table entry, the outflow and the balance. A step without a date only
  // computes the outflow.
  void BalanceStep(const RoutingTables& tables, double inflow, std::span<AL_class> abstractions, double stepMinutes,
                   double irrigationVolume, double abstractionVolume, const StepDate& date);
  // A lake gives irrigation its water at the start of the step, before the
  // soil changes the ponds on its cells: at most its volume; returns what it
  // gave [m3], which the step's balance books as its irrigation.
  double TakeForIrrigation(double volume);
  double IrrigatedAtStart() const { return irrigatedAtStart_; }
  // Mean outflow [m3/s] over the sub-steps of a step; sets the rate of every
  // abstraction from the reservoir. Changes no stored value.
  double Step(std::span<AL_class> abstractions, const StepDate& date, double inflow, double stepMinutes);
  void AppendOutputRow(const StepDate& date);
  void FlushOutput(int32_t flag);

  // --- look-ups (0 for a storage without lake)
  double LevelFromVolume(double volume) const;
  double VolumeFromLevel(double level) const;
  // Volume and concentrations of the water on the lake cells.
  double CollectLakeWater(std::vector<double>& state) const;

  // --- read access
  int32_t Code() const { return code_; }
  bool IsLake() const { return lakeFlag_ != 0; }
  // what the lake cells gathered from the soil's ponds since the last step [m3]
  double Gathered() const { return gathered_; }
  bool Connected() const { return connected_; }
  const HydraulicConnection& Connection() const { return connection_; }
  const std::vector<double>& State() const { return state_; }
  std::vector<double>& State() { return state_; }
  double Outflow() const { return outflow_; }
  double Level() const { return level_; }
  double WetArea() const { return balance_.wetArea; }
  double StorageChangeRate() const { return balance_.dV.rate; }
  const ReservoirBalance& Balance() const { return balance_; }
  const RuleTable& Rules() const { return rules_; }
  bool HasRules() const { return rules_.Rows() >= 1; }
  double SubstepSeconds() const { return substep_; }
  const LevelVolumeTable& Table() const { return table_; }
  const std::string& ResultFile() const { return resultFile_; }
  int64_t LakeCellCount() const { return static_cast<int64_t>(cellRows_.size()); }
  int32_t FirstRow() const { return firstRow_; }
  int32_t LastRow() const { return lastRow_; }
  int32_t FirstColumn() const { return firstColumn_; }
  int32_t LastColumn() const { return lastColumn_; }
  const ResultRowBuffer& Buffer() const { return buffer_; }

 private:
  void ReadConnection(ControlFileReader& file, const std::string& firstLine);
  // Water of its sub-step for every abstraction from the reservoir, never
  // more than V holds; V is reduced by it.
  void TakeForAbstractions(std::span<AL_class> abstractions, const StepDate& date, double substep, double& V);
  double TargetLevel() const;
  double CellValue(size_t cell, Matrix grid) const { return grid[cellRows_[cell]][cellColumns_[cell]]; }

  const RoutingContext* context_ = nullptr;
  DiagnosticsLog* log_ = nullptr;
  int32_t tracerCount_ = 0;
  int32_t code_ = 0;
  int32_t routingCode_ = 0;
  int32_t lakeFlag_ = 0;
  double substep_ = kDefaultSubstep;
  std::vector<double> state_;          // volume [m3], concentrations 1..n
  std::vector<double> previousState_;  // at the start of the step
  std::vector<double> gridState_;      // gathered from the lake cells
  double gathered_ = 0.0;
  double irrigatedAtStart_ = 0.0;      // [m3] of the current step
  double outflow_ = 0.0;               // [m3/s]
  double level_ = 0.0;                 // lake level W [m a.s.l.]
  ReservoirBalance balance_;
  StepDate date_;
  std::vector<double> abstracted_;  // per abstraction, volume of the step [m3]

  RuleTable rules_;
  bool connected_ = false;
  HydraulicConnection connection_;
  const ReservoirRegistry* reservoirs_ = nullptr;
  const SubbasinRegistry* subbasins_ = nullptr;

  std::string resultFile_;
  ResultRowBuffer buffer_;

  // lake cells in row order, found once
  std::vector<int32_t> cellRows_;
  std::vector<int32_t> cellColumns_;
  std::vector<double> cellElevations_;
  int32_t firstRow_ = 0, lastRow_ = 0, firstColumn_ = 0, lastColumn_ = 0;  // bounding box
  LevelVolumeTable table_;
};
