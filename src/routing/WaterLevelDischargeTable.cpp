/*
 * Solves the flow in a channel for a falling series of discharges and derives from it what the
 * routing needs. FromLine replaces unusable inputs first, so that the later divisions by widths
 * and storage constants have positive divisors. Build then calls FlowDepth for each row,
 * alternating between channel and plain once the bank is overtopped, and gets the sub-channels,
 * delays and state sizes from the travel times. FinishRows comes last, because it works on the
 * finished rows and delays. Build overwrites the storage constants in its argument, so the same
 * ChannelValues must not go through it twice.
 */
#include "routing/WaterLevelDischargeTable.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kVelocityTolerance = 0.005;  // m/s
constexpr int32_t kMaxEvaluations = 50;
constexpr int32_t kMaxFloodPasses = 50;
constexpr double kLevelTolerance = 0.01;  // m
// Positions of a delay line must stay well inside a 32-bit index.
constexpr double kMaxDelayLength = 1 << 30;

// The comparison is false for NaN as well, which therefore takes the fallback.
double OrDefault(double value, double fallback) { return value > 0.0 ? value : fallback; }

}  // namespace

ChannelValues ChannelValues::FromLine(const std::array<double, 10>& line) {
  ChannelValues c;
  c.mainStorageFactor = OrDefault(line[0], 0.01);
  c.floodStorageFactor = OrDefault(line[1], 0.01);
  c.mainWidth = OrDefault(line[2], 0.1);
  c.floodWidth = OrDefault(line[3], 0.1);
  c.mainDepth = OrDefault(line[4], 0.1);
  c.mainRoughness = OrDefault(line[5], 1.0);
  c.floodRoughness = OrDefault(line[6], 1.0);
  // The fallback is already a root, that of a slope of about 0.001.
  c.sqrtSlope = line[7] > 0.0 ? std::sqrt(line[7]) : 0.0316;
  c.channelLength = OrDefault(line[8], 1.0);
  c.catchmentArea = OrDefault(line[9], 0.000001);
  return c;
}

double FlowDepth(double discharge, double width, double& depth, double& radius, double& velocity, double roughness,
                 double sqrtSlope, double tolerance, int32_t maxEvaluations) {
  double next = 0.0;
  for (int32_t evaluation = 1;; ++evaluation) {
    const double area = velocity > 0.0 ? discharge / velocity : 0.0;
    depth = area / width;
    if (2.0 * depth + width > 0.0) {
      radius = area / (2.0 * depth + width);
      // the exponent of the law as the tables were always built, not 2/3
      next = radius > 0.0 ? std::pow(radius, 0.66667) * roughness * sqrtSlope : 0.0;
    } else {
      radius = 0.0;
      next = 0.0;
    }
    const bool done = evaluation >= maxEvaluations || std::fabs(velocity - next) <= tolerance;
    velocity = next;
    if (done) return next;
  }
}

