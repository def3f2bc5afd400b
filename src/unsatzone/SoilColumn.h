#pragma once
// The water of one soil column for one water sub-step: hydraulic heads,
// Darcy fluxes between the layers with interflow and drainage, the limiter
// against overfilled layers and reversed gradients, the redistribution of
// what a layer cannot hold or give, the relaxed update, the exchange with the river of the cell, macropores, Green-Ampt
// infiltration, root water uptake and groundwater recharge.
//
// Conventions: layers 1 (top) .. N of soil, snow layers 1-S .. 0 above them;
// z[k] the elevation of the lower boundary of layer k (z[0] the surface);
// fluxes in m/s across the lower boundary of a layer, positive upward; water
// contents in m3/m3. A routine works on the layers below the top index
// `top` of the cell (0 without snow).
//
// Thread contract: every method is const and allocation-free; it reads the
// settings, the soil tables and the cell record and writes only the
// ColumnWork and the ColumnCell it is handed. Nothing logs or throws.
#include <cstdint>

#include "core/RiverExchangeRecord.h"
#include "tables/SoilTableEntry.h"
#include "unsatzone/ColumnWork.h"

// Constants of a run, the same for every cell.
struct SoilColumnSettings {
  int32_t soilLayers = 0;           // N
  int32_t snowLayers = 0;           // S (0 without the layered snow model)
  double cellSize = 0.0;            // m
  double nodata = -9999.0;
  double clayKsat = 0.0;            // saturated conductivity of the clay layer (m/s)
  double permafrostKsat = 1e-9;     // reduced saturated conductivity of permafrost (m/s)
  double iceEffectSoil = 0.0;       // dSEeffectivenessSoil
  double iceEffectSnow = 0.0;       // dSEeffectiveness
  double snowDrainageDensity = 0.0; // dDrainageDensitiySnow
  bool groundwaterModel = false;    // the groundwater model is on
  int32_t surfaceWaterInteraction = 0;
  int32_t lakeMode = 0;             // flow control of the lake model (0 off)
  bool externalTable = false;       // an external groundwater table is in use
};

// What a routine needs to know of the cell, and the cell sums it writes.
struct ColumnCell {
  int32_t row = 0;
  int32_t column = 0;
  const SoilTableEntry* soil = nullptr;   // the cell's soil type
  const SoilTableEntry* snow = nullptr;   // the snow type (layered snow model on)
  const double* macroCapacity = nullptr;  // of the soil type, layers 1..macroLayers
  int32_t macroLayers = 0;
  int32_t top = 0;                       // index above the first layer handled
  int32_t groundwaterLayer = 1;          // g
  double groundwaterDistance = 0.0;      // table relative to the surface, negative below (m)
  // lateral outflow
  double drainageDensity = 0.0;  // dr of the cell's sub-basin
  double slope = 0.0;            // tangens_beta
  int32_t drainageLevel = 0;     // layer of the drains, 0 without drains
  double drainSpacing = 0.0;     // A (m)
  int32_t clayLayer = -9999;
  double thawDepth = -9999.0;    // permafrost thaw depth (m), at or below nodata when none
  // river of the cell (read when the groundwater model is on)
  double riverDepth = 0.0;
  double riverWidth = 0.0;
  double kolmation = 0.0;
  double riverLink = 0.0;
  const RiverExchangeRecord* river = nullptr;  // record of the linked reach, null when none
  double riverQuota = 0.0;  // the cell's share of the reach's discharge (m3/s)
  double lakeCode = -9999.0;
  double pondStorage = 0.0;
  // written
  double inputLimit = 0.0;    // surface input the column can take (m/s), set by BuildConductivity
  double drainageFlux = 0.0;  // Qdr (m/s)
  double riverInfiltration = 0.0;  // Rsum (m/s)
  double riverExfiltration = 0.0;  // Xsum (m/s)
  double riverConc[RiverExchangeRecord::kValues] = {};  // tracer values of infiltrating river water
};

