#pragma once
// One routing sub-basin (one TG block of [routing_model]): the runoff of its
// own area and the channels through which its tributaries (OL), groups of
// tributaries (SUMTRIB) and inflows (ZL) reach its outlet.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/RiverExchangeRecord.h"
#include "base/StepDate.h"
#include "core/TracerSubbasinTable.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"
#include "io/TimeSeriesReader.h"
#include "routing/AL_class.h"
#include "routing/ChannelRouting.h"
#include "routing/RoutingDescriptionText.h"
#include "routing/SP_class.h"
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
  std::vector<int32_t> furtherInputs;  // indices of the "&" codes
  // delay lines: 0 its input, 1.. the "&" codes (kept for the storage file)
  std::vector<FlowArray> flows;
  std::vector<double> decay;           // tracer decay in its delay lines (DelayDecayFactors)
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
  // an "extern" discharge below 0 of the step: what it takes out of the routing sub-basin's water [mm per step
  // over the channel's catchment], at most what that carries; the channel itself carries none
  double withdrawal = 0.0;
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
  // AL and SP elements: the element number counts through the description
  // (channels, then abstractions, then reservoirs); the stream stands where
  // the search for the element's keyword begins.
  void SetAblaufModus(int32_t element, DescriptionCursor& stream, const StepDate& start);
  void SetSpeicherParams(int32_t element, DescriptionCursor& stream);
  // After all descriptions: rules, registries, initial reservoir outflows.
  void ReadReservoirRules(ControlFileReader& file);
  void RegisterReservoirs(ReservoirRegistry& registry);
  void RegisterSubbasin(SubbasinRegistry& registry);
  void StepReservoirs();
  void ReadAbstractionRules(ControlFileReader& file);
  // Area fractions of the channels, the accumulated share of this routing
  // sub-basin, and its area reconciled with the zone grid.
  void CheckBasinArea();
  // One "wq_table.%.3d" / "wq_tabZL.%.3d" file per channel in the working directory.
  void WriteWaterLevelTables();
  void SetMaxIrrigArrays(TracerSubbasinTable* maxIrrig, TracerSubbasinTable* fromReservoirs);
  void SetIrrigationDemand(ZoneRecord* demand) { irrigationDemand_ = demand; }

  // --- network initialisation
  // Keeps the routing model's tables and observed window, writes the starting
  // values of its inflows and makes the delay lines of its channel inputs.
  void LinkRoutingArrays(RoutingTables& tables, const ObservedWindow* window, const int32_t* observedColumn);
  // Every channel's sub-channel state from its current input.
  void InitialiseChannelStates();
  // Appends every value that a routing step carries to the next one.
  void AppendState(std::vector<double>& state) const;

  // --- every step
  // What irrigation takes from the lake at its outlet, at the step's start.
  void TakeIrrigationFromLake();
  // Reads this step's record of every "extern" inflow into the tables.
  void ReadInflowStep(RoutingTables& tables, const StepDate& date);
  // A new pass of a spin-up: the tables of its inflows and abstractions are
  // read from the start date again.
  void RewindInputs();
  // Routes the own area and every channel for one step; a step without a
  // date (month 0) leaves irrigation, river records and outputs alone.
  void RouteStep(const StepDate& date);
  // River records of the channel inputs: d is this description's number.
  void LinkRiverRecords(RiverExchangeRecord* records, int32_t d);
  void UpdateRiverRecords();
  // The water offered to irrigation for the next step, at most what the
  // channels behind each point of withdrawal of this step hold: the routing
  // can give that whatever the flow of that step is.
  void CapIrrigationOffers();
  // The water each channel holds, shared by its inputs, into their records'
  // reserves: what the soil may draw from them in the next step.
  void SetRiverReserves();

  // --- the water of a step [m3]: in from outside (inflows), out of the model
  // (abstractions), to irrigation and to the soil (re-infiltration); and what
  // the channels and reservoirs hold
  struct StepWater {
    double inflow = 0.0, abstracted = 0.0, irrigated = 0.0, drawn = 0.0;
    double fromLakeCells = 0.0;  // what the soil left in the ponds of the lake cells (below 0: took from them)
    double withdrawn = 0.0;      // what inflows of a discharge below 0 took out of the rivers
  };
  const StepWater& WaterOfStep() const { return stepWater_; }
  void ClearWaterOfStep() { stepWater_ = {}; }
  double WaterHeld() const;
  // the area a depth of sub-basin x's tables lies over [km2]: its own and what flows into it, over its TG factor
  double UpstreamArea(int32_t x) const {
    return context_.shares->share[0] * context_.shares->share[static_cast<size_t>(x)] /
           context_.shares->factor[static_cast<size_t>(x)];
  }
  // the area a depth of a channel's water lies over [km2]: an inflow's A, in
  // which its m3/s become depths; else that of the sub-basins it carries,
  // whatever the A of its line (which shapes its table only)
  double ChannelArea(const RoutingChannel& channel) const;
  // the area of sub-basin x's own cells [km2]: irrigation's depths lie over it
  double ZoneArea(int32_t x) const {
    return context_.zoneRecords ? context_.shares->share[0] * context_.zoneRecords[x].areaShare : 0.0;
  }
  // the routed water leaving this routing sub-basin in the step [m3]
  double RoutedWater() const;

  // --- storage file
  void WriteState(std::FILE* file) const;
  // A value of what WriteState writes that is not finite: false when there
  // is none (one pass over the values when every one is finite), else what
  // holds it and the value.
  bool FindNonFiniteState(std::string& where, double& value) const;
  // Reads the part WriteState wrote; code 71 with a position on a mismatch.
  void ReadState(ControlFileReader& reader, const std::string& path);
  // Writes the buffered output rows of its abstractions and reservoirs.
  void FlushFiles();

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
  // 1..nAL and 1..nSP
  AL_class& Abstraction(int32_t a) { return abstractions_[static_cast<size_t>(a)]; }
  SP_class& Reservoir(int32_t r) { return reservoirs_[static_cast<size_t>(r)]; }
  const SP_class& Reservoir(int32_t r) const { return reservoirs_[static_cast<size_t>(r)]; }
  // Date of the record of a dated table; two-digit years count from 1900.
  static StepDate RecordDate(const TimeSeriesReader& reader);

 private:
  // Wires the abstraction and reservoir objects of the description's counts.
  void AttachStorages();
  // Abstractions, then the reservoirs in order, after the channels of a step.
  void RouteStorages(const StepDate& date);
  void ReleaseStorages();
  void WriteWaterLevelTable(int32_t i);
  // Observed discharge of row 10 for sub-basin index x where it replaces the
  // routed one, else fallback.
  double ObservedOr(int32_t x, double fallback) const;
  // Irrigation takes its demand from the water of x once per step, x being
  // an input of channel i; what the step's water cannot give, channel i gives
  // once it has routed the step.
  void TakeForIrrigation(int32_t x, int32_t i);
  // Irrigation's withdrawal at the outlet, before the reservoirs: out of the
  // step's outflow, and what that cannot give out of the water the channels
  // hold.
  void TakeOwnForIrrigation();
  // Re-infiltration drawn by the soil model from the river of x, taken from
  // the step's inflow of x; returns what that inflow could not give, a depth
  // per step summed over the sub-intervals times the area it lies over [mm km2].
  double TakeReinfiltration(int32_t x);
  // The water a channel holds past the step's outflow [m3] (none when it is
  // bypassed).
  double ChannelWater(const RoutingChannel& channel) const;
  // Takes `wanted` (a depth per step summed over the sub-intervals, over the
  // channel's area) from a channel that has routed its step: from its outflow
  // rows (unless withOutflow is false: they have left it) and the water it
  // holds, each in the same proportion, at most all of it; returns what it
  // took.
  double TakeFromChannel(RoutingChannel& channel, double wanted, bool withOutflow = true);
  // Takes up to m3 out of the water the channels hold, one after the other;
  // returns what it took [m3].
  double TakeFromChannelStores(double m3);
  void FillRiverRecord(int32_t i, int32_t x);
  // A reservoir upstream is hydraulically connected: the channel passes its
  // input on unrouted.
  bool Bypassed(const RoutingChannel& channel) const;
  double* OutflowRow(int32_t k) { return outflowRows_.data() + static_cast<size_t>(k) * (context_.timeSplitting + 1); }
  double* ChannelRow(int32_t k) { return channelRows_.data() + static_cast<size_t>(k) * (context_.timeSplitting + 1); }

  const RoutingContext& context_;
  RoutingElementCounts counts_;
  int32_t code_ = 0;         // TG code
  int32_t own_ = 0;          // its sub-basin index
  StepWater stepWater_;
  int32_t description_ = 0;  // 1-based number of its description
  double area_ = 0.0;        // TG area [km2]
  double factor_ = 1.0;      // TG factor
  std::vector<RoutingChannel> channels_;  // 0..N
  std::vector<double> areaFraction_;      // 0..nOL+nSUM
  std::vector<RoutingInflow> inflows_;    // 1..nZL
  StepDate inflowDate_;
  double abstractedSum_ = 0.0;
  // work rows per tracer, sub-intervals 0..T: the routing sub-basin's outflow
  // and the channel being routed
  std::vector<double> outflowRows_;
  std::vector<double> channelRows_;
  std::vector<double*> channelRowPointers_;
  std::vector<double> mixed_;  // per tracer, summed group inputs
  // irrigation of the step: per channel what its inputs' water could not give [m3]; the sub-basins it took
  // from with their channel (0: at the outlet)
  std::vector<double> irrigationRest_;
  std::vector<std::pair<int32_t, int32_t>> irrigationTakes_;
  RoutingTables* tables_ = nullptr;
  const ObservedWindow* window_ = nullptr;
  const int32_t* observedColumn_ = nullptr;
  RiverExchangeRecord* riverRecords_ = nullptr;
  TracerSubbasinTable* maxIrrig_ = nullptr;
  TracerSubbasinTable* maxIrrigFromReservoirs_ = nullptr;
  ZoneRecord* irrigationDemand_ = nullptr;
  // abstractions and reservoirs, from 1
  std::vector<AL_class> abstractions_;
  std::vector<SP_class> reservoirs_;
  std::vector<double> exchangeRow_;  // per tracer: an abstraction's or a reservoir's rate [m3/s]
  double availableForAbstraction_ = 0.0;
  const SubbasinRegistry* subbasinRegistry_ = nullptr;
};
