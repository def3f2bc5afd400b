// Snow slides of the slide methods: the grids and the walk set up once, and
// the redistribution at the end of each step (release, the walk from the
// highest cell down, accumulation, the layered pack brought into line).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "snow/schneemodellklasse.h"
#include "core/StoredSpans.h"

void schneemodellklasse::SetUpSlides() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols, first = storageFirstRow_, last = storageLastRow_;
  const double nodata = geometry_.nodata;
  const Matrix zone = zoneGrid_;
  if (instance_ == 0) {
    MakeOwnGrid(maxDeposition_, "max_deposition", 1, nrows, true, 0.0, false);
    if (!maxDeposition_.linked) {
      const double slopeLimit = p_.maxDepositionSlope, factor = p_.maxDepositionFactor;
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
          const double s = slope_[r][c];
          maxDeposition_.data[r][c] = zone[r][c] == nodata ? nodata
                                      : slopeLimit <= s    ? 0.0
                                                           : std::max(0.0, (1.0 - s / slopeLimit) * factor);
        }
    }
    MakeOwnGrid(elevationOrderRow_, "elev_order_row", 1, nrows, false, nodata, false);
    MakeOwnGrid(elevationOrderColumn_, "elev_order_col", 1, nrows, false, nodata, false);

    // the valid cells in row order, then ordered by elevation: among equal
    // elevations the cell collected last is walked first
    std::vector<int32_t> rows, columns;
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        if (zone[r][c] != nodata) {
          rows.push_back(r);
          columns.push_back(c);
        }
    const size_t n = rows.size();
    std::vector<int32_t> ascending(n);
    std::iota(ascending.begin(), ascending.end(), 0);
    std::stable_sort(ascending.begin(), ascending.end(), [&](int32_t a, int32_t b) {
      return elevation_[rows[static_cast<size_t>(a)]][columns[static_cast<size_t>(a)]] <
             elevation_[rows[static_cast<size_t>(b)]][columns[static_cast<size_t>(b)]];
    });
    walkRow_.resize(n);
    walkColumn_.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const size_t cell = static_cast<size_t>(ascending[n - 1 - k]);
      walkRow_[k] = rows[cell];
      walkColumn_[k] = columns[cell];
      elevationOrderRow_.data[rows[k]][columns[k]] = walkRow_[k];
      elevationOrderColumn_.data[rows[k]][columns[k]] = walkColumn_[k];
    }

    // each walk position's neighbours as positions, with their normalised weights
    std::vector<int32_t> positionOf(static_cast<size_t>(nrows + 2) * static_cast<size_t>(ncols + 2), SnowSlides::kNone);
    const auto index = [ncols](int32_t r, int32_t c) {
      return static_cast<size_t>(r) * static_cast<size_t>(ncols + 2) + static_cast<size_t>(c);
    };
    for (size_t k = 0; k < n; ++k) positionOf[index(walkRow_[k], walkColumn_[k])] = static_cast<int32_t>(k);
    std::vector<SnowSlides::Links> links(n);
    std::vector<double> capacity(n);
    constexpr int32_t kRowStep[4] = {-1, 0, 0, 1}, kColumnStep[4] = {0, -1, 1, 0};
    for (size_t k = 0; k < n; ++k) {
      const int32_t r = walkRow_[k], c = walkColumn_[k];
      SnowSlides::Links& l = links[k];
      double sum = 0.0;
      for (size_t i = 0; i < 4; ++i) {
        const int32_t nr = r + kRowStep[i], nc = c + kColumnStep[i];
        if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || zone[nr][nc] == nodata || zone[nr][nc] != zone[r][c])
          continue;
        l.weight[i] = slideFractions_[i + 1][r][c];
        l.neighbour[i] = positionOf[index(nr, nc)];
        sum += l.weight[i];
      }
      l.passesOn = sum > 0.0;
      for (size_t i = 0; i < 4; ++i) {
        if (l.passesOn) l.weight[i] /= sum;
        // only a neighbour with a weight receives snow
        if (!(l.weight[i] > 0.0)) l.neighbour[i] = SnowSlides::kNone;
      }
      capacity[k] = maxDeposition_.data[r][c];
    }
    slides_ = SnowSlides(std::move(links), std::move(capacity));
  }
  MakeOwnGrid(inputMass_, "input_mass", first, last, false, 0.0, true);
  MakeOwnGrid(mobileMass_, "mobile_mass", first, last, false, 0.0, true);
  MakeOwnGrid(deposition_, "deposition", first, last, false, 0.0, true);
  // the walk reaches the cells of these grids as offsets from row 1, the
  // same in each since they are laid out alike
  walkOffset_.resize(walkRow_.size());
  for (size_t k = 0; k < walkRow_.size(); ++k) {
    const int32_t r = walkRow_[k], c = walkColumn_[k];
    walkOffset_[k] = &inputMass_.data[r][c] - inputMass_.data[1];
    for (const OwnGrid* g : {&mobileMass_, &deposition_})
      if (&g->data[r][c] - g->data[1] != walkOffset_[k])
        ThrowFatal(*log_, errc::kMatrix, "the slide grids of ", name_, " are not laid out alike");
  }
}

