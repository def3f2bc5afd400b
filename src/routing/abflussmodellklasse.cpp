#include "routing/abflussmodellklasse.h"

#include "core/ModelError.h"
#include "routing/RoutingDescriptionText.h"

abflussmodellklasse::~abflussmodellklasse() = default;

int32_t abflussmodellklasse::CountOccurrences(const std::string& text, const std::string& pattern) {
  return ::CountOccurrences(text, pattern);
}

void abflussmodellklasse::StorageMismatchError(const std::string& label, double controlValue,
                                               double storageValue) const {
  ThrowFatal(*log_, 72, "error in storage file content reading ", label, ":\nvalue in actual control is:   ",
             controlValue, "\nbut value in storage file is: ", storageValue, "\nKavro throws...");
}

void abflussmodellklasse::SetTotalRunoff(TracerSubbasinTable* table) {
  if (flowControl_ == 0) return;
  if (table == nullptr)
    ThrowFatal(*log_, kNoRunoff,
               "No valid discharges for discharge routing!\nYou have to run the model including at least "
               "precipitation interpolation and soil model\nif discharges are wished.");
  totalRunoff_ = table;
}

void abflussmodellklasse::InitLakes(bool interceptionFirst) {
  lakePrecipitationOrder_ = interceptionFirst ? 1 : 0;
}

void abflussmodellklasse::InitialiseNetwork() {}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand) {
  if (flowControl_ == 0) return;
  irrigationDemand_ = demand;
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverExchange(RiverExchangeRecord* records) {
  if (flowControl_ == 0) return;
  riverExchange_ = records;
}

void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  (void)fileName;
  (void)readMode;
}

TracerSubbasinTable* abflussmodellklasse::GetMaxIrrig() { return flowControl_ != 0 ? &maxIrrig_ : nullptr; }

TracerSubbasinTable* abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return flowControl_ != 0 ? &maxIrrigFromReservoirs_ : nullptr;
}

RoutingTargetTable* abflussmodellklasse::GetRoutingTarget() { return flowControl_ != 0 ? &targets_ : nullptr; }

SubbasinAreaShares* abflussmodellklasse::GetAreaShares() { return flowControl_ != 0 ? &shares_ : nullptr; }

void abflussmodellklasse::SetDischargeUnit(int32_t unit) {
  if (flowControl_ != 0) dischargeUnit_ = unit;
}

void abflussmodellklasse::FlushOutputs() {
  if (flowControl_ == 0) return;
  if (dischargeStatistic_) dischargeStatistic_->FlushRows();
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).FlushFiles();
}

void abflussmodellklasse::Release() {
  if (flowControl_ > 0) {
    if (dischargeStatistic_) {
      dischargeStatistic_->Finish();
      dischargeStatistic_.reset();
    }
    for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).Release();
    routings_.clear();
  }
  modelobject::Release();
}
