#pragma once
// Water held on the leaves of one vegetation layer: the covered share of the
// water reaching the layer fills a storage of capacity (capacity per unit of
// leaf area) x LAI, the rest and the overflow fall through, and the storage
// evaporates within a potential, which the potential transpiration gives up.
//
// Plain numbers in and out; no files, no allocation; callable per cell from
// parallel loops. Water in mm per step.
#include <cstdint>

class InterceptionStorage {
 public:
  // What bounds the evaporation: the transpiration potential (methods 1, 11),
  // the interception potential (methods 2, 12) or nothing (no evaporation).
  enum class Bound { kNone, kTranspiration, kInterception };
  static Bound BoundOf(int32_t method) {
    if (method == 1 || method == 11) return Bound::kTranspiration;
    if (method == 2 || method == 12) return Bound::kInterception;
    return Bound::kNone;
  }

  struct Layer {
    bool vegetated = true;  // false: an empty layer passes its input on unchanged
    double lai = 0.0, cover = 0.0;
    double capacityPerLai = 0.0;  // IntercepCap when 0 or more, else the section's thickness
  };
  struct Result {
    double throughfall = 0.0, evaporation = 0.0;
  };

  // One layer: storage and the transpiration potential are updated.
  static Result Step(double input, const Layer& layer, Bound bound, double& storage, double& transpiration,
                     double interceptionPotential) {
    Result out;
    if (!layer.vegetated) {
      out.throughfall = input;
      return out;
    }
    const double capacity = layer.capacityPerLai * layer.lai;
    out.throughfall = (1.0 - layer.cover) * input;
    storage += layer.cover * input;
    if (storage > capacity) {
      out.throughfall += storage - capacity;
      storage = capacity;
    }
    if (bound == Bound::kTranspiration) {
      out.evaporation = storage < transpiration ? storage : transpiration;
      transpiration -= out.evaporation;
    } else if (bound == Bound::kInterception) {
      out.evaporation = storage < interceptionPotential ? storage : interceptionPotential;
      transpiration -= out.evaporation < transpiration ? out.evaporation : transpiration;
    }
    storage -= out.evaporation;
    return out;
  }
};
