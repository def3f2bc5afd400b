#pragma once
// Per soil type and layer the values the soil model reads in every cell:
// thickness, saturated and residual water content, saturated conductivity,
// field capacity (the water content at 3.45 m suction) and the depth of each
// layer's bottom below the surface. Built once at set-up from the soil
// table, so the cell loops neither search the retention tables for field
// capacity nor walk the thicknesses.
//
// Thread contract: read-only after Build; the pointers stay valid until the
// next Build.
#include <cstddef>
#include <cstdint>
#include <vector>

class SoilTable;

class SoilTypeProfiles {
 public:
  static constexpr double kFieldCapacitySuction = 3.45;  // m

  // Types 1..table.Count(), layers 0..layers; element 0 of each row repeats
  // layer 1 as the soil table does, depth element 0 is 0. A type with fewer
  // layers keeps 0 in the layers it lacks.
  void Build(const SoilTable& table, int32_t layers);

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

 private:
  const double* Row(const std::vector<double>& v, int32_t type) const {
    return v.data() + static_cast<size_t>(type) * static_cast<size_t>(layers_ + 1);
  }

  int32_t layers_ = 0;
  int32_t types_ = 0;
  std::vector<double> thickness_, thetaSat_, thetaRes_, ksat_, fieldCapacity_, bottomDepth_;
};
