#pragma once
// The binary grid as written: the twelve header values (the statistics of
// the values included, known before), then the rows from the north as whole
// blocks; never a seek, so that a pipe takes it as a file does.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZoneTable.h"
#include "io/GridFileFormat.h"
#include "files/StdioFile.h"

class BinaryGridWriter {
 public:
  explicit BinaryGridWriter(bool doubles) : doubles_(doubles) {}

  // Opens the output's file to replace it whole (StdioFile::OpenReplacing).
  bool Open(const OutputFile& output);
  // The same for the file at a name written by use (OutputFile::Open).
  bool Open(const std::string& name, const std::string& use);
  bool WriteHeader(const GridHeader& header);
  // count rows, row i from rows[i][1..ncols] (a null row: ncols copies of
  // absent; the columns outside held[i] absent too, held null: every column
  // held), in large blocks: doubles straight from whole rows, floats and
  // partly held rows converted in parallel a few megabytes at a time.
  bool WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                 const RowExtent* held = nullptr);
  bool Close() { return file_.Close(); }
  // The system's error number of the first write that failed (EIO when it
  // gave none), 0 while none has.
  int Error() const { return error_; }
  // Why Open or Close failed, in the system's words.
  const std::string& Failure() const { return file_.Failure(); }

 private:
  // Keeps the reason of a write that failed; returns written.
  bool Kept(bool written);
  bool WriteValues(const double* values, size_t n);
  bool WriteAllRows(const double* const* rows, int32_t count, int32_t ncols, double absent, const RowExtent* held);
  template <class T>
  bool WriteConverted(const double* const* rows, int32_t count, int32_t ncols, double absent, const RowExtent* held,
                      std::vector<T>& block);

  StdioFile file_;
  bool doubles_;
  int error_ = 0;
  std::vector<float> floats_;
  std::vector<double> padded_;
  std::vector<double> constant_;
};
