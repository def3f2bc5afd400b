#pragma once
// One point-output file: its entities, the header written at construction
// and the rows buffered in memory until the buffer is full or a flush is
// asked for.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/modelobject.h"
#include "files/OutputFile.h"
#include "io/SpecialOutputEntity.h"

class SpecialOutputFile {
 public:
  static constexpr int64_t kBufferBytes = 2097152;
  static constexpr int32_t kCreateError = 1007;
  static constexpr int32_t kAppendError = 65;

  // Reads header, filename and the entities from the file block and creates
  // the file with its three header lines; throws ModelError.
  SpecialOutputFile(DiagnosticsLog& log, const std::string& blockText, const GridStore* store,
                    const GridGeometry& geometry, const std::string& outputDir, int32_t substeps);
  // Writes what is still buffered; a failure there is not reported.
  ~SpecialOutputFile();
  SpecialOutputFile(const SpecialOutputFile&) = delete;
  SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

  void SampleRow(const StepDate& date, bool substepCall, int32_t substep, const SpecialOutputFrame& frame);
  // Appends the completed rows; a row still being sampled stays buffered.
  void FlushRows();
  void FlushIfRows();

  // directory + name unless there is no directory or the name begins with
  // '/' or '~'; no separator is put between them.
  static void PrefixOutputDirectory(const std::string& outputDir, std::string& fileName);

  const std::string& FileName() const { return fileName_; }
  const std::string& HeaderWord() const { return header_; }
  int32_t ValueCount() const { return valueCount_; }
  int64_t Capacity() const { return capacity_; }
  int64_t RowsUsed() const { return rowsUsed_; }
  const std::vector<SpecialOutputEntity>& Entities() const { return entities_; }

 private:
  void WriteHeaderLines();
  int64_t CompleteRows() const { return newRow_ ? rowsUsed_ : rowsUsed_ - 1; }
  double* Row(int64_t r) { return values_.data() + static_cast<size_t>(r) * (static_cast<size_t>(valueCount_) + 1); }
  StepDate& Date(int64_t r) { return dates_[static_cast<size_t>(r)]; }

  DiagnosticsLog* log_;
  int32_t valueCount_ = 0;
  std::vector<double> values_;  // rows 1..capacity, values 1..V each
  std::vector<StepDate> dates_;  // of each row
  int64_t capacity_ = 0;
  int64_t rowsUsed_ = 0;
  std::string header_;
  std::string fileName_;
  OutputFile file_;
  std::vector<SpecialOutputEntity> entities_;
  int32_t substeps_ = 1;
  bool newRow_ = true;
};
