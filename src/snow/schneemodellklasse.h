#pragma once
// Snow accumulation and melt, glaciers and permafrost.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void SetRadiationCorrectionGrid(Matrix grid);
  Matrix GetSolidSnowStorage() const;
  int32_t GetMethod() const;
  void LinkWaterInput(bool interceptionFirst);
  void InitLakes(const std::string& header);
  void SetHeatTransferActive(bool active);
  void LinkLayeredSnow(bool active, const LayeredSnowProperties* properties, double freshSnowOffset);
  void SetDumpOptions(const DumpOptions& options);
  void SetTotalRunoff(TracerSubbasinTable* table);
  void ReadStorageFile(const std::string* fileName, int32_t readMode);
  void RunSnowStep(const StepDate& date);
  void FinishStep(const StepDate& date);
  void FlushOutputs();

 private:
  Matrix radiationCorrection_ = nullptr;
  int32_t method_ = 0;
  bool interceptionFirst_ = false;
  bool heatTransfer_ = false;
  DumpOptions dump_;
  TracerSubbasinTable* totalRunoff_ = nullptr;
};
