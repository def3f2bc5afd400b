// The energy balance of the snow surface against published tables and the
// numpy/scipy values of tools/snow_reference.py.
#include <gtest/gtest.h>

#include <cmath>

#include "snow/EnergyBalanceSnow.h"
#include "snow/SnowCover.h"
#include "snow/SnowReferenceValues.h"

namespace {

using Energy = EnergyBalanceSnow;

// The defaults of 1.0 leave the longwave corrections and the scaling without effect, so a test
// that passes only dt runs the plain balance. t0 is always 0.0 here, and dt is in minutes.
Energy::Settings Settings(double dt, double lwin = 1.0, double lwout = 1.0, double scaling = 1.0) {
  return {.lwInCorrection = lwin, .lwOutCorrection = lwout, .scaling = scaling, .t0 = 0.0, .intervalMinutes = dt};
}

// Temperature is in degC and humidity a fraction, 0.8 for 80 %. The nine to eleven arguments are
// plain doubles, so a swapped pair compiles silently: water, rain and snow come in this order here
// but are stored as snow, rain and water. The measured surface is switched off; a test that needs
// one sets both fields afterwards.
Energy::Forcing Forcing(double t, double rh, double n, double g, double u, double albedo, double water, double rain,
                        double snow, double weight = 1.0, double z = 0.0) {
  return {.temperature = t, .humidity = rh, .cloudiness = n, .radiation = g, .measuredSurface = false,
          .surfaceTemperature = 0.0, .wind = u, .altitude = z, .albedo = albedo, .snow = snow, .rain = rain,
          .water = water, .weight = weight};
}

}  // namespace

TEST(EnergyBalanceSnow, VapourPressuresAgreeWithWmoTables) {
  for (const auto& v : snow_reference::kVapour) {
    const double e = Energy::SaturationVapourPressure(v.t);
    // the model's fits take water above 0 degC and ice at and below
    const double wmo = v.t > 0.0 ? v.water : v.ice;
    // The band is relative, 0.5 % of the table value, because vapour pressure falls steeply with
    // temperature and a fixed band would be meaningless for hard frost.
    EXPECT_NEAR(e, wmo, 0.005 * wmo) << v.t;
    // the ice form of the combination methods (Murray 1967) below freezing
    if (v.t < 0.0) {
      EXPECT_NEAR(SnowCover::SaturationVapourPressureIce(v.t), v.ice, 0.015 * v.ice) << v.t;
    }
  }
  // continuity at the melting point within 0.01 hPa, and WMO's -10 degC ice value
  EXPECT_NEAR(Energy::SaturationVapourPressure(1e-9), Energy::SaturationVapourPressure(0.0), 0.01);
  EXPECT_NEAR(SnowCover::SaturationVapourPressureIce(-10.0), 2.60, 0.01);
  // This function takes K, while SaturationVapourPressure takes degC. The same 6.1071 hPa
  // reappears as the surface value in the melt identity further down.
  EXPECT_DOUBLE_EQ(Energy::SurfaceVapourPressure(Energy::kMeltingPoint), 6.1071);
}

TEST(EnergyBalanceSnow, AirPressureFollowsTheStandardAtmosphere) {
  // A relative 1e-4 allows about 0.1 hPa at sea level.
  for (const auto& p : snow_reference::kPressure) EXPECT_NEAR(Energy::AirPressure(p.z), p.p, 1e-4 * p.p) << p.z;
}

TEST(EnergyBalanceSnow, FluxTermsMatchTheirTranscription) {
  for (const auto& c : snow_reference::kCold) {
    const Energy e(Settings(c.dt, c.lwin, c.lwout));
    const Energy::Terms t = e.CommonTerms(Forcing(c.t, c.rh, c.n, c.g, c.u, c.albedo, c.water, c.rain, c.snow));
    EXPECT_NEAR(t.vapour, c.vapour, 1e-12 * c.vapour);
    EXPECT_NEAR(t.longwaveIn, c.longwaveIn, 1e-12 * c.longwaveIn);
    // The floor of 1.0 keeps the tolerance above zero when there is no radiation; a purely
    // relative one would then demand exact equality. Precipitation heat can also be negative,
    // hence the fabs in the next check.
    EXPECT_NEAR(t.shortwave, c.shortwave, 1e-12 * std::max(1.0, c.shortwave));
    EXPECT_NEAR(t.precipitation, c.precipitation, 1e-12 * std::max(1.0, std::fabs(c.precipitation)));
    // The residual is checked at one fixed trial temperature, 260 K, so a wrong formula shows here
    // and is not mistaken for a fault of the search.
    EXPECT_NEAR(e.ColdResidual(t, 260.0), c.residualAt260, 1e-9);
  }
  // the ratio of the sensible to the latent coefficient is the psychrometric
  // constant of sublimation at sea level, cp p / (0.622 L_s) = 0.577 hPa/K
  EXPECT_NEAR(18.85 / 32.82, 1005.0 * 1013.25 / (0.622 * 2835500.0), 0.01);
}

