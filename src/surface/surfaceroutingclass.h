#pragma once
// Two-dimensional routing of surface runoff over the grid.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  surfaceroutingclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps);

  void SetDumpOptions(const DumpOptions& options);
  void SetBaseflowInput(TracerSubbasinTable* table);
  void SetDirectRunoffRecession(double* constants);
  void SetInterflowRecession(double* constants);
  void ReadStorageFile(const std::string* fileName, int32_t readMode);
  TracerSubbasinTable* GetTotalRunoff() const;
  void BeginStep(const StepDate& date);
  void FinishStep(const StepDate& date);
  void FlushOutputs();
  void FinishRun(bool storageStarted);

 private:
  DumpOptions dump_;
  TracerSubbasinTable* baseflow_ = nullptr;
  double* directRecession_ = nullptr;
  double* interflowRecession_ = nullptr;
};
