// Cells with a glacier in the snow step: the snow of the open part and of the
// glacier part, then ice and firn melt once the glacier part has no snow,
// and the firn layers the melt takes.
#include <algorithm>

#include "snow/SnowGridNames.h"
#include "snow/schneemodellklasse.h"

double schneemodellklasse::GlacierFraction(int32_t r, int32_t c) const {
  return hasGlaciers_ ? ClampedFraction(r, c) : 0.0;
}

GlacierMelt::Forcing schneemodellklasse::GlacierForcing(int32_t r, int32_t c) const {
  GlacierMelt::Forcing f;
  f.temperature = temperature_[r][c];
  f.radiation = glacierRadiation_ ? glacierRadiation_[r][c] : 0.0;
  f.debris = debris_ && debris_[r][c] > geometry_.nodata + 1.0 ? debris_[r][c] : 1.0;
  f.aSnow = snowRadiationFactor_;
  f.aIce = iceRadiationFactor_;
  return f;
}

void schneemodellklasse::ComputeGlacierCell(int32_t r, int32_t c, CellWork& cell, double nightWeight,
                                            double dayWeight) {
  EnergyBalanceSnow::Cell& s = cell.s;
  const double t = temperature_[r][c];
  // dynamic glaciers keep the snow of the glacier part apart
  const bool part = solidOnGlacier_.data != nullptr;
  CellWork glacier;
  EnergyBalanceSnow::Cell& g = glacier.s;
  if (part) {
    g.solid = solidOnGlacier_.data[r][c];
    g.liquid = liquidOnGlacier_.data[r][c];
    g.total = g.solid + g.liquid;
  }
  SnowCover::Release onGlacier;
  if (g_.method == 13) {
    // the snow method on both parts, the open part first: it splits the input
    const double melt = MeltPart(r, c, cell, nightWeight, dayWeight, false);
    ReleaseOpenPart(r, c, s, melt, t);
    if (part)
      onGlacier = cover_->ReleaseWater(MeltPart(r, c, glacier, nightWeight, dayWeight, true), g.solid, g.liquid);
  } else {
    // both parts take the whole input: their storages are depths on their own part
    const double water = waterInput_[r][c];
    const double p = cover_->SnowFraction(t);
    const double snow = p * water, rain = (1.0 - p) * water;
    snowFraction_.data[r][c] = snow;
    rainFraction_.data[r][c] = rain;
    s.solid += snow;
    s.liquid += rain;
    if (part) {
      g.solid += snow;
      g.liquid += rain;
    }
    if (layered_ && snow > 0.0) AddToLayeredSnow(r, c, false, 1.0, snow, t);
    const GlacierMelt::Forcing f = GlacierForcing(r, c);
    ReleaseOpenPart(r, c, s, glacierMelt_->SnowMelt(f, total_.data[r][c]), t);
    if (part)
      onGlacier = cover_->ReleaseWater(glacierMelt_->SnowMelt(f, totalOnGlacier_.data[r][c]), g.solid, g.liquid);
  }
  if (part) {
    solidOnGlacier_.data[r][c] = g.solid;
    liquidOnGlacier_.data[r][c] = g.liquid;
    snowMeltOnGlacier_.data[r][c] = onGlacier.outflow;
  }
  // ice and firn melt once no snow is left on the glacier part (a static
  // glacier's part is the whole cell)
  if (t > p_.t0 && !((part ? g.solid : s.solid) > 0.0)) MeltIceAndFirn(r, c, onGlacier.melt);
}

void schneemodellklasse::MeltIceAndFirn(int32_t r, int32_t c, double glacierSnowMelt) {
  const GlacierMelt::Forcing f = GlacierForcing(r, c);
  double& ice = meltIce_.data[r][c];
  double& firn = meltFirn_.data[r][c];
  if (!g_.Dynamic()) {
    // the code of "ice_firn": 1 ice, 2 firn, anything else melts nothing
    const double code = glacierGrid_[r][c];
    if (code != 1.0 && code != 2.0) return;
    const GlacierMelt::IceFirn m = glacierMelt_->Melt(f, code == 2.0, glacierSnowMelt);
    if (m.ice > 0.0) ice = m.ice;
    if (m.firn > 0.0) firn += m.firn;
    return;
  }
  const bool firnCell = firnGrid_.data[r][c] > 0.0;
  const GlacierMelt::IceFirn m = glacierMelt_->Melt(f, firnCell, glacierSnowMelt);
  if (m.ice > 0.0) ice = m.ice;
  const double taken = firnCell && m.firn > 0.0 ? m.firn : 0.0;
  firn += taken;
  double* levels = firnStack_[r][c];
  const double rest = GlacierMelt::RemoveFirn(levels, g_.firnLevels, taken);
  firnGrid_.data[r][c] = levels[0];
  // melt beyond the firn left is ice melt, counted once
  if (rest > 0.0) {
    firn -= rest;
    ice += rest;
  }
}
