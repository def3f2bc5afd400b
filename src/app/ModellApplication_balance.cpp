// The water of the run: the catchment's cell weights, the precipitation of
// each step and every sub-model's account of it, stated once at the end.
#include <cmath>

#include "app/ModellApplication.h"
#include "core/CoreGridNames.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "groundwater/gwflowclass.h"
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
constexpr char kUnmodelled[] = "no sub-model (left the model)";

}  // namespace

std::vector<teilmodellklasse*> ModellApplication::WaterKeepers() const {
  // in the order the water passes them
  return {irrigation_.get(), snow_.get(), interception_.get(), siltingUp_.get(), unsatzone_.get(),
          surfaceRouting_.get(), groundwater_.get(), routing_.get()};
}

void ModellApplication::StartWaterBalance() {
  const ModelDomain domain = setup_->Domain();
  const int32_t weights = setup_->FindGrid(gridname::kRelCellArea, true);
  waterScale_.weights = weights > 0 ? (*store_)[weights].data : nullptr;
  waterScale_.weightSum = domain.Sum([&](int32_t r, int32_t c) { return waterScale_.CellWeight(r, c); }, waterBlocks_);
  const double cell = setup_->Geometry().cellSize;
  waterScale_.areaM2 = waterScale_.weightSum * cell * cell;
  balance_.Start(kMeteorology, WaterAccount{});
  WaterAccount account;
  for (teilmodellklasse* model : WaterKeepers()) {
    account = WaterAccount{};
    if (model != nullptr && model->AccountWater(waterScale_, true, account)) balance_.Start(model->Name(), account);
  }
  if (ChainEndsEarly()) balance_.Start(kUnmodelled, WaterAccount{});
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
  precipitation_ = waterScale_.FromCells(
      domain.Sum([&](int32_t r, int32_t c) { return grid[r][c] * waterScale_.CellWeight(r, c); }, waterBlocks_));
}

void ModellApplication::AccountWaterOfStep() {
  WaterAccount rain;
  rain.Add(WaterAccount::kPrecipitation, precipitation_);
  rain.Add(WaterAccount::kGiven, precipitation_);
  balance_.Take(kMeteorology, rain);
  double handed = precipitation_;  // given less received in the step
  WaterAccount account;
  for (teilmodellklasse* model : WaterKeepers()) {
    account = WaterAccount{};
    if (model == nullptr || !model->AccountWater(waterScale_, false, account)) continue;
    balance_.Take(model->Name(), account);
    handed += account.flow[WaterAccount::kGiven] - account.flow[WaterAccount::kReceived];
  }
  if (ChainEndsEarly()) {
    WaterAccount left;
    left.Add(WaterAccount::kReceived, handed);
    left.Add(WaterAccount::kSink, handed);
    balance_.Take(kUnmodelled, left);
  }
  balance_.EndStep(date_);
  if (balance_.OutflowBeyondEverything()) ThrowFatal(*log_, errc::kImpossibleValue, balance_.MadeWater(date_));
}

void ModellApplication::ReportWaterBalance() {
  if (!balance_.Started()) return;
  *log_ << balance_.Entry() << DiagnosticsLog::kEndMarker;
  if (balance_.PastBound()) *log_ << balance_.Warning() << DiagnosticsLog::kEndMarker;
}
