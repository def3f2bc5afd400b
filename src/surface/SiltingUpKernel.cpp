/*
 * Derives from a soil's grain sizes the terms of the silting-up formulas that need computing only
 * once, and gives the tillage time and the rain energy that vary with day and rain.
 */
#include "surface/SiltingUpKernel.h"

namespace siltingup {

namespace {

// sand, silt, clay, stones 1 to 4
constexpr double kGrainWeights[7] = {5.100385157531412, 2.1003620619491743, -1.0969100130080562, 7.100370545117563,
                                     8.100370545117563, 9.100370545117563, 10.100370545117563};

}  // namespace

double GeometricMeanGrainSize(const double (&fractions)[7]) {
  double sum = 0.0;
  for (int32_t i = 0; i < 7; ++i) sum += kGrainWeights[i] * fractions[i];
  return std::pow(10.0, 0.5 * sum);
}

SoilTerms SoilTermsOf(const Parameters& p, const double (&fractions)[7]) {
  SoilTerms t;
  t.dg = GeometricMeanGrainSize(fractions);
  const double sand = 100.0 * fractions[0];
  t.finalRate = p.b * std::pow(t.dg, p.c) * std::pow(sand, p.d);
  t.disposition = p.e * std::pow(sand, p.f) * std::pow(t.dg, p.g);
  return t;
}

double TillageTime(int32_t count, const int32_t* days, int32_t j) {
  if (count < 1 || days[0] < -9997) return 0.0;
  double t;
  if (j >= days[count]) {
    t = j - days[count];
  } else {
    int32_t l = 1;
    while (l < count && !(j < days[l])) ++l;
    t = j - days[l - 1];
  }
  // On the day of tillage t is 0, which would read as land without tillage, so 0.3 takes its
  // place: days {-266, 100} with j = 100 give 0.3.
  return t > 0.0 ? t : 0.3;
}

double RainEnergyPerMm(double p) {
  if (p >= 76.2) return 28.33;
  // Below about 0.043 mm/h the logarithm would make the energy negative; the bound of 0.05 keeps
  // the result above 0.
  if (p > 0.05) return 8.73 * std::log10(p) + 11.89;
  return 0.0;
}

}  // namespace siltingup
