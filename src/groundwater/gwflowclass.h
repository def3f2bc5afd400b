#pragma once
// Multi-layer groundwater flow.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class gwflowclass : public teilmodellklasse {
 public:
  gwflowclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps);

  void SetRiverExchange(RiverExchangeRecord* records);
  void SetTotalRunoff(TracerSubbasinTable* table);
  void BeginStep(const StepDate& date);
  void WriteStepOutputs(const StepDate& date);
  void FlushOutputs();

 private:
  RiverExchangeRecord* riverExchange_ = nullptr;
  TracerSubbasinTable* totalRunoff_ = nullptr;
};