// Inputs of Green-Ampt infiltration that do not come from the column.
struct GreenAmptCell {
  bool clayGrid = false;      // the clay_depth grid exists
  int32_t clayLayer = -9999;
  double groundwaterDistance = 0.0;
  double saturationMarker = 0.0;  // the cell's marker, set and cleared here
  double wettingDepth = 0.0;      // written (m)
};

class SoilColumn {
 public:
  explicit SoilColumn(const SoilColumnSettings& settings) : s_(settings) {}
  const SoilColumnSettings& Settings() const { return s_; }

  // ------------------------------------------------------------- heads
  // The lowest layer reached from max(L, g + offset) downward while the next
  // layer takes river water or gives exfiltration.
  int32_t ActiveRangeEnd(const ColumnWork& w, int32_t L, int32_t g, int32_t offset) const;
  // Liquid-water factor of layer k (1 without ice).
  double IceFactor(const ColumnWork& w, int32_t k) const {
    if (!w.heat) return 1.0;
    return 1.0 - (1.0 - w.f[k]) * (k >= 1 ? s_.iceEffectSoil : s_.iceEffectSnow);
  }
  // Suction (m) and relative conductivity of layer k from its table (the
  // snow type's for snow layers).
  double Suction(const ColumnCell& c, int32_t k, double theta) const {
    if (k >= 1) return c.soil->GetSuctionFromWaterContent(k, theta);
    return c.snow->GetSuctionFromWaterContent(s_.snowLayers + k, theta);
  }
  double RelativeConductivity(const ColumnCell& c, int32_t k, double theta, double cap) const {
    if (k >= 1) return c.soil->GetRelativeConductivity(k, theta, cap);
    return c.snow->GetRelativeConductivity(s_.snowLayers + k, theta, cap);
  }
  // The same on the rows PrepareIteration gave layer k in w, starting from
  // the table interval `hint` (updated).
  static double Suction(const ColumnWork& w, int32_t k, double theta, int32_t& hint) {
    const ColumnWork::TableRows& r = w.tableRows[k];
    return SoilTableEntry::SuctionInRows(r.suctionTheta, r.suction, r.suctionRows, theta, hint);
  }
  // The same, starting from the layer's last table interval in w.
  static double Suction(ColumnWork& w, int32_t k, double theta) { return Suction(w, k, theta, w.suctionHint[k]); }
  static double RelativeConductivity(ColumnWork& w, int32_t k, double theta, double cap) {
    const ColumnWork::TableRows& r = w.tableRows[k];
    return SoilTableEntry::RelativeConductivityInRows(r.conductivityTheta, r.conductivity, r.conductivityRows,
                                                      r.suctionRows, theta < cap ? theta : cap,
                                                      w.conductivityHint[k]);
  }

  // Once per water sub-step, after the column and the cell's top and
  // groundwater layer are set and before its iteration: the per-layer
  // values the iteration's routines read (ice factors, layer middles and
  // thicknesses from z, the rows of its tables), and it forgets the
  // look-ups it kept from before. ComputeHeads, ComputeFluxes and LimitToSaturation work
  // on what it made.
  void PrepareIteration(ColumnWork& w, const ColumnCell& c) const;
  // Heads of the layers top+1 .. min(s+2, N) and below N; psi0 on iteration 0.
  void ComputeHeads(ColumnWork& w, const ColumnCell& c, int32_t iteration, int32_t L) const;

