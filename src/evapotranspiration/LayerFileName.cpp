/*
 * Puts a layer tag into a file name ahead of its extension; dots in directory names do not count,
 * so "a.b/et" with layer 2 gives "a.b/et_Layer_2".
 */
#include "evapotranspiration/LayerFileName.h"

std::string LayerFileName(const std::string& name, int32_t layer) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  const std::string tag = "_Layer_" + std::to_string(layer);
  if (dot == std::string::npos || dot < base) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}
