#pragma once
// Error codes of the land-use, multilayer and soil tables.
namespace errc {
inline constexpr int kLanduseTable = 29;       // a land-use (or soil) type cannot be read
inline constexpr int kSoilLayerCount = 30;     // soil types with different layer counts
inline constexpr int kLanduseCode = 31;        // a grid code missing from the land-use table
inline constexpr int kSoilCode = 32;           // a grid code missing from the soil table
inline constexpr int kMultilayerTable = 110;   // a multilayer type cannot be read
inline constexpr int kMultilayerLayers = 111;  // multilayer types with different layer counts
inline constexpr int kLanduseLayersKey = 112;  // a multilayer type without "Landuse_Layers"
inline constexpr int kMultilayerCode = 311;    // a grid code missing from the multilayer table
inline constexpr int kLayerCode = 312;         // a layer code missing from the land-use table
}  // namespace errc
