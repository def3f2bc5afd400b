#include "unsatzone/unsatzonmodellklasse.h"

unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps) {
  RefuseWhenActive();
}

int32_t unsatzonmodellklasse::GetStorageReadMode() const {
  return storageReadMode_;
}

void unsatzonmodellklasse::UpdateMaxPumping() {}

void unsatzonmodellklasse::LinkWaterInput(bool interceptionFirst) {
  interceptionFirst_ = interceptionFirst;
}

void unsatzonmodellklasse::SetDumpOptions(const DumpOptions& options) {
  dump_ = options;
}

bool unsatzonmodellklasse::IsHeatTransferActive() const {
  return false;
}

bool unsatzonmodellklasse::IsLayeredSnowActive() const {
  return false;
}

const LayeredSnowProperties* unsatzonmodellklasse::GetLayeredSnowProperties() const {
  return nullptr;
}

double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() const {
  return 0.0;
}

void unsatzonmodellklasse::SetGroundwaterModelActive(bool active) {
  groundwaterActive_ = active;
}

TracerSubbasinTable* unsatzonmodellklasse::GetBaseflow() const {
  return nullptr;
}

TracerSubbasinTable* unsatzonmodellklasse::GetTotalRunoff() const {
  return nullptr;
}

double* unsatzonmodellklasse::GetDirectRunoffRecession() const {
  return nullptr;
}

double* unsatzonmodellklasse::GetInterflowRecession() const {
  return nullptr;
}

const std::string* unsatzonmodellklasse::GetStorageFileName() const {
  return nullptr;
}

RiverExchangeRecord* unsatzonmodellklasse::GetRiverExchange() const {
  return nullptr;
}

void unsatzonmodellklasse::SetSurfaceRoutingActive(int32_t active) {
  surfaceRoutingActive_ = active;
}

void unsatzonmodellklasse::BeginStep(const StepDate& date) {
  (void)date;
}

void unsatzonmodellklasse::FinishStep(const StepDate& date) {
  (void)date;
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double externalStepMinutes) {
  (void)externalStepMinutes;
}

void unsatzonmodellklasse::PreSpinUpStep(const StepDate& date) {
  (void)date;
  // without heat transfer there is no soil temperature to prepare
  ThrowFatal(*log_, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::FinishPreSpinUp() {}

void unsatzonmodellklasse::FlushOutputs() {}

void unsatzonmodellklasse::FinishRun(bool routingWroteStorage) {
  (void)routingWroteStorage;
  modelobject::Release();
}
