#pragma once
// The stage-storage relation of a lake: water levels from the top of the
// lake down to its bottom in bands of 1 cm (the upper 4 m), 2 cm (the next
// 10 m) and 5 cm (below), each with the volume of water that the lake cells
// hold at that level.
//
// Thread contract: Build writes the object; the look-ups are const and
// allocation-free, safe from any number of threads.
#include <cstdint>
#include <string>
#include <vector>

#include "files/OutputFile.h"

class LevelVolumeTable {
 public:
  // Levels of the table for a lake from top down to bottom [m a.s.l.]:
  // strictly descending, the bottom last.
  static std::vector<double> TableLevels(double top, double bottom);

  // The table of lake cells at the given elevations [m a.s.l.], each of
  // cellArea [m2]; a cell holds cellArea * (L - elevation) below level L.
  void Build(const std::vector<double>& elevations, double top, double bottom, double cellArea);

  // Linear interpolation in the table, the end segments extended beyond it.
  double LevelFromVolume(double volume) const { return Interpolate(volumes_, levels_, volume); }
  double VolumeFromLevel(double level) const { return Interpolate(levels_, volumes_, level); }

  // "W_V_Table_%02d.dat"-style text as the file's content: 0, or the
  // system's error number when it cannot be created or written.
  int Write(const OutputFile& file, int32_t code) const;

  size_t Size() const { return levels_.size(); }
  const std::vector<double>& Levels() const { return levels_; }
  const std::vector<double>& Volumes() const { return volumes_; }

 private:
  // source descending; the target value at x on the segment holding x.
  static double Interpolate(const std::vector<double>& source, const std::vector<double>& target, double x);

  std::vector<double> levels_;   // highest first
  std::vector<double> volumes_;  // at each level; 0 at the bottom
};
