#pragma once
// Soil water and heat in the unsaturated zone.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  unsatzonmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps);

  int32_t GetStorageReadMode() const;
  void UpdateMaxPumping();
  void LinkWaterInput(bool interceptionFirst);
  void SetDumpOptions(const DumpOptions& options);
  bool IsHeatTransferActive() const;
  bool IsLayeredSnowActive() const;
  const LayeredSnowProperties* GetLayeredSnowProperties() const;
  double GetFreshSnowTemperatureOffset() const;
  void SetGroundwaterModelActive(bool active);
  TracerSubbasinTable* GetBaseflow() const;
  TracerSubbasinTable* GetTotalRunoff() const;
  double* GetDirectRunoffRecession() const;
  double* GetInterflowRecession() const;
  const std::string* GetStorageFileName() const;
  RiverExchangeRecord* GetRiverExchange() const;
  void SetSurfaceRoutingActive(int32_t active);
  void BeginStep(const StepDate& date);
  void FinishStep(const StepDate& date);
  void ApplyExternalGroundwaterTable(double externalStepMinutes);
  void PreSpinUpStep(const StepDate& date);
  void FinishPreSpinUp();
  void FlushOutputs();
  void FinishRun(bool routingWroteStorage);

 private:
  int32_t storageReadMode_ = 0;
  bool interceptionFirst_ = false;
  DumpOptions dump_;
  bool groundwaterActive_ = false;
  int32_t surfaceRoutingActive_ = 0;
};
