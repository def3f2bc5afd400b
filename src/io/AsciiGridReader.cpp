#include "io/AsciiGridReader.h"

int32_t AsciiGridReader::ReadHeader(GridHeader& header) {
  for (int32_t i = 0; i < 6; ++i) {
    if (tokens_.Skip() != TextTokenReader::Status::kOk) return i + 1;
    if (!tokens_.NextDouble(header[static_cast<size_t>(i)])) return i + 1;
  }
  return 0;
}

int32_t AsciiGridReader::ReadRow(double* values, int32_t ncols) {
  for (int32_t c = 1; c <= ncols; ++c)
    if (!tokens_.NextDouble(values[c])) return c;
  return 0;
}
