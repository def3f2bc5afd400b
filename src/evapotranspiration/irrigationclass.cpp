/*
 * Gives each cell that has an irrigation type its water for the step and adds it to the
 * precipitation grid. RunStep first finds the amounts wanted per cell, sums them by sub-basin,
 * then lets reservoirs and rivers cover the surface-water demand and scales the cells down on a
 * shortage. Only after that are tracers mixed and precipitation raised, since both need the
 * delivered amounts. The amounts grid and the demand rows are the shared state between these
 * stages. The river, reservoir and routing tables come in through setters, which have to be called
 * before the first step for their limits to count.
 */
#include "evapotranspiration/irrigationclass.h"

#include <algorithm>

#include "core/CoreGridNames.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "meteo/MeteoGridNames.h"
#include "setup/IrrigationTable.h"
#include "setup/SetupGridNames.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

irrigationclass::irrigationclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                                 const IrrigationTable* table)
    : teilmodellklasse(log, section, settings), table_(table) {
  // With flow control 0 or a nonzero hruMode_, no grids are linked and setUp_ is not set here; the
  // step, tracer and output methods test that flag before they touch a grid.
  if (flowControl_ == 0 || hruMode_ != 0) return;
  *log_ << "file " << "irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  // The groundwater entry is read before the surface-water entry, and both before the control
  // input is closed; swapping the calls would swap the two statistics.
  const std::string prompt = "Name des GWSTANDstatfiles fuer " + sectionHeader_;
  ReadTwoValues(groundwaterFile_, groundwaterCode_, prompt);
  ReadTwoValues(surfaceFile_, surfaceCode_, prompt);
  control_.Close();
  const auto link = [&](const std::string& name) { return (*store_)[RequireGrid(name)].data; };
  // Read-write because RunStep adds the irrigation to this grid in place.
  precipitation_ = InputGrid(gridname::kPrecipitation, Need::kRequired, Access::kReadWrite);
  codes_ = link(gridname::kIrrigationCodes);
  maxPumping_ = InputGrid(gridname::kMaxPumping);
  // Also read back: ComputeAmounts passes the grid's present value to the irrigation rule before
  // it overwrites it, so the contents must survive between steps.
  amounts_ = InputGrid(gridname::kIrrigationAmounts, Need::kRequired, Access::kReadWrite);
  moisture_ = InputGrid(gridname::kRootZoneMoisture);
  lower_ = InputGrid(gridname::kIrrigationLowerMoisture);
  upper_ = InputGrid(gridname::kIrrigationUpperMoisture);
  ratio_ = InputGrid(gridname::kEtrToEtpRatio);
  rootDepth_ = link(std::string(gridname::kRootDepth) + "1");
  // The cell set has to be built first, as the zone sums are prepared from it.
  cells_.Build(*this);
  sums_.Prepare(cells_, zoneGrid_, *zones_, relCellArea_);
  // Copying the zone records gives the demand the same row numbers as the zones. Steps only reset
  // and refill the rows, so the pointer from GetIrrigationDemand stays usable until Release.
  demand_ = zones_->records;
  const StatisticContext context = StatisticsContext();
  statGroundwater_ = std::make_unique<ZoneStatisticFile>(context, groundwaterFile_, groundwaterCode_, 4,
                                                       "irrigation water amount from groundwater [mm]", name_);
  statSurface_ = std::make_unique<ZoneStatisticFile>(context, surfaceFile_, surfaceCode_, 4,
                                                   "irrigation water amount from  surface water [mm]", name_);
  setUp_ = true;
}

// ------------------------------------------------------------------ wiring

ZoneRecord* irrigationclass::GetIrrigationDemand() { return setUp_ ? demand_.data() : nullptr; }

// A null pointer is stored as it is, whereas the setters for the irrigation limits, routing
// targets and area shares throw on null.
void irrigationclass::SetRiverExchange(RiverExchangeRecord* records) {
  if (flowControl_ != 0) riverExchange_ = records;
}

void irrigationclass::SetTotalRunoff(TracerSubbasinTable* table) {
  if (flowControl_ != 0) totalRunoff_ = table;
}

