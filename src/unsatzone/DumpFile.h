#pragma once
// The state of one cell's column at the start of a water sub-step, kept in
// dump mode so that a sub-step whose result leaves the valid range can be
// written to a dump file (binary, and a readable twin with heat transfer or
// layered snow) and replayed.
#include <cstdint>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "files/DatedFamily.h"

class ColumnWork;

struct DumpRecord {
  int32_t subbasin = 0;
  double psim = 0.0;
  double input = 0.0;
  double baseflow = 0.0;
  std::vector<double> transpiration;  // land-use layers 0..m
  // R, X, psi0, theta0, thetaStar, H, z, q, I, thetaS, D, thetaR, thetaMin, thetaN (indices -S..N)
  std::vector<std::vector<double>> column;
  // f, T, lambda, latent term, Ch, Q, Tn (heat transfer)
  std::vector<std::vector<double>> heat;
  double dth = 0.0;
  // SnowWaterEquivalentSolid, -Liquid, SnowDensity, SnowLayerThickness (levels 0..S)
  std::vector<std::vector<double>> snowStacks;
  double snowValues[4] = {};  // upperIndexSnow, snowstorage_solid, snowstorage_liquid, snow_storage_total
  int32_t soil = 0;
  StepDate date;
  double nw = 0.0;
  double dtw = 0.0;
  int32_t top = 0;
  double nh = 0.0;
  int32_t r = 0;
  double Tair = 0.0;
  double Tsurf = 0.0;

  // Sizes the arrays for S snow and N soil layers and m land-use layers.
  void Resize(int32_t snowLayers, int32_t soilLayers, int32_t landuseLayers, bool heatTransfer, bool layeredSnow);
  // Copies the column arrays of the work arrays (and the heat arrays).
  void CopyColumn(const ColumnWork& w, bool heatTransfer);
};

// What a test of the state found: the first offending layer of each test
// (below kNone: no hit), in the order of the file name.
struct DumpFindings {
  static constexpr int32_t kNone = -1000000;
  int32_t heat = kNone;
  int32_t theta = kNone;
  bool dgw = false;
  int32_t thetaSnow = kNone;
  bool Any() const { return heat != kNone || theta != kNone || dgw || thetaSnow != kNone; }
};

class DumpFile {
 public:
  static constexpr const char* kUse = "a dump file of the soil model";
  // The names the dump files of the instance take in the working folder: the
  // binary files or their readable twins.
  static DatedFamily Family(int32_t instance, bool readable);
  // "MPI_<instance>_<findings>dump_row_<r>_col_<c>_substep_<j>_<YYYYMMDDHH>.dmp" (".dmp_asc": the readable twin)
  static std::string Name(int32_t instance, const DumpFindings& findings, int32_t row, int32_t column,
                          int32_t substep, const StepDate& date, bool readable = false);
  // Writes the binary file; landuse holds the land-use values of layers 1..m.
  static void WriteBinary(const std::string& name, const DumpRecord& start, const std::vector<double>& landuse,
                          bool heatTransfer, bool layeredSnow);
  // Writes the readable twin of the current and the copied values.
  static void WriteReadable(const std::string& name, const DumpRecord& current, const DumpRecord& start,
                            bool heatTransfer, bool layeredSnow);
};