TEST(EnergyBalanceSnow, ColdSurfaceTemperatureFindsTheRootOfTheBalance) {
  for (const auto& c : snow_reference::kCold) {
    const Energy e(Settings(c.dt, c.lwin, c.lwout));
    const Energy::Terms t = e.CommonTerms(Forcing(c.t, c.rh, c.n, c.g, c.u, c.albedo, c.water, c.rain, c.snow));
    // With false as the last argument the search may move away from its starting value, here 2 K
    // below t.v.
    const Energy::SurfaceSearch s = e.SearchSurfaceTemperature(t, t.v - 2.0, false);
    EXPECT_LE(s.evaluations, Energy::kMaxEvaluations);
    EXPECT_LE(std::fabs(s.residual), 0.25) << c.t;
    // The search may stop with up to 0.25 of the balance still open, so its temperature can miss
    // the exact root; each reference case brings the distance it allows.
    EXPECT_NEAR(s.temperature, c.root, c.tolerance + 1e-9) << c.t;
  }
}

TEST(EnergyBalanceSnow, SearchStopsAfterOneHundredFiftyMoves) {
  // a residual that never closes: every evaluation is counted, the last one kept
  const Energy e(Settings(60.0));
  Energy::Terms t;
  // Every other term keeps its default, and 1e12 is far more than the surface can give off within
  // the moves allowed, so only the limit can end the search.
  t.shortwave = 1e12;
  const Energy::SurfaceSearch s = e.SearchSurfaceTemperature(t, 250.0, false);
  // One evaluation at the starting value plus one after each of the 150 moves gives 151.
  EXPECT_EQ(s.evaluations, 151);
  // With true the starting value is evaluated once and kept, however far the balance is from
  // closing.
  EXPECT_EQ(e.SearchSurfaceTemperature(t, 250.0, true).evaluations, 1);
}

TEST(EnergyBalanceSnow, WetBulbSignAgreesWithThePsychrometerRoot) {
  for (const auto& c : snow_reference::kWetBulb) {
    const double e = c.rh * Energy::SaturationVapourPressure(c.t);
    const double tw = Energy::WetBulbTemperature(c.t, e, Energy::AirPressure(c.z));
    // The search is compared with the same search in the reference, not with the exact root, which
    // it only approximates.
    EXPECT_NEAR(tw, c.search, 1e-9) << c.t << " " << c.rh;
    // only the sign decides the branch
    if (std::fabs(c.root) > 0.2) {
      // Roots within 0.2 K of zero are left out, since there the error of the search alone could
      // turn the sign.
      EXPECT_EQ(tw > 0.0, c.root > 0.0) << c.t << " " << c.rh << " " << c.z;
    }
  }
}

TEST(EnergyBalanceSnow, WarmCaseMatchesItsTranscription) {
  for (const auto& c : snow_reference::kWarm) {
    const Energy e(Settings(c.dt, 1.0, 1.0, c.scaling));
    const Energy::Forcing f = Forcing(c.t, c.rh, c.n, c.g, c.u, c.albedo, c.water, c.rain, c.snow, c.weight, c.z);
    Energy::Cell cell;
    cell.solid = c.solid;
    cell.liquid = c.liquid;
    cell.total = c.solid + c.liquid;
    cell.snowTemperature = c.snowTemperature;
    // 270 K differs from the melting point, so the check after the call proves that the surface
    // temperature was really written.
    cell.surfaceTemperature = 270.0;
    // A marker value: if it is still 0.7 afterwards, the call did not touch the evaporation.
    cell.evaporation = 0.7;
    // Prepare has to run before Warm or Cold: it fills in the cell's temperatures and returns the
    // candidate surface temperature that both take.
    const double candidate = e.Prepare(cell, f, false);
    const Energy::Outcome out = e.Warm(cell, f, candidate, false);
    EXPECT_NEAR(out.melt, c.melt, 1e-9 * std::max(1.0, c.melt));
    EXPECT_NEAR(out.sublimation, c.sublimation, 1e-12);
    EXPECT_NEAR(cell.solid, c.solidAfter, 1e-12);
    EXPECT_NEAR(cell.balance, c.balance, 1e-9 * std::max(1.0, c.balance));
    if (cell.total > 0.0) {
      EXPECT_DOUBLE_EQ(cell.snowTemperature, c.snowTemperatureAfter);
      EXPECT_DOUBLE_EQ(cell.surfaceTemperature, Energy::kMeltingPoint);
    } else {
      // sublimation larger than the pack empties it exactly; no temperatures without snow
      EXPECT_EQ(cell.solid, 0.0);
      EXPECT_EQ(cell.snowTemperature, Energy::kNodata);
      EXPECT_EQ(cell.surfaceTemperature, Energy::kNodata);
    }
    // evaporation is the sublimation; condensation leaves it as it came
    EXPECT_DOUBLE_EQ(cell.evaporation, c.sublimation < 0.0 ? -c.sublimation : 0.7);
  }
}

