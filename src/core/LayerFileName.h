#pragma once
// The file names of a layered grid's layers, made and read back in one place.
#include <cstdint>
#include <string>

// A layer's file name: "_Layer_" and the layer inserted before the last "."
// of the file-name part, appended when there is none.
std::string LayerFileName(const std::string& name, int32_t layer);
// The layer a layer's file name carries ("..._Layer_3.asc" gives "3": the
// text after "_Layer_" up to the next "."), "1" for a name without one.
std::string LayerOfFileName(const std::string& name);
