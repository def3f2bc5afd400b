/*
 * Puts a layer number into a file name and reads it back as text, both through the same tag.
 */
#include "core/LayerFileName.h"

#include <string_view>

namespace {
constexpr std::string_view kLayerTag = "_Layer_";
}  // namespace

std::string LayerFileName(const std::string& name, int32_t layer) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  const std::string tag = std::string(kLayerTag) + std::to_string(layer);
  // A dot before the base belongs to a directory: "run.1/grid" with layer 3 becomes
  // "run.1/grid_Layer_3".
  if (dot == std::string::npos || dot < base) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

std::string LayerOfFileName(const std::string& name) {
  const size_t tag = name.find(kLayerTag);
  if (tag == std::string::npos) return "1";
  const size_t start = tag + kLayerTag.size();
  const size_t dot = name.find('.', start);
  return name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}
