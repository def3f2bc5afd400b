#include "groundwater/gwflowclass.h"

gwflowclass::gwflowclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps) {
  RefuseWhenActive();
}

void gwflowclass::SetRiverExchange(RiverExchangeRecord* records) {
  riverExchange_ = records;
}

void gwflowclass::SetTotalRunoff(TracerSubbasinTable* table) {
  totalRunoff_ = table;
}

void gwflowclass::BeginStep(const StepDate& date) {
  (void)date;
}

void gwflowclass::WriteStepOutputs(const StepDate& date) {
  (void)date;
}

void gwflowclass::FlushOutputs() {}
