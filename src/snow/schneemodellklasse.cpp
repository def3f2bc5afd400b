#include "snow/schneemodellklasse.h"

schneemodellklasse::schneemodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

void schneemodellklasse::SetRadiationCorrectionGrid(Matrix grid) {
  radiationCorrection_ = grid;
}

Matrix schneemodellklasse::GetSolidSnowStorage() const {
  return nullptr;
}

int32_t schneemodellklasse::GetMethod() const {
  return flowControl_ > 0 ? method_ : 0;
}

void schneemodellklasse::LinkWaterInput(bool interceptionFirst) {
  interceptionFirst_ = interceptionFirst;
}

void schneemodellklasse::InitLakes(const std::string& header) {
  (void)header;
}

void schneemodellklasse::SetHeatTransferActive(bool active) {
  heatTransfer_ = active;
}

void schneemodellklasse::LinkLayeredSnow(bool active, const LayeredSnowProperties* properties, double freshSnowOffset) {
  (void)active;
  (void)properties;
  (void)freshSnowOffset;
}

void schneemodellklasse::SetDumpOptions(const DumpOptions& options) {
  dump_ = options;
}

void schneemodellklasse::SetTotalRunoff(TracerSubbasinTable* table) {
  totalRunoff_ = table;
}

void schneemodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  (void)fileName;
  (void)readMode;
}

void schneemodellklasse::RunSnowStep(const StepDate& date) {
  RunStep(date);
}

void schneemodellklasse::FinishStep(const StepDate& date) {
  (void)date;
}

void schneemodellklasse::FlushOutputs() {}
