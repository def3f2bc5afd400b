#pragma once
// Per soil type and layer the values the soil model reads in every cell:
// thickness, saturated and residual water content, saturated conductivity,
// field capacity (the water content at 3.45 m suction), the depth of each
// layer's bottom below the surface and the macropore capacity of the layers
// the macropores reach. Built once at set-up from the soil
// table, so the cell loops neither search the retention tables for field
// capacity nor walk the thicknesses.
//
// Thread contract: read-only after Build; the pointers stay valid until the
// next Build.
#include <cstddef>
#include <cstdint>
#include <vector>

class SoilTable;
class SoilTableEntry;

class SoilTypeProfiles {
 public:
  static constexpr double kFieldCapacitySuction = 3.45;  // m

  // Types 1..table.Count(), layers 0..layers; element 0 of each row repeats
  // layer 1 as the soil table does, depth element 0 is 0. A type with fewer
  // layers keeps 0 in the layers it lacks.
  void Build(const SoilTable& table, int32_t layers);
  // The same from entries[1..types] (the snow types, tests).
  void Build(const SoilTableEntry* entries, int32_t types, int32_t layers);

  int32_t Layers() const { return layers_; }
  int32_t Types() const { return types_; }

  const double* Thickness(int32_t type) const { return Row(thickness_, type); }
  const double* ThetaSat(int32_t type) const { return Row(thetaSat_, type); }
  const double* ThetaRes(int32_t type) const { return Row(thetaRes_, type); }
  const double* Ksat(int32_t type) const { return Row(ksat_, type); }
  const double* FieldCapacity(int32_t type) const { return Row(fieldCapacity_, type); }
  // depth of the bottom of layer k below the soil surface (m)
  const double* BottomDepth(int32_t type) const { return Row(bottomDepth_, type); }
  double ProfileDepth(int32_t type) const { return BottomDepth(type)[layers_]; }
  const SoilTableEntry* Entry(int32_t type) const { return entries_[static_cast<size_t>(type)]; }
  // MacroCapacity x CapacityRedu^(depth of the layer's middle) for the layers
  // 1..MacroLayers(type) whose middle lies above MacroDepth.
  const double* MacroCapacity(int32_t type) const { return Row(macroCapacity_, type); }
  int32_t MacroLayers(int32_t type) const { return macroLayers_[static_cast<size_t>(type)]; }

 private:
  const double* Row(const std::vector<double>& v, int32_t type) const {
    return v.data() + static_cast<size_t>(type) * static_cast<size_t>(layers_ + 1);
  }

  int32_t layers_ = 0;
  int32_t types_ = 0;
  std::vector<double> thickness_, thetaSat_, thetaRes_, ksat_, fieldCapacity_, bottomDepth_, macroCapacity_;
  std::vector<const SoilTableEntry*> entries_;
  std::vector<int32_t> macroLayers_;
};
