#pragma once
// The work arrays of one soil column (snow layers above the soil layers),
// made once per thread and reused for every cell of a run.
//
// Every array is valid at the layer indices -S-1 .. N+1: snow layers are
// 1-S (top) .. 0, soil layers 1 .. N (Part of the column conventions), and
// one spare element at each end lets k-1 and k+1 stay inside at the ends.
#include <cstddef>
#include <cstdint>
#include <vector>

class SoilTableEntry;

class ColumnWork {
 public:
  ColumnWork() = default;
  ColumnWork(int32_t snowLayers, int32_t soilLayers, int32_t tracers = 0) { Resize(snowLayers, soilLayers, tracers); }
  ColumnWork(const ColumnWork&) = delete;
  ColumnWork& operator=(const ColumnWork&) = delete;
  ColumnWork(ColumnWork&&) = default;
  ColumnWork& operator=(ColumnWork&&) = default;

  // Makes all arrays for S snow and N soil layers and `tracers` tracers, zero.
  void Resize(int32_t snowLayers, int32_t soilLayers, int32_t tracers = 0);
  // Zero over the whole index range.
  void Clear(double* array) const;

  int32_t SnowLayers() const { return snow_; }
  int32_t SoilLayers() const { return soil_; }
  int32_t Tracers() const { return tracers_; }
  int32_t Length() const { return length_; }

  // ------------------------------------------------------- water (m3/m3, m, m/s)
  double* thetaN = nullptr;     // current water content (result of every iteration)
  double* theta0 = nullptr;     // at the start of the water sub-step
  double* thetaStar = nullptr;  // relaxed iterate
  double* thetaR = nullptr;     // written by RedistributeExcess
  double* thetaS = nullptr;     // saturated water content
  double* thetaMin = nullptr;   // lower bound of the water content
  double* fieldCap = nullptr;   // water content at 3.45 m suction
  double* D = nullptr;          // layer thickness
  double* z = nullptr;          // elevation of the lower boundary; z[0] the surface
  double* psi0 = nullptr;       // suction at the start of the sub-step
  double* H = nullptr;          // hydraulic head
  double* q = nullptr;          // flux across the lower boundary, positive upward
  double* qHeat = nullptr;      // the fluxes that carry heat in the heat sub-steps (last water sub-step's)
  double* I = nullptr;          // interflow out of the layer
  double* R = nullptr;          // river infiltration into the layer
  double* X = nullptr;          // exfiltration out of the layer
  double* Gin = nullptr;        // water added from below (negative baseflow); Gin[0] leaves at the surface
  double* Gout = nullptr;       // water taken by the baseflow
  double* U = nullptr;          // root uptake of the current land-use layer
  double* E = nullptr;          // soil evaporation of the current land-use layer
  double* Usum = nullptr;       // uptake of all land-use layers; Usum[0] soil evaporation
  double* asked = nullptr;      // uptake asked of a layer below the groundwater layer, to be taken elsewhere
  double* M = nullptr;          // macropore infiltration
  double* Ks = nullptr;         // saturated conductivity of the column
  double* rootShare = nullptr;  // share of the layer in the root zone
  double* rootWeight = nullptr; // root weights
  double* macroCap = nullptr;   // macropore capacity
  // per layer the table interval of its last suction and conductivity
  // look-up: where the next one starts (speed only, results do not depend on it)
  int32_t* suctionHint = nullptr;
  int32_t* conductivityHint = nullptr;
  // the same for the suctions at the ends of the span the flux limiter's
  // search looks ahead over: layer k as the upper layer of its boundary at
  // the span's wet [0] and dry [1] end, as the lower one at [2] and [3]
  int32_t* spanHint[4] = {};
  // per layer the rows of its retention and conductivity tables (of its soil
  // or snow type), made by SoilColumn::PrepareIteration for its iteration
  struct TableRows {
    const double* suctionTheta = nullptr;
    const double* suction = nullptr;
    const double* conductivityTheta = nullptr;
    const double* conductivity = nullptr;
    int32_t suctionRows = 0;
    int32_t conductivityRows = 0;
  };
  TableRows* tableRows = nullptr;
  // what tableRows were made for: the types, the places of their tables and
  // the first layer made
  struct RowsOf {
    const SoilTableEntry* soil = nullptr;
    const SoilTableEntry* snow = nullptr;
    const double* soilRows = nullptr;
    const double* snowRows = nullptr;
    int32_t from = INT32_MAX;
  };
  RowsOf tableRowsOf;

