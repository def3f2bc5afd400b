// Excess redistribution and the relaxed water-content update.
#include <algorithm>
#include <cmath>

#include "unsatzone/SoilColumn.h"

namespace {

// Covers `need` from `store` as far as the store goes; the column's `sum` of
// that store, where it keeps one, loses what was taken.
inline void CoverFrom(double& store, double& need, double* sum) {
  if (store >= need) {
    store -= need;
    if (sum) *sum -= need;
    need = 0.0;
  } else {
    need -= store;
    if (sum) *sum -= store;
    store = 0.0;
  }
}

// Covers a positive bottom flux qb (water drawn up from below) first from the
// layer's interflow, then from its exfiltration; `zeroRest` drops what
// neither can cover.
void CoverFromOutflows(double& qb, double& I, double& X, double& xsum, bool mayReduceX, bool zeroRest) {
  if (I > 0.0) {
    CoverFrom(I, qb, nullptr);
  } else if (mayReduceX && X > 0.0) {
    CoverFrom(X, qb, &xsum);
  } else if (zeroRest) {
    qb = 0.0;
  }
}

// What a surplus or a deficit of a layer's water moves: the fluxes through
// its top (q[k-1]) and its bottom (q[k]), its interflow, exfiltration and
// river infiltration, and the column's sums of the last two.
struct LayerOutflows {
  double& qt;
  double& qb;
  double& I;
  double& X;
  double& R;
  double& rsum;
  double& xsum;
};

// A layer that would hold more than saturation (surplus E as a rate) sheds
// it through its boundaries, or takes it off the river infiltration.
inline void ShedSurplus(LayerOutflows f, double E, bool mayReduceR) {
  double& qt = f.qt;
  double& qb = f.qb;
  double& R = f.R;
  double& rsum = f.rsum;
  if (qt <= 0.0 && qb <= 0.0) {
    qt += E;  // the surplus leaves upward
    if (qt > 0.0 && mayReduceR && R > 0.0) CoverFrom(R, qt, &rsum);
  } else if (qt <= 0.0) {  // qb > 0
    qt += E;
    if (qt > 0.0) {
      qb -= qt;
      qt = 0.0;
      if (qb < 0.0 && mayReduceR && R > 0.0) {
        R += qb;
        rsum += qb;
        qb = 0.0;
      }
    }
  } else if (qb >= 0.0) {  // qt > 0
    qb -= E;
    if (qb < 0.0 && mayReduceR && R > 0.0) {
      R += qb;
      rsum += qb;
      qb = 0.0;
    }
  } else if (mayReduceR && R > 0.0) {  // qt > 0, qb < 0
    if (R >= E) {
      R -= E;
      rsum -= E;
    } else {
      rsum -= R;
      R = 0.0;
    }
  }
}

// A layer that would fall below its least content (deficit N as a rate)
// lets less water out through its boundaries, its interflow or its exfiltration.
inline void CoverDeficit(LayerOutflows f, double N, bool mayReduceX) {
  double& qt = f.qt;
  double& qb = f.qb;
  double& I = f.I;
  double& X = f.X;
  double& xsum = f.xsum;
  if (qt <= 0.0 && qb <= 0.0) {
    qb += N;  // less water leaves downward
    if (qb > 0.0) CoverFromOutflows(qb, I, X, xsum, mayReduceX, true);
  } else if (qt <= 0.0) {  // qb > 0
    if (I > 0.0) {
      I = std::max(0.0, I - N);
    } else if (mayReduceX && X > 0.0) {
      if (X >= N) {
        X -= N;
        xsum -= N;
      } else {
        xsum -= X;
        X = 0.0;
      }
    }
  } else if (qb <= 0.0) {  // qt > 0
    qt -= N;  // less water leaves upward
    if (qt < 0.0) {
      qb -= qt;
      qt = 0.0;
      if (qb > 0.0) CoverFromOutflows(qb, I, X, xsum, mayReduceX, false);
    }
  } else {  // qt > 0, qb > 0
    qt -= N;
    if (qt < 0.0) {
      if (I > 0.0) {
        if (I + qt >= 0.0) {
          I += qt;
          qt = 0.0;
        } else {
          qt += I;
          I = 0.0;
        }
      } else if (mayReduceX && X > 0.0) {
        if (X + qt > 0.0) {
          X += qt;
          xsum += qt;
          qt = 0.0;
        } else {
          qt += X;
          xsum -= X;
          X = 0.0;
        }
      }
    }
  }
}

}  // namespace

