// Depth integrals over a soil column against an independent overlap sum.
#include <gtest/gtest.h>

#include <cmath>

#include "unsatzone/SoilDepthIntegral.h"

namespace {

// The loam column of the rig (elements 1..10; element 0 unused).
const double kThickness[] = {0, 0.05, 0.05, 0.05, 0.05, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
const double kThetaSat[] = {0, 0.43, 0.43, 0.43, 0.43, 0.41, 0.41, 0.41, 0.41, 0.41, 0.41};
// values and references from tools/soil_reference.py (numpy overlap sums)
const double kValues[] = {0,
                          0.135944379339326,
                          0.131534099797875,
                          0.365491143925739,
                          0.114020852403933,
                          0.284731919897025,
                          0.316705907979409,
                          0.278626968723161,
                          0.201942495291716,
                          0.269720428397139,
                          0.373822008657271};
constexpr double kNodata = -9999.0;

double Integral(int32_t mode, double top, double bottom) {
  return SoilDepthIntegral::Integral(kThickness, kThetaSat, 10, kValues, mode, top, bottom, kNodata);
}

TEST(SoilDepthIntegral, MatchesTheOverlapSumOfNumpy) {
  struct Case {
    double top, bottom, storage, relative;
  };
  const Case cases[] = {
      {0, 9999, 0.382459465824268, 0.663279235873631},
      {0, 0.40000000000000002, 0.0942959077527485, 0.564382442685976},
      {0.02, 0.13, 0.0216197706878457, 0.457077604394201},
      {0.10000000000000001, 0.29999999999999999, 0.052448791806186, 0.626020093032624},
      {0.37, 1.21, 0.225679337761769, 0.655282629970293},
      {0, 5, 0.382459465824268, 0.663279235873631},
      {0.20000000000000001, 1.599999999, 0.345109942050924, 0.701442977493578},
      {0.59959329938424977, 0.8258029602603959, 0.0610649124133166, 0.658410477197672},
      {1.0292265483527943, 1.5319986435546724, 0.120825486530377, 0.794815042041444},
      {1.0480275903521064, 1.531110457402888, 0.11575446142801, 0.802130948292814},
      {1.2949068796294423, 1.4915047451243959, 0.0392861176147621, 0.911760996725051},
      {0.4953837005291522, 1.3681743045393375, 0.246057834923199, 0.68761173416721},
      {0.89109208141787599, 0.98178283650533238, 0.0183143173822509, 0.492542671443211},
      {1.1839941834938446, 1.2283433619300792, 0.0149124681736885, 0.820125081835681},
      {0.16470727706213123, 0.22247728697074987, 0.0104241074262896, 0.43219908776671},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " .. " << c.bottom);
    EXPECT_NEAR(Integral(SoilDepthIntegral::kStorage, c.top, c.bottom), c.storage, 1e-12 * c.storage);
    EXPECT_NEAR(Integral(0, c.top, c.bottom), c.relative, 1e-12 * c.relative);
  }
}

TEST(SoilDepthIntegral, EdgesOfTheRange) {
  // within one layer: that layer's value, or its relative saturation
  EXPECT_DOUBLE_EQ(Integral(0, 0.41, 0.55), kValues[6] / kThetaSat[6]);
  EXPECT_NEAR(Integral(1, 0.41, 0.55), kValues[6] * 0.14, 1e-15);
  // a boundary within 1e-8 m of the range's end counts as lying on it
  EXPECT_DOUBLE_EQ(Integral(0, 0.2, 0.4 + 5e-9), kValues[5] / kThetaSat[5]);
  EXPECT_DOUBLE_EQ(Integral(0, 0.2 - 5e-9, 0.4), kValues[5] / kThetaSat[5]);
  // the whole column is its storage less the 1e-8 m kept off its base
  double storage = 0.0;
  for (int k = 1; k <= 10; ++k) storage += kValues[k] * kThickness[k];
  EXPECT_NEAR(Integral(1, 0.0, 9999.0), storage - kValues[10] * 1e-8, 1e-15);
  // no range, or none to measure
  EXPECT_EQ(Integral(1, 0.0, 0.0), kNodata);
  EXPECT_EQ(Integral(1, 0.0, -1.0), kNodata);
  EXPECT_EQ(Integral(1, -0.001, 0.5), kNodata);
  EXPECT_EQ(Integral(1, 0.3, 0.3 + 5e-9), 1.0);
  EXPECT_EQ(Integral(0, 1.7, 9999.0), 1.0);
  EXPECT_EQ(SoilDepthIntegral::Integral(kThickness, kThetaSat, 0, kValues, 1, 0.0, 0.5, kNodata), 1.0);
}

}  // namespace