// With the module switched on, both tables are required. They work in both directions:
// ShareSurfaceWater reads the available water from their row 0 and writes its results back there.
void irrigationclass::SetMaxIrrig(TracerSubbasinTable* fromRivers, TracerSubbasinTable* fromReservoirs) {
  if (flowControl_ == 0) return;
  if (fromRivers == nullptr || fromReservoirs == nullptr)
    ThrowFatal(*log_, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled!",
               fromRivers == nullptr ? "\n(Adress of array maxirrig[] is NULL\n"
                                     : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxIrrigRivers_ = fromRivers;
  maxIrrigReservoirs_ = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(RoutingTargetTable* targets) {
  if (flowControl_ == 0) return;
  if (targets == nullptr)
    ThrowFatal(*log_, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled! ",
               "\n(Adress of array routing-target is NULL)\n");
  routingTarget_ = targets;
}

void irrigationclass::SetAreaShares(SubbasinAreaShares* shares) {
  if (flowControl_ == 0) return;
  if (shares == nullptr)
    ThrowFatal(*log_, kRoutingMissing, "if irrigation is modelled, also routing has to be modelled!",
               " \n(Adress of array abfrel is NULL)\n");
  areaShares_ = shares;
}

// Needs a positive tracer count, so it has to follow InitTracers. Slot 0 stays null to let the
// tracer number serve as index.
void irrigationclass::LinkSoilTracerStorage() {
  if (!setUp_ || tracerCount_ <= 0) return;
  soilTracerStorage_.assign(static_cast<size_t>(tracerCount_) + 1, nullptr);
  for (int32_t t = 1; t <= tracerCount_; ++t)
    soilTracerStorage_[static_cast<size_t>(t)] = InputGrid(FormatText(gridname::kTracerStorage, t, section::kSoil));
}

void irrigationclass::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                  int32_t statisticsSize) {
  if (!setUp_) return;
  RunWithErrorCode([&] {
    teilmodellklasse::InitTracers(count, table, statistics, statisticsSize);
    // One slot more than there are tracers, with slot 0 unused; a negative count is treated as 0
    // and leaves just that null slot.
    tracerInput_.assign(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
    for (int32_t t = 1; t <= count; ++t)
      tracerInput_[static_cast<size_t>(t)] =
          (*store_)[RequireGrid(FormatText(gridname::kTracerFlux, t, "input"))].data;
  });
}

void irrigationclass::FinishTracers() {
  if (!setUp_) return;
  teilmodellklasse::FinishTracers();
  // With the list empty, the size test in MixTracerInputs finds no soil values;
  // LinkSoilTracerStorage must run again to restore them.
  soilTracerStorage_.clear();
}

void irrigationclass::FlushStatistics() {
  if (!setUp_) return;
  statGroundwater_->FlushRows();
  statSurface_->FlushRows();
  for (int32_t t = 1; t <= tracerCount_ && static_cast<size_t>(t) < tracerRecords_.size(); ++t)
    if (tracerRecords_[static_cast<size_t>(t)].statistic) tracerRecords_[static_cast<size_t>(t)].statistic->FlushRows();
}

// Both statistics are finished while their objects still exist. Clearing the demand rows ends the
// validity of the pointer given out by GetIrrigationDemand.
void irrigationclass::Release() {
  if (setUp_) {
    statGroundwater_->Finish();
    statSurface_->Finish();
    statGroundwater_.reset();
    statSurface_.reset();
    demand_.clear();
  }
  modelobject::Release();
}

// ------------------------------------------------------------------ step

const IrrigationTableEntry* irrigationclass::TypeOf(int32_t r, int32_t c) const {
  if (table_ == nullptr) return nullptr;
  const double code = codes_[r][c];
  // Written as a negated range so that NaN fails as well as nodata below 1. With 3 table entries,
  // codes from 1.0 to just below 4.0 pass, and 3.7 is cut to entry 3.
  if (!(code >= 1.0 && code < static_cast<double>(table_->Count()) + 1.0)) return nullptr;
  const IrrigationTableEntry& type = (*table_)[static_cast<int32_t>(code)];
  // An entry whose method is 0 or less counts as no irrigation at all, the same as a missing code.
  return type.method > 0 ? &type : nullptr;
}

void irrigationclass::RunStep(const StepDate& date) {
  if (!setUp_) return;
  teilmodellklasse::RunStep(date);
  for (ZoneStatisticFile* s : {statGroundwater_.get(), statSurface_.get()}) s->BeginStep();
  for (int32_t t = 1; t <= tracerCount_; ++t) tracerRecords_[static_cast<size_t>(t)].statistic->BeginStep();
  // The demand rows are reset here by hand because they belong to no statistic file whose
  // BeginStep is called.
  for (ZoneRecord& z : demand_) z.weightSum = z.cellCount = z.weightSum2 = 0.0;

  ComputeAmounts(date);
  // groundwater, surface water and the demand per sub-basin; a cell without
  // a type counts 0 in both, a type of another origin in neither
  std::vector<ZoneRecord*> records = {statGroundwater_->IsOn() ? statGroundwater_->Records() : nullptr,
                                      statSurface_->IsOn() ? statSurface_->Records() : nullptr, demand_.data()};
  // k is 0 for groundwater, 1 for surface water and 2 for the demand. A surface-water cell with 5
  // mm thus enters 0 in the first and 5 in the other two. The demand is summed even when both
  // files are off.
  sums_.AddRaw(records, [&](int32_t k, int32_t r, int32_t c, double* s) {
    const int32_t o = OriginOf(r, c);
    if (o < 0) return;
    const double a = amounts_[r][c];
    sums_.AddCell(s, r, c, (k == 0 && o == 1) || (k >= 1 && o == 2) ? a : 0.0, 1.0);
  });
  // Needs the sums just made, and must come before the amounts are used for tracers and
  // precipitation, because it may reduce them.
  ShareSurfaceWater(records[1], records[2]);
  // Has to run before the irrigation is added below: the mixing takes the precipitation grid as
  // the water without irrigation.
  if (tracerCount_ > 0) MixTracerInputs();
  CheckWatchedGrids(cells_.Domain(), {{"", amounts_}});
  // every cell of the catchment receives its amount, zone code 0 included; the balance's sum of what the
  // cells received in the same loop, each block's valid cells in row order as a pass of its own adds them
  const Matrix amounts = amounts_, weights = relCellArea_, precipitation = precipitation_;
  const ModelDomain& d = cells_.Domain();
  SumRowsInBlocks(
      d, 1,
      [&](int32_t r, double* v) {
        for (int32_t c = d.FirstColumn(r), last = d.LastColumn(r); c <= last; ++c) {
          if (!cells_(r, c) || TypeOf(r, c) == nullptr) continue;
          precipitation[r][c] += amounts[r][c];
          if (d.IsValid(r, c)) v[0] += amounts[r][c] * (weights ? weights[r][c] : 1.0);
        }
      },
      waterBlocks_, &applied_);

  // The output call wants a grid position, not a pointer, so the store is searched for the slot
  // that holds the amounts.
  for (int32_t p = 1; p < GridStore::kFull; ++p)
    if ((*store_)[p].data == amounts_) {
      WritePeriodOutputs(p, 1, false);
      break;
    }
  statGroundwater_->EndStep(date);
  statSurface_->EndStep(date);
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    TracerRecord& rec = tracerRecords_[static_cast<size_t>(t)];
    rec.statistic->EndStep(date);
    WritePeriodOutputs(rec.fluxPosition, 1, false);
  }
}

// Returns 0 for a cell without a type, 1 for groundwater, 2 for surface water and -1 for another
// origin, which the sums skip.
int32_t irrigationclass::OriginOf(int32_t r, int32_t c) const {
  const IrrigationTableEntry* type = TypeOf(r, c);
  return type == nullptr ? 0 : type->origin == 1 || type->origin == 2 ? type->origin : -1;
}

void irrigationclass::ComputeAmounts(const StepDate& date) {
  const double T = timeInterval_;
  cells_.ForEach([&](int32_t r, int32_t c) {
    const IrrigationTableEntry* type = TypeOf(r, c);
    if (type == nullptr) {
      amounts_[r][c] = 0.0;
      return;
    }
    IrrigationRules::Soil soil;
    soil.moisture = moisture_[r][c];
    soil.lower = lower_[r][c];
    soil.upper = upper_[r][c];
    soil.ratio = ratio_[r][c];
    soil.rootDepth = rootDepth_[r][c];
    double a = IrrigationRules::Amount(*type, amounts_[r][c], soil, date.month, date.day, T);
    // Groundwater is limited cell by cell: a wanted 6 with a pumping limit of 4 becomes 4. Surface
    // water is limited later, per sub-basin.
    if (type->origin == 1) a = std::min(a, maxPumping_[r][c]);
    amounts_[r][c] = a;
    finiteWatch_.Watch(a);
  });
  // a cell outside the catchment has no amount
  const ModelDomain& d = cells_.Domain();
  for (int32_t r = d.FirstRow(); r <= d.LastRow(); ++r)
    for (int32_t c = d.FirstColumn(r); c <= d.LastColumn(r); ++c)
      if (!cells_.InInstance(r, c)) amounts_[r][c] = geometry_.nodata;
}

// Turns the summed demand into delivered water. The arrays have one entry more than there are
// zones, so the zone row is the index and entry 0 stays unused.
void irrigationclass::ShareSurfaceWater(ZoneRecord* surfaceRows, ZoneRecord* demandRows) {
  // reservoirs and river, sub-basin by sub-basin
  const int32_t Z = zones_->zoneCount;
  IrrigationRules::Basins basins;
  basins.demand.assign(static_cast<size_t>(Z) + 1, 0.0);
  basins.reservoir.assign(static_cast<size_t>(Z) + 1, 0.0);
  basins.river.assign(static_cast<size_t>(Z) + 1, 0.0);
  basins.target.assign(static_cast<size_t>(Z) + 1, 0);
  basins.ownRouting.assign(static_cast<size_t>(Z) + 1, 0);
  basins.areaShare.assign(static_cast<size_t>(Z) + 1, 0.0);
  basins.totalArea = zones_->records[0].areaShare;
  for (int32_t k = 1; k <= Z; ++k) {
    const ZoneRecord& z = demand_[static_cast<size_t>(k)];
    // cellCount carries summed amounts here, not a number of cells; divided by weightSum2 it gives
    // the mean demand. A zone without any weight gets 0 instead of a division by zero.
    basins.demand[static_cast<size_t>(k)] = z.weightSum2 > 0.0 ? z.cellCount / z.weightSum2 : 0.0;
    basins.areaShare[static_cast<size_t>(k)] = zones_->records[static_cast<size_t>(k)].areaShare;
    // A table may cover fewer sub-basins than there are zones; those beyond its end keep 0
    // available water.
    if (maxIrrigReservoirs_ && k <= maxIrrigReservoirs_->SubbasinCount())
      basins.reservoir[static_cast<size_t>(k)] = (*maxIrrigReservoirs_)[0][k];
    if (maxIrrigRivers_ && k <= maxIrrigRivers_->SubbasinCount()) basins.river[static_cast<size_t>(k)] = (*maxIrrigRivers_)[0][k];
    if (routingTarget_ && static_cast<size_t>(k) < routingTarget_->target.size())
      basins.target[static_cast<size_t>(k)] = routingTarget_->target[static_cast<size_t>(k)];
    if (routingTarget_ && static_cast<size_t>(k) < routingTarget_->description.size())
      basins.ownRouting[static_cast<size_t>(k)] = routingTarget_->description[static_cast<size_t>(k)] > 0 ? 1 : 0;
  }
  supply_ = IrrigationRules::SurfaceWater(basins, riverExchange_, timeInterval_);
  // Row 0 of both tables changes its meaning here: before the call it held the water on offer, now
  // the river table holds what the call left in basins.river and the reservoir table what was
  // taken from reservoirs.
  for (int32_t k = 1; k <= Z; ++k) {
    if (maxIrrigRivers_ && k <= maxIrrigRivers_->SubbasinCount()) (*maxIrrigRivers_)[0][k] = basins.river[static_cast<size_t>(k)];
    if (maxIrrigReservoirs_ && k <= maxIrrigReservoirs_->SubbasinCount())
      (*maxIrrigReservoirs_)[0][k] = supply_.fromReservoir[static_cast<size_t>(k)];
  }
  if (!supply_.shortage) return;
  // surface-water cells get the share of their demand that was delivered
  cells_.ForEach([&](int32_t r, int32_t c) {
    if (OriginOf(r, c) != 2) return;
    amounts_[r][c] *= supply_.share[static_cast<size_t>(sums_.ZoneRow(r, c))];
  });
  // These rows were summed before the sharing, so they are scaled to match the cells. With a share
  // of 0.6, a mean of 5 becomes 3, because weightSum2 stays unchanged. surfaceRows is null when
  // its file is off.
  for (ZoneRecord* rows : {surfaceRows, demandRows})
    if (rows)
      for (int32_t k = 1; k <= Z; ++k) rows[k].cellCount *= supply_.share[static_cast<size_t>(k)];
}

// the water input of the step, with the tracer values of its sources
void irrigationclass::MixTracerInputs() {
  // An irrigated cell combines the incoming tracer value with that of its source, weighted by
  // precipitation and irrigation. Groundwater takes the soil's value at the cell, surface water
  // the river table's row t for the sub-basin.
  cells_.ForEach([&](int32_t r, int32_t c) {
    const IrrigationTableEntry* type = TypeOf(r, c);
    const double a = type ? amounts_[r][c] : 0.0, p = precipitation_[r][c];
    const int32_t basin = sums_.ZoneRow(r, c);
    for (int32_t t = 1; t <= tracerCount_; ++t) {
      double& out = tracerRecords_[static_cast<size_t>(t)].flux[r][c];
      const double cin = tracerInput_[static_cast<size_t>(t)][r][c];
      if (a > 0.0) {
        if (type->origin == 1 && static_cast<size_t>(t) < soilTracerStorage_.size() && soilTracerStorage_[static_cast<size_t>(t)])
          out = WeightedMeanBySignedWeights(cin, soilTracerStorage_[static_cast<size_t>(t)][r][c], p, a);
        else if (type->origin == 2 && maxIrrigRivers_ && t <= maxIrrigRivers_->TracerCount())
          out = WeightedMeanBySignedWeights(cin, (*maxIrrigRivers_)[t][basin], p, a);
      } else {
        // Without irrigation the incoming value passes unchanged, and a dry cell gets 0.
        out = p > 0.0 ? cin : 0.0;
      }
    }
  });
  std::vector<ZoneRecord*> tracerRows;
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    TracerRecord& rec = tracerRecords_[static_cast<size_t>(t)];
    tracerRows.push_back(rec.statistic->IsOn() ? rec.zoneSums.data() : nullptr);
  }
  const double nodata = geometry_.nodata;
  sums_.AddRaw(tracerRows, [&](int32_t k, int32_t r, int32_t c, double* s) {
    if (!cells_(r, c)) return;
    const double a = TypeOf(r, c) ? amounts_[r][c] : 0.0, water = a + precipitation_[r][c];
    const double area = relCellArea_ && relCellArea_[r][c] > nodata ? relCellArea_[r][c] : 1.0;
    // The row list starts with tracer 1 at index 0, hence k + 1.
    const double out = tracerRecords_[static_cast<size_t>(k + 1)].flux[r][c];
    // s[1] over s[2] is the mean weighted by water and area. With area 1, a cell with value 12.5
    // and 8 mm and one with value 0 and 2 mm give 100 / 10 = 10.
    s[1] += out * water * area;
    s[0] += water;
    s[2] += water * area;
  });
}

// The module stores no water, so the same applied sum is booked as received and as given and the
// two cancel. At the start there is nothing to book yet.
bool irrigationclass::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  if (start) return true;
  account.Add(WaterAccount::kReceived, scale.FromCells(applied_));
  account.Add(WaterAccount::kGiven, scale.FromCells(applied_));
  return true;
}