  // ------------------------------------------------------------ fluxes
  // Ks of the column (soil and snow types, permafrost below the thaw depth)
  // and the surface input the column can take; once per cell and sub-step.
  void BuildConductivity(ColumnWork& w, ColumnCell& c) const;
  // Fluxes q, interflow I and the drainage flux of one iteration; B the
  // surface input (m/s, positive downward), dt the water sub-step (s).
  void ComputeFluxes(ColumnWork& w, ColumnCell& c, int32_t L, double B, double dt) const;
  double LayerFlux(double K, double Hupper, double Hlower, double Dupper, double Dlower) const {
    return K * (Hupper - Hlower) / (-(Dupper + Dlower) / 2.0);
  }
  // The flux q[k] limited to what keeps layer k unsaturated and the head
  // gradient unreversed (may scale I[k]).
  double LimitToSaturation(ColumnWork& w, const ColumnCell& c, int32_t k, double dt) const;
  // Where the heads hk and hk1 at flux qk reverse the gradient: qk and I[k]
  // scaled together (by bisection) until the heads agree; returns the flux.
  double ScaleUntilHeadsAgree(ColumnWork& w, int32_t k, double dt, double qk, double hk,
                              double hk1) const;

  // ----------------------------------------------------- update (excess)
  void RedistributeExcess(ColumnWork& w, ColumnCell& c, int32_t passes, int32_t L, double dt) const;
  // New water contents and relaxed iterate; returns the largest change.
  double UpdateWaterContent(ColumnWork& w, const ColumnCell& c, int32_t iteration, int32_t L, double dt) const;

  // -------------------------------------------------- exchange with outside
  // Exfiltration X into and infiltration R from the cell's river.
  void ExchangeSurfaceWater(ColumnWork& w, ColumnCell& c, double dt) const;
  // Moves part of the surface input B (m/s, reduced) into the macropores of
  // the deepest reachable layers; x = 1000 dt. Returns the water moved (mm).
  double MacroporeInfiltration(ColumnWork& w, const ColumnCell& c, double& B, double x) const;
  // Green-Ampt infiltration of an input (mm, replaced by the infiltration);
  // returns the infiltration excess (mm). Not used by the cell solver.
  double GreenAmptInfiltration(const ColumnWork& w, const ColumnCell& c, GreenAmptCell& g, double x,
                                       double& input) const;

  // ------------------------------------------------------ roots, recharge
  struct RootInput {
    double rootDist = 0.0;      // RootDist
    double hReduDry = 0.0;      // HReduDry (m)
    double tReduWet = 0.0;      // TReduWet
    double limitReduWet = 0.0;  // LimitReduWet
    double evaporation = 0.0;   // extra evaporation demand (m/s)
    double cover = 0.0;         // vegetation cover 0..1
    double transpiration = 0.0; // potential transpiration (m/s)
  };
  // Fills U (transpiration per layer), E (evaporation per layer), the root
  // weights and shares; adds U to Usum[k] and E to Usum[0]. rootDepth is
  // raised to the first layer's thickness. Returns the number of rooted layers.
  int32_t DistributeRootUptake(ColumnWork& w, const ColumnCell& c, const RootInput& in, double& rootDepth,
                               double dt) const;
  struct RechargeInput {
    int32_t gOld = 1, gNew = 1;
    double egwOld = 0.0, egwNew = 0.0;  // table elevations before and after (m)
    double baseflow = 0.0;              // the cell's baseflow value (m/s)
  };
  // Groundwater recharge of the sub-step (mm; negative: capillary rise).
  double ComputeRecharge(const ColumnWork& w, const ColumnCell& c, const RechargeInput& in, double dt,
                         double x) const;

 private:
  // What the limiter of one boundary leaves for the next boundary down, in
  // one pass from the top: the content it gave the layer below it and the
  // flux it gave that for. Where the boundary kept that flux, the layer's
  // content is the same sum again.
  struct BoundaryAbove {
    int32_t k = INT32_MIN;
    double flux = 0.0;
    double content = 0.0;
  };
  // inlined into the flux loop: a call a boundary and iteration cost more than its fast path
  [[gnu::always_inline]] double LimitToSaturation(ColumnWork& w, const ColumnCell& c, int32_t k, double dt,
                                                  BoundaryAbove& above) const;

  SoilColumnSettings s_;
};
