#pragma once
// The tracer definitions of a run, read once from "[substance_transport]"
// and handed to every sub-model's tracer set-up.
#include <cstdint>
#include <memory>
#include <string>

#include "core/TracerDefinition.h"
#include "core/modelobject.h"

class tracer_ini_class : public modelobject {
 public:
  static constexpr int32_t kMaxTracers = 9;
  static constexpr int kTracerLineError = 56;
  static constexpr int kTooManyTracers = 58;
  static constexpr int kSameTag = 59;

  // On success writes the tracer count and the table (null without tracers)
  // and 0 into errorCode; on failure only errorCode (the thrown code, or 103).
  tracer_ini_class(int32_t& errorCode, DiagnosticsLog& log, const std::string& controlFileName,
                   int32_t& tracerCount, const tracer_info_table*& table, bool writeAsciiGrids,
                   bool writeDoubleGrids, bool writeNetcdfGrids, std::string initialStateDir, std::string outputDir);

  void Release() override;

 private:
  void ReadSection();
  // lineNumber: the line's number in the control file, for messages
  void ReadTracerLine(const std::string& line, int64_t lineNumber, int32_t number, tracer_info_table& table) const;

  int32_t count_ = 0;
  std::unique_ptr<tracer_info_table> table_;
};