void SoilColumn::RedistributeExcess(ColumnWork& w, ColumnCell& c, int32_t passes, int32_t L, double dt) const {
  const int32_t n = s_.soilLayers;
  const int32_t top = c.top;
  const int32_t e = std::min(ActiveRangeEnd(w, L, c.groundwaterLayer, 3) + 2, n);
  w.settledTo = INT32_MIN;
  if (e <= top) return;
  const bool mayReduceR = s_.groundwaterModel && s_.surfaceWaterInteraction >= 2;
  const bool mayReduceX = s_.groundwaterModel && s_.surfaceWaterInteraction >= 1;
  double& rsum = c.riverInfiltration;
  double& xsum = c.riverExfiltration;
  bool changed = true;
  bool cut = false;  // an interflow below 0 set to 0 after its layer's content was made
  for (int32_t pass = 0; pass < passes && changed; ++pass) {
    changed = false;
    cut = false;
    for (int32_t k = e; k >= top + 1; --k) {
      double& R = w.R[k];
      double& X = w.X[k];
      double& I = w.I[k];
      const double d = w.D[k];
      w.thetaR[k] = w.theta0[k] + (w.q[k] - w.q[k - 1] - I - X + R) * dt / d;
      double qt = w.q[k - 1];
      double qb = w.q[k];
      if (w.thetaR[k] > w.thetaS[k]) {
        ShedSurplus({qt, qb, I, X, R, rsum, xsum}, (w.thetaR[k] - w.thetaS[k]) * d / dt, mayReduceR);
        changed = true;
      } else {
        if (w.thetaR[k] < w.thetaMin[k]) {
          double floor = w.thetaMin[k];
          if (w.heat)
            floor += (1.0 - w.f[k]) * (k >= 1 ? s_.iceEffectSoil : s_.iceEffectSnow) * (w.theta0[k] - w.thetaMin[k]);
          double N;
          if (w.theta0[k] > floor)
            N = (floor - w.thetaR[k]) * d / dt;
          else if (w.theta0[k] > w.thetaR[k])
            N = (w.theta0[k] - w.thetaR[k]) * d / dt;
          else
            N = -qb;
          CoverDeficit({qt, qb, I, X, R, rsum, xsum}, N, mayReduceX);
          changed = true;
        }
        if (I < 0.0) {
          I = 0.0;
          cut = true;
        }
      }
      w.q[k - 1] = qt;
      w.q[k] = qb;
    }
  }
  if (!changed && !cut) w.settledTo = e;
}

double SoilColumn::UpdateWaterContent(ColumnWork& w, const ColumnCell& c, int32_t iteration, int32_t L,
                                      double dt) const {
  if (iteration > 3) w.relaxationCount = iteration - 3;
  const int32_t last = std::min(ActiveRangeEnd(w, L, c.groundwaterLayer, 0) + 2, s_.soilLayers);
  const double weight = iteration > 3 ? static_cast<double>(iteration - 3) : 0.0;
  double largest = 0.0;
  const int32_t settled = w.settledTo;
  w.settledTo = INT32_MIN;
  for (int32_t k = c.top + 1; k <= last; ++k) {
    const double p = w.thetaN[k];
    if (iteration <= 3) w.thetaStar[k] = p;
    double t = k <= settled ? w.thetaR[k]
                            : w.theta0[k] + (w.q[k] - w.q[k - 1] - w.I[k] - w.X[k] + w.R[k]) * dt / w.D[k];
    if (t < 0.0 || t > 1.0) {
      ++w.clampCount;
      t = std::clamp(t, 0.0, 1.0);
    }
    w.thetaN[k] = t;
    if (iteration <= 3)
      w.thetaStar[k] = 0.5 * (t + w.thetaStar[k]);
    else
      w.thetaStar[k] = (weight * w.thetaStar[k] + t) / (weight + 1.0);
    largest = std::max(largest, std::fabs(p - t));
  }
  return largest;
}