  // ------------------------------------- the iteration of one water sub-step
  // Made by SoilColumn::PrepareIteration from the column of the sub-step:
  // they hold while its iteration runs.
  double* fac = nullptr;   // liquid-water factor (1 without ice)
  double* zMid = nullptr;  // elevation of the middle of the layer
  double* dz = nullptr;    // z[k-1] - z[k]
  // A look-up's result kept with the bits of the water content it was made
  // for: a layer whose iterate no longer moves is not looked up again.
  struct Kept {
    uint64_t content;
    double value;
  };
  Kept* headSuction = nullptr;       // suction of fac x thetaStar
  Kept* meanConductivity = nullptr;  // relative conductivity at (theta0 + thetaStar) / 2
  Kept* starConductivity = nullptr;  // relative conductivity at thetaStar
  // Forgets every kept look-up (a new sub-step or column).
  void ForgetKept();

  // ----------------------------------------------------------------- heat
  double* f = nullptr;       // unfrozen share of the water
  double* dfdT = nullptr;    // its temperature derivative, then the latent term
  double* T = nullptr;       // temperature (degrees C)
  double* Tn = nullptr;      // temperature after the heat sub-step
  double* T0 = nullptr;      // temperature at the start of the water sub-step
  double* lambda = nullptr;  // thermal conductivity
  double* Ch = nullptr;      // volumetric heat capacity
  double* Qh = nullptr;      // conductive heat flux across the lower boundary
  double* dT = nullptr;      // temperature change of a heat sub-step
  double* diag = nullptr;    // tridiagonal system of the implicit heat step, after the elimination
  double* upper = nullptr;
  double* rhs = nullptr;
  double* factor = nullptr;     // elimination factor of each row
  double* macroGain = nullptr;  // heat of the macropore water per degree (method 12 and above)
  double* propertyT = nullptr;  // temperature at which f, lambda and Ch were last made

  // --------------------------------------------------------------- tracers
  // Per tracer j (1..tracers): value per layer (index 0 the surface water),
  // its copy at the start of the step, and the limited flows.
  std::vector<double*> tracer;
  std::vector<double*> tracerStart;
  double* limit = nullptr;  // stock limitation factor per layer
  double* fI = nullptr;
  double* fB = nullptr;
  double* fX = nullptr;
  double* fq = nullptr;

  // -------------------------------------------------------------- scalars
  bool heat = false;                // f holds unfrozen shares (else no ice)
  double psim = 0.0;                // mean suction last found by ComputeHeads
  int64_t relaxationCount = 0;      // written by UpdateWaterContent
  int64_t clampCount = 0;           // water contents UpdateWaterContent had to clamp to 0..1
  int32_t bisections = 0;           // head reversals resolved by LimitToSaturation
  // Layers top+1 .. settledTo whose thetaR RedistributeExcess left as the
  // content of the fluxes it settled on (its last pass changed nothing): the
  // next UpdateWaterContent takes them as they are. Below top+1: none.
  int32_t settledTo = INT32_MIN;
  // the implicit heat system's coupling to the surface and the lower boundary
  double surfaceGain = 0.0;
  double bottomGain = 0.0;
  // the suction LimitToSaturation last found for the lower layer of its
  // boundary: table, layer, water content and result
  const SoilTableEntry* lowerSuctionTable = nullptr;
  int32_t lowerSuctionLayer = 0;
  double lowerSuctionContent = 0.0;
  double lowerSuction = 0.0;

 private:
  double* Array(size_t index);
  int32_t snow_ = 0;
  int32_t soil_ = 0;
  int32_t tracers_ = 0;
  int32_t length_ = 0;
  std::vector<double> storage_;
  std::vector<int32_t> hints_;
  std::vector<Kept> kept_;
  std::vector<TableRows> tableRows_;
};
