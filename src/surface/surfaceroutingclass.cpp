#include "surface/surfaceroutingclass.h"

surfaceroutingclass::surfaceroutingclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps) {
  RefuseWhenActive();
}

void surfaceroutingclass::SetDumpOptions(const DumpOptions& options) {
  dump_ = options;
}

void surfaceroutingclass::SetBaseflowInput(TracerSubbasinTable* table) {
  baseflow_ = table;
}

void surfaceroutingclass::SetDirectRunoffRecession(double* constants) {
  directRecession_ = constants;
}

void surfaceroutingclass::SetInterflowRecession(double* constants) {
  interflowRecession_ = constants;
}

void surfaceroutingclass::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  (void)fileName;
  (void)readMode;
}

TracerSubbasinTable* surfaceroutingclass::GetTotalRunoff() const {
  return nullptr;
}

void surfaceroutingclass::BeginStep(const StepDate& date) {
  (void)date;
}

void surfaceroutingclass::FinishStep(const StepDate& date) {
  (void)date;
}

void surfaceroutingclass::FlushOutputs() {}

void surfaceroutingclass::FinishRun(bool storageStarted) {
  (void)storageStarted;
  modelobject::Release();
}
