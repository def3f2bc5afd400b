#pragma once
// Time series of chosen grid cells, written into point-output files: the
// sub-model of the optional section "[special_output]".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/teilmodellklasse.h"
#include "io/SpecialOutputFile.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  // Reads the file blocks after the section's two standard values; throws
  // ModelError (104 for a section that cannot be read, 1006 to 1008 for its
  // points and files).
  SpecialOutputClass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                     int32_t substeps);
  ~SpecialOutputClass() override;

  // inSubstep 1 after sub-step substep (1..N) of the step, 0 with substep 0
  // at the end of the step.
  void SampleStep(const StepDate& date, int32_t inSubstep, int32_t substep);
  void FlushFiles();
  // Writes what is buffered and closes every file, then the base release.
  void Release() override;

  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  const SpecialOutputFile& File(int32_t i) const { return *files_[static_cast<size_t>(i)]; }

 private:
  // The next line of the section; false at the end of the control file.
  bool NextLine(std::string& line, bool skipBlank);
  SpecialOutputFrame Frame() const;

  std::vector<std::unique_ptr<SpecialOutputFile>> files_;
  int32_t numfiles_ = 0;
};