void schneemodellklasse::RedistributeSnow() {
  GatherGrid(total_.position, total_.data);
  GatherGrid(liquid_.position, liquid_.data);
  GatherGrid(solid_.position, solid_.data);
  const bool glacierPart = hasGlaciers_ && totalOnGlacier_.data != nullptr;
  if (glacierPart && g_.Dynamic()) {
    GatherGrid(totalOnGlacier_.position, totalOnGlacier_.data);
    GatherGrid(liquidOnGlacier_.position, liquidOnGlacier_.data);
    GatherGrid(solidOnGlacier_.position, solidOnGlacier_.data);
  }
  const Matrix t = total_.data, l = liquid_.data, s = solid_.data;
  const Matrix tg = glacierPart ? totalOnGlacier_.data : nullptr, lg = glacierPart ? liquidOnGlacier_.data : nullptr,
               sg = glacierPart ? solidOnGlacier_.data : nullptr;
  const Matrix input = inputMass_.data, mobile = mobileMass_.data, deposit = deposition_.data, slope = slope_;
  const double share = p_.slideMassFrac, minSlope = p_.minSlideSlope;

  // every cell's release depends on its own snow only; cells outside the
  // zones keep the nodata they were made with
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const double f = glacierPart ? ClampedFraction(r, c) : 0.0;
    double released = 0.0;
    if ((t[r][c] > 0.0 || (glacierPart && tg[r][c] > 0.0)) && slope[r][c] >= minSlope) {
      if (f < 1.0 && t[r][c] > 0.0) released = SnowSlides::Release(t[r][c], l[r][c], s[r][c], share) * (1.0 - f);
      if (glacierPart && tg[r][c] > 0.0 && f > 0.0)
        released += SnowSlides::Release(tg[r][c], lg[r][c], sg[r][c], share) * f;
    }
    input[r][c] = released;
  });

  // the three grids are one block each: a cell is an offset from row 1
  const size_t n = walkOffset_.size();
  walkInput_.resize(n);
  const double* in = input[1];
  for (size_t k = 0; k < n; ++k) walkInput_[k] = in[walkOffset_[k]];
  slides_.Walk(walkInput_.data());
  double* mob = mobile[1];
  double* dep = deposit[1];
  for (size_t k = 0; k < n; ++k) {
    mob[walkOffset_[k]] = slides_.Mobile(k);
    dep[walkOffset_[k]] = slides_.Deposition(k);
  }

  // both parts take all that stays on the cell: their storages are depths on their own part
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const double a = deposit[r][c] + mobile[r][c];
    const double f = glacierPart ? ClampedFraction(r, c) : 0.0;
    if (f < 1.0) SnowSlides::Accumulate(t[r][c], l[r][c], s[r][c], a);
    if (glacierPart && f > 0.0) SnowSlides::Accumulate(tg[r][c], lg[r][c], sg[r][c], a);
  });
  DistributeGrid(total_.position, total_.data);
  DistributeGrid(liquid_.position, liquid_.data);
  DistributeGrid(solid_.position, solid_.data);
  DistributeGrid(inputMass_.position, input);
  DistributeGrid(mobileMass_.position, mobile);
  DistributeGrid(deposition_.position, deposit);

  if (!layered_) return;
  const Matrix regions = mpiRegions_, air = temperature_, upper = packUpper_;
  const Matrix3D packSolid = packSolid_, packTemperature = packTemperature_;
  const int32_t layers = pack_.Layers();
  const bool heat = heatTransfer_ && packTemperature != nullptr;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    if (regions && regions[r][c] != 0.0) return;
    const double d = s[r][c] - packSolid[r][c][0];
    if (!(std::fabs(d) > 0.0005)) return;
    double temperature = std::min(0.0, air[r][c]);
    const double u = upper[r][c];
    if (heat && layers >= u)
      temperature = packTemperature[r][c][static_cast<int32_t>((static_cast<int32_t>(u) + layers) * 0.5)];
    AddToLayeredSnow(r, c, false, 1.0, d, temperature);
  });
}
