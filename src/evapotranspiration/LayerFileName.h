#pragma once
#include <cstdint>
#include <string>

// A layer's file name: "_Layer_" and the layer inserted before the last "."
// of the file-name part, appended when there is none.
std::string LayerFileName(const std::string& name, int32_t layer);
