#pragma once
// The netCDF library's own message of a failure, without the source file
// and line of the C++ interface that it appends.
#include <netcdf>

#include <string>

inline std::string NetcdfMessage(const netCDF::exceptions::NcException& e) {
  std::string text = e.what();
  if (const size_t where = text.find("\nfile: "); where != std::string::npos) text.resize(where);
  return text;
}
