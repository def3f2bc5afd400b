#pragma once
// The binary grid as written: the twelve header values, the rows from the
// north as whole blocks, then header values 7 to 12 (the statistics of the
// written values) rewritten in place.
#include <cstdint>
#include <string>
#include <vector>

#include "io/GridFileFormat.h"
#include "io/StdioFile.h"

class BinaryGridWriter {
 public:
  explicit BinaryGridWriter(bool doubles) : doubles_(doubles) {}

  bool Open(const std::string& name);
  bool WriteHeader(const GridHeader& header);
  // values[1..ncols] as one block.
  bool WriteRow(const double* values, int32_t ncols);
  bool WriteConstantRow(double value, int32_t ncols);
  // Header values 7 to 12 at their place in the header.
  bool RewriteStatistics(const GridHeader& header);
  bool Close() { return file_.Close(); }

 private:
  bool WriteValues(const double* values, size_t n);

  StdioFile file_;
  bool doubles_;
  std::vector<float> floats_;
  std::vector<double> constant_;
};
