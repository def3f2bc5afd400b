#pragma once
// Snow slides: the snow released by steep cells travels down, cell after
// cell from the highest to the lowest, to the four direct neighbours in
// proportion to fixed weights; a receiving cell keeps what its deposition
// capacity allows and passes the rest on when its own turn comes.
//
// The walk works on compact arrays in walk order (position k = the k-th
// cell from the top): the neighbours of each position as positions, their
// normalised weights and the deposition capacities are fixed at set-up, so
// a step streams through them. The per-cell release and accumulation are
// static helpers the caller runs over its grids.
//
// Not thread-safe for one object: a walk is sequential by nature.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class SnowSlides {
 public:
  static constexpr int32_t kNone = -1;

  // One cell of the walk: up to four receiving neighbours (positions in the
  // walk, kNone for none) with their weights, normalised to sum 1; without
  // any the cell keeps what reaches it.
  struct Links {
    std::array<int32_t, 4> neighbour{kNone, kNone, kNone, kNone};
    std::array<double, 4> weight{0.0, 0.0, 0.0, 0.0};
    bool passesOn = false;
  };

  SnowSlides() = default;
  // links and capacities [mm] per walk position
  SnowSlides(std::vector<Links> links, std::vector<double> capacity);

  // Passes the released snow of each position (input) down the walk;
  // afterwards Mobile(k) and Deposition(k) hold what each cell keeps as
  // moving snow and as deposit.
  void Walk(const double* input);
  double Mobile(size_t k) const { return receivers_[k].mobile; }
  double Deposition(size_t k) const { return receivers_[k].deposition; }

  size_t Size() const { return links_.size(); }
  const Links& LinksAt(size_t k) const { return links_[k]; }

  // The open or glacier part of a cell releases the share s of its snow,
  // keeping its liquid share; returns the amount released (depth on that
  // part).
  static double Release(double& total, double& liquid, double& solid, double share) {
    const double released = total * share;
    const double ratio = liquid / total;
    total -= share * total;
    liquid = total * ratio;
    solid = total - liquid;
    return released;
  }
  // A part of a cell takes the snow a reaching it, keeping its liquid share.
  static void Accumulate(double& total, double& liquid, double& solid, double a) {
    if (total > 0.0) {
      const double grown = total + a;
      liquid = grown * (liquid / total);
      solid = grown - liquid;
      total = grown;
    } else {
      liquid = 0.0;
      total = solid = a;
    }
  }

 private:
  struct Receiver {
    double deposition;
    double mobile;
    double capacity;
  };
  std::vector<Links> links_;
  std::vector<double> capacity_;
  std::vector<Receiver> receivers_;  // scratch of a walk
};
