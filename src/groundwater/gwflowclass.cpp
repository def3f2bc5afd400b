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

void gwflowclass::BeginStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void gwflowclass::WriteStepOutputs(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void gwflowclass::FlushOutputs() {}
