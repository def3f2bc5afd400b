/*
 * Turns a lake's cell elevations into paired levels and volumes and interpolates between them in
 * either direction. Build takes its levels from TableLevels and sums the water over the cells at
 * each one; the look-ups and Write only read the result, so Build comes first. Both vectors run
 * from high to low, as the binary search requires.
 */
#include "routing/LevelVolumeTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "base/FormatText.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"

std::vector<double> LevelVolumeTable::TableLevels(double top, double bottom) {
  const double depth = top - bottom;
  int64_t fine = 400, medium = 0, coarse = 0;
  if (depth < 4.0) {
    // At least one level besides the bottom, even for a lake without depth. Truncation widens the
    // last band: a depth of 0.055 m gives 5 levels down to 0.04 m, then the bottom.
    fine = std::max<int64_t>(1, static_cast<int64_t>(depth / 0.01));
  } else if (depth < 14.0) {
    medium = static_cast<int64_t>((depth - 4.0) / 0.02);
  } else {
    medium = 500;
    coarse = static_cast<int64_t>(std::ceil((depth - 14.0) / 0.05));
  }
  std::vector<double> levels;
  levels.reserve(static_cast<size_t>(fine + medium + coarse + 1));
  for (int64_t i = 0; i < fine; ++i) levels.push_back(top - 0.01 * static_cast<double>(i));
  for (int64_t i = 0; i < medium; ++i) levels.push_back(top - 4.0 - 0.02 * static_cast<double>(i));
  for (int64_t i = 0; i < coarse; ++i) levels.push_back(top - 14.0 - 0.05 * static_cast<double>(i));
  levels.push_back(bottom);
  return levels;
}

void LevelVolumeTable::Build(const std::vector<double>& elevations, double top, double bottom, double cellArea) {
  levels_ = TableLevels(top, bottom);
  std::vector<double> sorted(elevations);
  std::sort(sorted.begin(), sorted.end());
  volumes_.assign(levels_.size(), 0.0);
  for (size_t i = 0; i < levels_.size(); ++i) {
    const double level = levels_[i];
    double volume = 0.0;
    for (const double z : sorted) {
      // Ascending order lets the sum stop here. Cells of 100 m2 at 10 and 11 m hold 150 + 50 = 200
      // m3 at level 11.5.
      if (!(z < level)) break;
      volume += cellArea * (level - z);
    }
    volumes_[i] = volume;
  }
  // the bottom holds nothing, whatever rounding the sum made of it
  if (!volumes_.empty()) volumes_.back() = 0.0;
}

double LevelVolumeTable::Interpolate(const std::vector<double>& source, const std::vector<double>& target, double x) {
  const size_t m = source.size();
  if (m == 0) return 0.0;
  if (m == 1) return target[0];
  size_t k = 0;
  if (m > 2 && x < source[1]) {
    // first k >= 1 with x >= source[k + 1], at most m - 2
    const auto it = std::lower_bound(source.begin() + 2, source.end(), x, std::greater<double>());
    // For source 5, 4, 3, 2, x = 3.5 finds index 2, so k = 1; x = 1 finds none and is held to k =
    // 2, extending the last segment.
    k = std::min(static_cast<size_t>(it - source.begin()) - 1, m - 2);
  }
  const double span = source[k] - source[k + 1];
  // a segment without extent (a lake without depth) has one value
  if (span == 0.0) return target[k];
  return ((x - source[k + 1]) * target[k] + (source[k] - x) * target[k + 1]) / span;
}

int LevelVolumeTable::Write(const OutputFile& output, int32_t code) const {
  std::string text = FormatText("waterlevel-volume-table lake %d\n", code) + "Level[m a.s.l.]\tVolume[m^3]\n";
  for (size_t i = 0; i < levels_.size(); ++i) text += FormatText("%g\t%g\n", levels_[i], volumes_[i]);
  int error = 0;
  return output.Write(text, &error) == AppendResult::kWritten ? 0 : error;
}
