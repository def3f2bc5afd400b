#pragma once
// One routing sub-basin (one TG block of [routing_model]): the runoff of its
// own area and the channels through which its tributaries (OL), groups of
// tributaries (SUMTRIB) and inflows (ZL) reach its outlet.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/StepDate.h"
#include "core/TracerSubbasinTable.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"
#include "io/TimeSeriesReader.h"
#include "routing/RoutingContext.h"
#include "routing/RoutingTables.h"
#include "routing/WaterLevelDischargeTable.h"

// Element counts of one description, as its text holds the keywords.
struct RoutingElementCounts {
  int32_t tributaries = 0;  // OL
  int32_t summed = 0;       // SUMTRIB
  int32_t ampersands = 0;   // "&"
  int32_t inflows = 0;      // ZL
  int32_t abstractions = 0;  // AL
  int32_t reservoirs = 0;    // SP
};

// One channel of a routing sub-basin; index 0 stands for its own area.
struct RoutingChannel {
  int32_t code = 0;                    // OL: tributary code; SUMTRIB: first code; ZL: inflow number
  std::vector<int32_t> furtherCodes;   // SUMTRIB: the "&" codes
  ChannelValues values;
  TableBounds bounds;
  WaterLevelDischargeTable table;
  int32_t input = 0;                   // index of its input in the routing tables
  bool ready = false;                  // set up from its line
};

// One ZL line.
struct RoutingInflow {
  static constexpr int32_t kConstant = 1;
  static constexpr int32_t kIntern = 3;
  static constexpr int32_t kExtern = 4;

  int32_t number = 0;  // network-wide inflow number
  int32_t mode = 0;
  std::string fileName;
  int32_t startRow = 0;
  int32_t column = 0;           // file column of the discharge, counted with the four date columns
  std::vector<double> values;   // tracers 0..nT: constant [m3/s] or the start record
  std::unique_ptr<TimeSeriesReader> reader;
};

class routingclass : public modelobject {
 public:
  // Mirrors the failures of the set-up that the routing model reports.
  static constexpr int32_t kInflowOpen = 37;
  static constexpr int32_t kInflowSearch = 38;
  static constexpr int32_t kInflowEnd = 39;
  static constexpr int32_t kInflowDate = 36;

  routingclass(DiagnosticsLog& log, const std::string& controlFileName, const RoutingContext& context,
               const RoutingElementCounts& counts, int32_t code, double area, double factor, int32_t description);

  // --- set-up from the description
  // Channel i (1..nOL+nSUM+nZL) from its line: code (inflow number for ZL),
  // the "&" codes of a SUMTRIB line and the ten values kh kv bm bf dmax Mm
  // Mf I L A; builds its table (code 17 when the table cannot be built).
  void SetupChannel(int32_t element, int32_t code, const std::vector<int32_t>& furtherCodes,
                    const std::array<double, 10>& line);
  // ZL line: element number, inflow number, mode, and for "extern" the file
  // with its start row and column; "constant" gives value [m3/s].
  void SetupInflow(int32_t element, int32_t number, int32_t mode, const std::string& fileName, int32_t startRow,
                   double value, int32_t column, const StepDate& start);
  // AL and SP elements: not available in this version (code 17).
  void SetAblaufModus(int32_t element);
  void SetSpeicherParams(int32_t element);
  // Area fractions of the channels, the accumulated share of this routing
  // sub-basin, and its area reconciled with the zone grid.
  void CheckBasinArea();
  // One "wq_table.%.3d" / "wq_tabZL.%.3d" file per channel in the working directory.
  void WriteWaterLevelTables();
  void SetMaxIrrigArrays(TracerSubbasinTable* maxIrrig, TracerSubbasinTable* fromReservoirs);
  void SetIrrigationDemand(ZoneRecord* demand) { irrigationDemand_ = demand; }

  // --- every step
  // Reads this step's record of every "extern" inflow into the tables.
  void ReadInflowStep(RoutingTables& tables, const StepDate& date);
  // Buffered output rows of abstractions and reservoirs (none in this version).
  void FlushFiles() {}

  // --- small operations
  int32_t TableRowIndex(int32_t channel, double depthPerStep) const {
    return channels_[static_cast<size_t>(channel)].table.RowFor(depthPerStep);
  }
  // Largest of row[1..T]; row[1] when T <= 1.
  double MaxOverSubintervals(const double* row) const;
  int32_t MaxDelayLength(int32_t a) const;
  double GetAbstractedSum() const { return abstractedSum_; }

  void Release() override;

  // --- read access
  int32_t Code() const { return code_; }
  int32_t OwnIndex() const { return own_; }
  int32_t Description() const { return description_; }
  double Area() const { return area_; }
  double Factor() const { return factor_; }
  const RoutingElementCounts& Counts() const { return counts_; }
  int32_t ChannelCount() const { return counts_.tributaries + counts_.summed + counts_.inflows; }
  const RoutingChannel& Channel(int32_t i) const { return channels_[static_cast<size_t>(i)]; }
  const RoutingInflow& Inflow(int32_t z) const { return inflows_[static_cast<size_t>(z)]; }
  double AreaFraction(int32_t i) const { return areaFraction_[static_cast<size_t>(i)]; }
  bool IsTributaryChannel(int32_t i) const { return i >= 1 && i <= counts_.tributaries; }
  bool IsSummedChannel(int32_t i) const {
    return i > counts_.tributaries && i <= counts_.tributaries + counts_.summed;
  }
  bool IsInflowChannel(int32_t i) const { return i > counts_.tributaries + counts_.summed && i <= ChannelCount(); }

 private:
  // Date of an inflow record; two-digit years count from 1900.
  static StepDate RecordDate(const TimeSeriesReader& reader);
  void WriteWaterLevelTable(int32_t i);

  const RoutingContext& context_;
  RoutingElementCounts counts_;
  int32_t code_ = 0;         // TG code
  int32_t own_ = 0;          // its sub-basin index
  int32_t description_ = 0;  // 1-based number of its description
  double area_ = 0.0;        // TG area [km2]
  double factor_ = 1.0;      // TG factor
  std::vector<RoutingChannel> channels_;  // 0..N
  std::vector<double> areaFraction_;      // 0..nOL+nSUM
  std::vector<RoutingInflow> inflows_;    // 1..nZL
  StepDate inflowDate_;
  double abstractedSum_ = 0.0;
  TracerSubbasinTable* maxIrrig_ = nullptr;
  TracerSubbasinTable* maxIrrigFromReservoirs_ = nullptr;
  ZoneRecord* irrigationDemand_ = nullptr;
};