WaterLevelDischargeTable::BuildStatus WaterLevelDischargeTable::Build(ChannelValues& c, const TableBounds& bounds,
                                                                      int32_t T, double minutes,
                                                                      int32_t tracerCount, int32_t* badRow) {
  const int32_t n = static_cast<int32_t>(bounds.intervalCount);
  const size_t rows = static_cast<size_t>(n) + 2;
  for (std::vector<double>* row : {&qSpecific, &qDepth, &Q, &v, &vm, &vf, &t, &rm, &rf, &dm, &df, &floodShare})
    row->assign(rows, 0.0);
  delta.assign(rows, 0);
  qMin = bounds.qMin;
  logStep = std::log(bounds.qMax / bounds.qMin) / bounds.intervalCount;
  lastRow = std::floor(1.0 + bounds.intervalCount);
  stepMinutes = minutes;
  timeSplitting = T;

  // each row starts from the velocity of the next larger discharge
  double mainVelocity = 1.0;
  for (int32_t j = n + 1; j >= 1; --j) {
    // Equal steps in the logarithm: qMin 0.1, qMax 1000 and n = 4 give 1000, 100, 10, 1 and 0.1
    // for rows 5 down to 1.
    const double q = std::exp(std::log(bounds.qMax) - (n + 1 - j) * logStep);
    const double discharge = q / 1000.0 * c.catchmentArea;
    double qm = discharge, qf = 0.0;
    double mainDepth = 0.0, mainRadius = 0.0, floodDepth = 0.0, floodRadius = 0.0, floodVelocity = 0.0;
    FlowDepth(qm, c.mainWidth, mainDepth, mainRadius, mainVelocity, c.mainRoughness, c.sqrtSlope,
              kVelocityTolerance, kMaxEvaluations);
    if (mainDepth > c.mainDepth) {
      // move water between channel and plain until their levels agree
      floodVelocity = mainVelocity;
      for (int32_t pass = 1; pass <= kMaxFloodPasses; ++pass) {
        const double previous = mainDepth;
        // The mean of the two water surfaces, both measured from the channel bed. With bank-full
        // depth 2, channel depth 2.6 and a dry plain it is 2.3, so the channel gives water away.
        // What qm loses qf gains, which keeps their sum at the discharge.
        const double level = (floodDepth + previous + c.mainDepth) / 2.0;
        floodDepth = level - c.mainDepth;
        if (previous <= level) {
          const double moved = std::min(c.mainWidth * (level - previous) * mainVelocity,
                                        (level - previous) * c.floodWidth * floodVelocity);
          qm += moved;
          qf -= moved;
        } else {
          const double moved = std::min(c.mainWidth * (previous - level) * mainVelocity,
                                        (previous - level) * c.floodWidth * floodVelocity);
          qm -= moved;
          qf += moved;
        }
        FlowDepth(qm, c.mainWidth, mainDepth, mainRadius, mainVelocity, c.mainRoughness, c.sqrtSlope,
                  kVelocityTolerance, kMaxEvaluations);
        FlowDepth(qf, c.floodWidth, floodDepth, floodRadius, floodVelocity, c.floodRoughness, c.sqrtSlope,
                  kVelocityTolerance, kMaxEvaluations);
        if (std::fabs(mainDepth - floodDepth - c.mainDepth) <= kLevelTolerance) break;
      }
    }
    const size_t r = static_cast<size_t>(j);
    qSpecific[r] = q;
    // 10 l/s/km2 over 60 minutes is 0.036 mm; RowByLogarithm converts back the other way.
    qDepth[r] = 0.0036 * q * minutes / 60.0;
    Q[r] = discharge;
    vm[r] = mainVelocity;
    vf[r] = floodVelocity;
    rm[r] = mainRadius;
    rf[r] = floodRadius;
    dm[r] = mainDepth;
    df[r] = floodDepth;
    const double total = qm + qf;
    floodShare[r] = qf / total;
    v[r] = qf / total * floodVelocity + qm / total * mainVelocity;
    t[r] = c.channelLength / v[r] / 3600.0;
    // a channel without velocity never delivers its water
    if (!(v[r] > 0.0) || !std::isfinite(t[r])) {
      if (badRow) *badRow = j;
      return BuildStatus::kNoVelocity;
    }
  }

  // the fewest sub-channels that spread the travel times by at most one step
  const double stepHours = minutes / 60.0;
  const double slowest = t[1], fastest = t[static_cast<size_t>(n) + 1];
  int32_t nsub = 1;
  // Row 1 has the smallest discharge and is taken as the slowest. Travel times of 6 h and 1 h with
  // a step of 2 h give nsub = 3, since 1/3 + 2 is no longer below 6/3. The length test comes first
  // to bound the counting loop.
  if (slowest > fastest + stepHours) {
    if ((slowest - fastest) / stepHours > kMaxDelayLength) {
      if (badRow) *badRow = 1;
      return BuildStatus::kTooLong;
    }
    nsub = 2;
    while (fastest / nsub + stepHours < slowest / nsub) ++nsub;
  }
  subChannels = nsub;
  const size_t slots = static_cast<size_t>(nsub) + 2;
  // The sizes must match the index formulas of StorageMemory and TranslationBalance.
  storageMemory.assign(slots * static_cast<size_t>(T + 2), 0.0);
  previousFloodShare.assign(slots, 0.0);
  lastPosition.assign(slots, 0);
  translationBalance.assign(static_cast<size_t>(tracerCount + 1) * slots, 0.0);

  c.mainStorageFactor = std::exp(-1.0 / c.mainStorageFactor);
  c.floodStorageFactor = std::exp(-1.0 / c.floodStorageFactor);

  maxDelta = 0;
  for (int32_t j = 1; j <= n + 1; ++j) {
    // Travel time through one sub-channel in sub-intervals, with the fraction cut off: t = 6 h,
    // nsub = 3, T = 4 and 120 minutes give 4. The negated test also catches NaN.
    const double d = T * (t[static_cast<size_t>(j)] / nsub) / minutes * 60.0;
    if (!(d < kMaxDelayLength)) {
      if (badRow) *badRow = j;
      return BuildStatus::kTooLong;
    }
    delta[static_cast<size_t>(j)] = static_cast<int32_t>(d);
    maxDelta = std::max(maxDelta, delta[static_cast<size_t>(j)]);
  }
  const double length = (static_cast<double>(maxDelta) + T) * nsub;
  if (!(length < kMaxDelayLength)) {
    if (badRow) *badRow = 1;
    return BuildStatus::kTooLong;
  }
  delayLength = static_cast<int32_t>(length);
  FinishRows();
  return BuildStatus::kOk;
}

void WaterLevelDischargeTable::FinishRows() {
  // the formula is non-decreasing in the depth: bisect its steps over the
  // ordered bit patterns of the non-negative doubles
  // rows above the one of an infinite depth are never reached (no table spread)
  const double infinite = std::numeric_limits<double>::infinity();
  // Without a spread between qMin and qMax this is 1, rowStart stays empty and RowFor returns 1
  // for every depth.
  const int32_t rows = RowByLogarithm(infinite);
  rowStart.assign(static_cast<size_t>(std::max(rows - 1, 0)), 0.0);
  for (int32_t r = 2; r <= rows; ++r) {
    double& start = rowStart[static_cast<size_t>(r - 2)];
    // Depth 0 is evaluated as 1e-7, which lies above row 1 when qMin is small enough.
    if (RowByLogarithm(0.0) >= r) {
      start = 0.0;
      continue;
    }
    uint64_t below = std::bit_cast<uint64_t>(0.0);
    uint64_t reached = std::bit_cast<uint64_t>(infinite);
    // Throughout, below has a row under r and reached has row r or higher. The loop ends on
    // neighbouring doubles, so start is the exact first depth and RowFor agrees with the formula.
    while (reached - below > 1) {
      const uint64_t middle = below + (reached - below) / 2;
      if (RowByLogarithm(std::bit_cast<double>(middle)) >= r)
        reached = middle;
      else
        below = middle;
    }
    start = std::bit_cast<double>(reached);
  }
  floods = std::any_of(floodShare.begin(), floodShare.end(), [](double share) { return share != 0.0; });
  // Delays are not negative, so -1 can mark rows that differ; row 0 is unused and left out.
  constantDelta = delta.size() > 1 ? delta[1] : 0;
  for (size_t j = 1; j < delta.size(); ++j)
    if (delta[j] != constantDelta) constantDelta = -1;
}
