#pragma once
// The water level-discharge table of one routing channel: a rectangular main
// channel with a rectangular flood plain beside it, solved by the
// Manning-Strickler law for a logarithmic series of specific discharges;
// from it the travel times, the number of sub-channels and the translation
// delay per table row, and the state of the sub-channels that the routing
// kernel keeps from step to step.
//
// Thread contract: Build writes the object; RowFor and the row arrays are
// const and allocation-free, safe to read from any number of threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// The ten values of a channel line after their defaults were applied.
struct ChannelValues {
  double mainStorageFactor = 0.01;   // kh [h] as read; exp(-1/kh) once the table is built
  double floodStorageFactor = 0.01;  // kv [h] as read; exp(-1/kv) once the table is built
  double mainWidth = 0.1;            // bm [m]
  double floodWidth = 0.1;           // bf [m]
  double mainDepth = 0.1;            // dmax [m], bank-full depth
  double mainRoughness = 1.0;        // Mm [m^(1/3)/s], larger is smoother
  double floodRoughness = 1.0;       // Mf [m^(1/3)/s]
  double sqrtSlope = 0.0316;         // root of the slope I [1/1]
  double channelLength = 1.0;        // L [m]
  double catchmentArea = 0.000001;   // A [km2]

  // The values of a line in its order kh kv bm bf dmax Mm Mf I L A; a value
  // not above 0 takes its default, the slope is kept as its root.
  static ChannelValues FromLine(const std::array<double, 10>& line);
};

// Specific-discharge range of the tables [l/s/km2] and the number n of
// discharge intervals (a whole number of at least 1).
struct TableBounds {
  double qMin = 0.0;
  double qMax = 0.0;
  double intervalCount = 0.0;
};

// Fixed-point Manning-Strickler iteration for a rectangular section of width
// b carrying Q, starting from the velocity in v: at most maxEvaluations
// evaluations, stopping when the velocity changes by no more than tolerance.
// Writes depth, hydraulic radius and the last velocity (also returned) to v.
double FlowDepth(double discharge, double width, double& depth, double& radius, double& velocity,
                 double roughness, double sqrtSlope, double tolerance, int32_t maxEvaluations);

class WaterLevelDischargeTable {
 public:
  enum class BuildStatus { kOk, kNoVelocity, kTooLong };

  // Fills rows 1..n+1 and the sub-channel state for a step of stepMinutes
  // split into T sub-intervals; turns the storage constants of values into
  // their factors. kNoVelocity when a row's velocity is not above 0,
  // kTooLong when the delay line would not fit an index (row in *badRow).
  BuildStatus Build(ChannelValues& values, const TableBounds& bounds, int32_t timeSplitting, double stepMinutes,
                    int32_t tracerCount, int32_t* badRow = nullptr);

  // Table row of a discharge given in mm per step: 1 at or below qMin,
  // n + 1 above qMax; row = ceil(ln(max(1e-7, q)/qMin)/D) of its specific
  // discharge q. RowByLogarithm evaluates the formula; RowFor finds the same
  // row among the precomputed first depths of the rows (no logarithm).
  int32_t RowByLogarithm(double depthPerStep) const {
    double row = 1.0;
    if (logStep > 0.0) {
      const double specific = depthPerStep * 16666.668 / stepMinutes;
      row = std::ceil(std::log(std::max(1e-7, specific) / qMin) / logStep);
      if (!(row >= 1.0)) row = 1.0;
    }
    return static_cast<int32_t>(std::min(row, lastRow));
  }
  int32_t RowFor(double depthPerStep) const {
    // every depth not above 0 (and NaN) has the row of 0
    const double x = depthPerStep > 0.0 ? depthPerStep : 0.0;
    return 1 + static_cast<int32_t>(std::upper_bound(rowStart.begin(), rowStart.end(), x) - rowStart.begin());
  }
  // After the rows are filled: the first depths of the rows, and what the
  // routing may skip (tables without flood plain or with one delay).
  void FinishRows();

  int32_t RowCount() const { return static_cast<int32_t>(lastRow); }
  int32_t SubChannelCount() const { return static_cast<int32_t>(subChannels); }
  // Longest delay of any row: with T the length of one sub-channel's line.
  int32_t MaxDelta() const { return maxDelta; }

  // Sub-channel state, per sub-channel s = 1..nsub.
  double& StorageMemory(int32_t s, int32_t j) { return storageMemory[static_cast<size_t>(s * (timeSplitting + 2) + j)]; }
  double StorageMemory(int32_t s, int32_t j) const {
    return storageMemory[static_cast<size_t>(s * (timeSplitting + 2) + j)];
  }
  double& TranslationBalance(int32_t k, int32_t s) {
    return translationBalance[static_cast<size_t>(k * (SubChannelCount() + 2) + s)];
  }

  // rows 0..n+1, row 0 unused
  std::vector<double> qSpecific;  // [l/s/km2]
  std::vector<double> qDepth;     // [mm per step]
  std::vector<double> Q;          // [m3/s]
  std::vector<double> v;          // mean velocity [m/s]
  std::vector<double> vm;         // main channel [m/s]
  std::vector<double> vf;         // flood plain [m/s], 0 without flooding
  std::vector<double> t;          // travel time through the channel [h]
  double subChannels = 1.0;       // nsub
  std::vector<double> rm, rf;     // hydraulic radii [m]
  std::vector<double> dm, df;     // depths [m]
  int32_t delayLength = 0;        // (largest delta + T) * nsub
  std::vector<int32_t> delta;     // delay of one sub-channel [sub-intervals]
  std::vector<double> floodShare;  // Qf / (Qm + Qf)
  // state of the sub-channels 0..nsub+1 (0 and nsub+1 unused)
  std::vector<int32_t> lastPosition;
  std::vector<double> translationBalance;  // tracers 0..nT x sub-channels
  std::vector<double> previousFloodShare;
  std::vector<double> storageMemory;  // sub-channels x sub-intervals 0..T+1

  // what the row look-up needs
  std::vector<double> rowStart;  // rows 2..n+1: the smallest depth of that row or above
  bool floods = false;           // any row with a flood-plain share
  int32_t constantDelta = -1;    // the delay of every row when all are equal, else -1
  double qMin = 0.0;
  double logStep = 0.0;  // D = ln(qMax/qMin)/n
  double lastRow = 1.0;  // n + 1
  double stepMinutes = 0.0;
  int32_t timeSplitting = 1;
  int32_t maxDelta = 0;
};
