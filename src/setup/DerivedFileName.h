#pragma once
// File names of grids derived from an input grid.
#include <string>

// The name with its extension replaced by suffix (appended when it has
// none). Only a "." inside the file-name part starts an extension, and not
// one that begins it: "./zones" and "data.v2/.zones" keep their directory.
inline std::string DerivedFileName(const std::string& name, const std::string& suffix) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= base) return name + suffix;
  return name.substr(0, dot) + suffix;
}
