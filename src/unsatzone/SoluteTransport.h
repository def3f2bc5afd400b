#pragma once
// Substances moved with the water of one soil column: down and up with the
// layer fluxes, out with interflow, baseflow and exfiltration, in with river
// water and groundwater, the saturated zone mixed (with the aquifer below
// when the groundwater model is on), and radioactive decay.
//
// Tracers without the evaporating flag are carried as amounts per unit area
// (1000 theta D concentration), the others as concentrations. Index 0 of a
// tracer's values is the water on the soil surface.
//
// Thread contract: const and allocation-free; writes only the column's
// arrays and the cell record it is handed.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/RiverExchangeRecord.h"
#include "unsatzone/ColumnWork.h"

struct SoluteTracer {
  bool concentration = false;  // the evaporating flag: carried as a concentration
  bool radioactive = false;
  double maxConc = 0.0;        // max_conc: caps every solute flux of an amount tracer
  double decay = 1.0;          // factor per soil sub-step
};

// The cell's values per tracer j (1..T) and the flows of the water sub-step.
struct SoluteCell {
  static constexpr int32_t kTracers = RiverExchangeRecord::kValues;
  int32_t groundwaterLayer = 1;    // gNew
  double directFlow = 0.0;         // Qd, the surface water that does not infiltrate (m/s)
  double interflowSum = 0.0;       // m/s
  double exfiltrationSum = 0.0;    // Xsum (m/s)
  double baseflow = 0.0;           // the cell's "baseflow" value
  double aquiferThickness = 0.0;   // aquifer_thickness_1 (groundwater model on)
  std::array<double, kTracers> riverConc{};          // of infiltrating river water
  std::array<double, kTracers> groundwaterConc{};    // read and written (groundwater model on)
  std::array<double, kTracers> interflowSolute{};    // added to (the "_CONC_QI_" value)
  std::array<double, kTracers> baseflowSolute{};     // written
  std::array<double, kTracers> exfiltrationSolute{};  // written
};

class SoluteTransport {
 public:
  static constexpr double kDryLayer = 0.001;      // a layer this dry gives no solute with its own water
  static constexpr double kUnlimited = 0.99999;   // a stock factor above this counts as unlimited

  // tracers[1..T]
  SoluteTransport(std::vector<SoluteTracer> tracers, int32_t soilLayers, bool groundwaterModel);
  // Decay factor of a sub-step of stepDays for a half-life of halfTimeDays.
  static double DecayFactor(double halfTimeDays, double stepDays);
  int32_t Tracers() const { return static_cast<int32_t>(tracers_.size()) - 1; }
  const SoluteTracer& Tracer(int32_t j) const { return tracers_[static_cast<size_t>(j)]; }

  // One water sub-step of dt seconds after the water fluxes are final; the
  // values of tracer j are w.tracer[j][0..N], their start copy w.tracerStart[j].
  // share: the part of the soil sub-step (whose decay factor a tracer holds)
  // that the water sub-step covers.
  void TransportSolutes(ColumnWork& w, SoluteCell& cell, double dt, double share = 1.0) const;
  // A tracer's decay over that part of a soil sub-step.
  static double Decay(const SoluteTracer& tracer, double share) {
    return share == 1.0 ? tracer.decay : std::pow(tracer.decay, share);
  }

 private:
  // Tracer j in the column and the cell for one sub-step: its values and
  // their start copy, the groundwater's and the river's concentration and
  // the solute of the outflows (baseflow and exfiltration start at 0).
  struct TracerStep {
    double* V;
    const double* V0;
    double gw;
    double river;
    double& interflow;
    double& baseflow;
    double& exfiltration;
  };
  TracerStep StartTracer(ColumnWork& w, SoluteCell& cell, int32_t j) const;
  // The layers transported: to below the groundwater layer and the layers
  // that take or give water there.
  int32_t TransportedLayers(const ColumnWork& w, const SoluteCell& cell) const;
  // Stock limitation of layers 1..s: a layer gives at most the water it held.
  void LimitStocks(ColumnWork& w, int32_t s, double dt) const;
  // Tracer j through layers 1..s, as amounts or as concentrations; returns
  // what the last of them let through its bottom.
  double MoveAmounts(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double dt) const;
  double MoveConcentrations(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double dt) const;
  // What passed below layer s, then the saturated zone of tracer j mixed
  // (with the aquifer below the column).
  void MixSaturatedZone(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double passed) const;

  std::vector<SoluteTracer> tracers_;
  int32_t n_;
  bool groundwater_;
};