TEST(EnergyBalanceSnow, WarmMeltTurnsTheHeatAboveZeroIntoMeltOnce) {
  // the energy identity: melt * L_f = (T_snow' - 273.16) c_ice S_s, with the
  // pack warmed by this call's share of the step only
  for (double w : {1.0, 0.5, 0.25}) {
    const Energy e(Settings(1440.0));
    const Energy::Forcing f = Forcing(8.0, 0.95, 0.7, 6000.0, 4.0, 0.5, 0.0, 0.0, 0.0, w, 300.0);
    Energy::Cell cell;
    cell.solid = 200.0;
    cell.liquid = 0.0;
    cell.total = 200.0;
    // The pack starts at the melting point, so no heat is spent on warming it first and the whole
    // surplus has to appear as melt.
    cell.snowTemperature = Energy::kMeltingPoint;
    const double candidate = e.Prepare(cell, f, false);
    const Energy::Terms t = e.CommonTerms(f);
    const Energy::Outcome out = e.Warm(cell, f, candidate, false);
    // The balance is rebuilt by hand for a surface at 273.16 K and 6.1071 hPa. LongwaveOut is
    // added like the gains, so the sign it returns counts.
    const double warmed = t.precipitation + 32.82 * t.wind * (t.vapour - 6.1071) + e.LongwaveOut(273.16) +
                          t.shortwave + t.longwaveIn + 18.85 * t.wind * (t.v - 273.16) + 1.0;
    // Without a surplus there would be no melt and the identity below would not apply.
    ASSERT_GT(warmed, 0.0);
    // 60 * 1440 turns the flux into the heat of one day of 86400 s, and the weight takes this
    // call's share: w = 0.25 leaves 21600 s.
    EXPECT_NEAR(out.melt * Energy::kFusionHeat, warmed * 60.0 * 1440.0 * w, 1e-9 * warmed * 86400.0);
  }
}

TEST(EnergyBalanceSnow, ColdCaseMatchesItsTranscription) {
  for (const auto& c : snow_reference::kColdCalls) {
    const Energy e(Settings(c.dt));
    const Energy::Forcing f = Forcing(c.t, c.rh, c.n, c.g, c.u, c.albedo, c.water, c.rain, c.snow, c.weight);
    Energy::Cell cell;
    cell.solid = c.solid;
    cell.liquid = c.liquid;
    cell.total = c.solid + c.liquid;
    cell.snowTemperature = c.snowTemperature;
    // Without an earlier surface temperature, the start of the search has to come from Prepare.
    cell.surfaceTemperature = Energy::kNodata;
    const double candidate = e.Prepare(cell, f, false);
    const Energy::Outcome out = e.Cold(cell, f, candidate, false, false);
    EXPECT_NEAR(cell.surfaceTemperature, c.surface, 1e-9) << c.t;
    EXPECT_NEAR(cell.snowTemperature, c.snowTemperatureAfter, 1e-9) << c.t;
    EXPECT_NEAR(out.sublimation, c.sublimation, 1e-12) << c.t;
    // Refrozen water only moves from liquid to solid, so it cancels out of the mass check below.
    EXPECT_NEAR(out.refrozen, c.refrozen, 1e-12) << c.t;
    EXPECT_NEAR(cell.solid, c.solidAfter, 1e-9) << c.t;
    EXPECT_NEAR(cell.liquid, c.liquidAfter, 1e-12) << c.t;
    // mass: what the storages gained is what sublimated or condensed
    EXPECT_NEAR(cell.solid + cell.liquid - c.solid - c.liquid, out.sublimation, 1e-12);
    // Unlike the warm case, this holds for both signs: condensation gives a negative evaporation.
    EXPECT_DOUBLE_EQ(cell.evaporation, -out.sublimation);
    EXPECT_EQ(cell.balance, 0.0);
  }
}

