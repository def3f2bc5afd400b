// The water of the run: the catchment's cell weights, the precipitation of
// each step and every sub-model's account of it, stated once at the end.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/FormatText.h"

#include "app/ModellApplication.h"
#include "core/CoreGridNames.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "groundwater/gwflowclass.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "setup/defaultini.h"
#include "snow/schneemodellklasse.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// the precipitation as it falls, before any sub-model takes it
constexpr char kMeteorology[] = "meteorology";
// without the soil model or the channel routing the water reaching the ground or the rivers leaves the model
constexpr char kUnmodelled[] = "no sub-model takes it";

}  // namespace

std::vector<teilmodellklasse*> ModellApplication::WaterKeepers() const {
  std::vector<teilmodellklasse*> keepers;
  for (const SubmodelEntry& entry : submodels_)
    if (entry.keepsWater && entry.model != nullptr) keepers.push_back(entry.model);
  return keepers;
}

void ModellApplication::StartWaterBalance() {
  const ModelDomain domain = setup_->Domain();
  const int32_t weights = setup_->FindGrid(gridname::kRelCellArea, true);
  waterScale_.weights = weights > 0 ? (*store_)[weights].data : nullptr;
  waterScale_.weightSum = domain.Sum([&](int32_t r, int32_t c) { return waterScale_.CellWeight(r, c); }, waterBlocks_);
  const double cell = setup_->Geometry().cellSize;
  waterScale_.areaM2 = waterScale_.weightSum * cell * cell;
  balance_.Start(kMeteorology, WaterAccount{}, false);
  WaterAccount account;
  for (teilmodellklasse* model : WaterKeepers()) {
    account = WaterAccount{};
    if (model != nullptr && model->AccountWater(waterScale_, true, account)) balance_.Start(model->Name(), account);
  }
  if (ChainEndsEarly()) balance_.Start(kUnmodelled, WaterAccount{}, false);
}

bool ModellApplication::ChainEndsEarly() const {
  return unsatzone_->GetFlowControl() == 0 || routing_->GetFlowControl() <= 0;
}

void ModellApplication::TakePrecipitation() {
  precipitation_ = 0.0;
  const int32_t p = setup_->FindGrid(gridname::kPrecipitation, true);
  if (p <= 0 || (*store_)[p].data == nullptr) return;
  const Matrix grid = (*store_)[p].data;
  const ModelDomain domain = setup_->Domain();
  // with the part below 0, which no catchment can have
  double sums[2];
  SumCellValues(
      domain, 2,
      [&](int32_t r, int32_t c, double* v) {
        const double w = grid[r][c] * waterScale_.CellWeight(r, c);
        v[0] += w;
        if (grid[r][c] < 0.0) v[1] += w;
      },
      waterBlocks_, sums);
  precipitation_ = waterScale_.FromCells(sums[0]);
  if (sums[1] < 0.0)
    balance_.ImpossibleInflow("precipitation", waterScale_.FromCells(sums[1]),
                              balance_.HasImpossibleInflow() ? std::string() : PrecipitationSource(grid), date_);
}

std::string ModellApplication::PrecipitationSource(Matrix grid) const {
  const ModelDomain domain = setup_->Domain();
  std::string cell;
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow() && cell.empty(); ++r)
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
      if (domain.IsValid(r, c) && grid[r][c] < 0.0) {
        cell = "row " + std::to_string(r) + ", column " + std::to_string(c) + " held " + FormatText("%g", grid[r][c]);
        break;
      }
  std::string made = "the interpolation of [" + std::string(gridname::kPrecipitation) + "]";
  if (superposition_->GetFlowControl() != 0) made += ", the regional superposition";
  if (precipitationCorrection_->Switch() != 0) made += ", the precipitation correction";
  return "its cell at " + cell + " below 0, as " + made + " of " + controlFileName_ + " left it";
}

void ModellApplication::AccountWaterOfStep() {
  WaterAccount rain;
  rain.Add(WaterAccount::kPrecipitation, precipitation_);
  rain.Add(WaterAccount::kGiven, precipitation_);
  balance_.Take(kMeteorology, rain);
  double handed = precipitation_, given = precipitation_;  // given less received in the step; given
  WaterAccount account;
  for (teilmodellklasse* model : WaterKeepers()) {
    account = WaterAccount{};
    if (model == nullptr || !model->AccountWater(waterScale_, false, account)) continue;
    balance_.Take(model->Name(), account);
    handed += account.flow[WaterAccount::kGiven] - account.flow[WaterAccount::kReceived];
    given += account.flow[WaterAccount::kGiven];
    // an inflow below 0 takes water out where the control file sends none
    for (const auto& [f, term] : {std::pair{WaterAccount::kInflow, "inflow of the channel routing"},
                                  std::pair{WaterAccount::kIceMelt, "melt of the glaciers' ice and firn"}})
      if (account.flow[f] < 0.0)
        balance_.ImpossibleInflow(term, account.flow[f], "booked by " + model->Name() + " as below 0", date_);
  }
  if (ChainEndsEarly()) {
    // what the sub-models before the end handed on and nobody took leaves the model: never more than they
    // gave, never less than nothing; a mismatch beyond stays the hand-over's error
    const double left = std::clamp(handed, 0.0, std::max(given, 0.0));
    WaterAccount end;
    end.Add(WaterAccount::kReceived, left);
    end.Add(WaterAccount::kLeftModel, left);
    balance_.Take(kUnmodelled, end);
  }
  balance_.EndStep(date_);
  if (balance_.StorageBelowZero()) ThrowFatal(*log_, errc::kImpossibleValue, balance_.NegativeStorage(date_));
  if (balance_.OutflowBeyondEverything()) ThrowFatal(*log_, errc::kImpossibleValue, balance_.MadeWater(date_));
}

void ModellApplication::ReportWaterBalance() {
  if (!balance_.Started()) return;
  *log_ << balance_.Entry() << DiagnosticsLog::kEndMarker;
  if (balance_.PastBound()) *log_ << balance_.Warning() << DiagnosticsLog::kEndMarker;
  balanceFailure_ = balance_.Failure();
  const std::string inflow = balance_.InflowWarning();
  if (!inflow.empty()) *log_ << inflow << DiagnosticsLog::kEndMarker;
}