TEST(EnergyBalanceSnow, PreparationAndMeasuredSurface) {
  const Energy e(Settings(60.0));
  Energy::Forcing f = Forcing(-4.0, 0.8, 0.5, 0.0, 2.0, 0.8, 0.0, 0.0, 0.0);
  Energy::Cell cell;
  // 0.0 is no possible temperature in K; Prepare replaces it with the air temperature, -4 + 273.16
  // = 269.16.
  cell.snowTemperature = 0.0;
  cell.surfaceTemperature = Energy::kNodata;
  // With no earlier surface value the candidate is the air temperature less 3 K, 266.16, and the
  // cell receives it too.
  EXPECT_DOUBLE_EQ(e.Prepare(cell, f, false), 269.16 - 3.0);
  EXPECT_DOUBLE_EQ(cell.surfaceTemperature, 269.16 - 3.0);
  EXPECT_DOUBLE_EQ(cell.snowTemperature, 269.16);
  // values below 100 are degC, others K; never above the melting point
  f.measuredSurface = true;
  // Both entries mean the same surface: -5.0 is below 100 and becomes -5 + 273.16 = 268.16, while
  // 268.16 is taken as it stands.
  for (double measured : {-5.0, 268.16}) {
    f.surfaceTemperature = measured;
    EXPECT_NEAR(e.Prepare(cell, f, false), 268.16, 1e-12);
  }
  // 280 K lies above the melting point, so the candidate is cut to 273.16.
  f.surfaceTemperature = 280.0;
  EXPECT_DOUBLE_EQ(e.Prepare(cell, f, false), Energy::kMeltingPoint);
  // a pack tempered by the soil model keeps its temperature
  Energy::Cell tempered;
  tempered.snowTemperature = Energy::kNodata;
  e.Prepare(tempered, f, true);
  EXPECT_EQ(tempered.snowTemperature, Energy::kNodata);

  // a measured surface stops the search at once
  cell.solid = 30.0;
  cell.total = 30.0;
  f.surfaceTemperature = -5.0;
  const double candidate = e.Prepare(cell, f, false);
  const Energy::Outcome out = e.Cold(cell, f, candidate, false, false);
  EXPECT_EQ(out.evaluations, 1);
  EXPECT_NEAR(cell.surfaceTemperature, 268.16, 1e-12);
}

TEST(EnergyBalanceSnow, LiquidWaterPinsTheSurfaceUnlessTheSoilCarriesThePack) {
  const Energy e(Settings(60.0));
  const Energy::Forcing f = Forcing(-10.0, 0.7, 0.2, 0.0, 3.0, 0.8, 0.0, 0.0, 0.0);
  // One flag drives all three switches, in Prepare and Cold, so the test covers the two pure cases
  // and no mixture of them.
  for (bool soilPack : {false, true}) {
    Energy::Cell cell;
    cell.solid = 40.0;
    // The 2.0 of liquid water is what holds the surface at 0 degC in the first pass, although the
    // air has -10 degC.
    cell.liquid = 2.0;
    cell.total = 42.0;
    cell.snowTemperature = 270.0;
    const double candidate = e.Prepare(cell, f, soilPack);
    const Energy::Outcome out = e.Cold(cell, f, candidate, soilPack, soilPack);
    if (!soilPack) {
      // one evaluation at 0 degC, where the surface stays
      EXPECT_EQ(out.evaluations, 1);
      EXPECT_DOUBLE_EQ(cell.surfaceTemperature, Energy::kMeltingPoint);
      EXPECT_GT(out.refrozen, 0.0);
    } else {
      // The same liquid water no longer pins the surface, so the search moves.
      EXPECT_GT(out.evaluations, 1);
      // the soil model's layers refreeze and carry the temperature
      EXPECT_EQ(out.refrozen, 0.0);
      EXPECT_EQ(cell.snowTemperature, 270.0);
      EXPECT_EQ(cell.liquid, 2.0);
    }
  }
}

TEST(EnergyBalanceSnow, ColdCaseWithoutSnowLeavesNoTemperatures) {
  const Energy e(Settings(60.0));
  const Energy::Forcing f = Forcing(-3.0, 0.7, 0.2, 0.0, 3.0, 0.8, 0.0, 0.0, 0.0);
  Energy::Cell cell;
  // Both temperatures start with valid values, so finding nodata afterwards shows that Cold
  // cleared them. The storages keep their defaults, and Prepare is skipped because the candidate
  // is given directly.
  cell.snowTemperature = 270.0;
  cell.surfaceTemperature = 268.0;
  const Energy::Outcome out = e.Cold(cell, f, 268.0, false, false);
  EXPECT_EQ(out.evaluations, 0);
  EXPECT_EQ(cell.snowTemperature, Energy::kNodata);
  EXPECT_EQ(cell.surfaceTemperature, Energy::kNodata);
}
