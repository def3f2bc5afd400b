#!/usr/bin/python3
"""Reference values for the soil column tests, from the closed-form van
Genuchten-Mualem relations (no tables):

1. steady downward flux B far above the table: the water content at which
   the Mualem conductivity equals B (scipy.optimize.brentq);
2. a storm on dry loam: the Richards equation by the method of lines on the
   test's layers (cell-centred heads, boundary conductivity the larger of
   the two layers' as far above the table, closed bottom, rain limited only
   when the top layer is saturated), scipy.integrate.solve_ivp (BDF).

Writes tests/unsatzone/SoilColumnReference.h:
    /usr/bin/python3 tools/soil_column_reference.py > tests/unsatzone/SoilColumnReference.h
Needs the Debian packages python3-numpy and python3-scipy.
"""
import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import brentq

# loam (Carsel & Parrish 1988), alpha 1/m, ksat m/s, tau 0.5
TS, TR, ALPHA, N, KS, TAU = 0.43, 0.078, 3.6, 1.56, 2.89e-6, 0.5
M = 1.0 - 1.0 / N


def se_of(theta):
    return np.clip((theta - TR) / (TS - TR), 1e-12, 1.0)


def kr(theta):
    se = se_of(theta)
    inner = 1.0 - (1.0 - se ** (1.0 / M)) ** M
    return se ** TAU * inner * inner


def psi(theta):
    se = se_of(theta)
    return np.where(se >= 1.0, 0.0, (np.maximum(se ** (-1.0 / M) - 1.0, 0.0)) ** (1.0 / N) / ALPHA)


def theta_of(psi_m):
    return TR + (TS - TR) * (1.0 + (ALPHA * psi_m) ** N) ** (-M)


def steady():
    b = 0.1 * KS
    return b, brentq(lambda t: KS * kr(t) - b, TR + 1e-9, TS)


STORM_LAYERS, STORM_D = 20, 0.1
STORM_RAIN = 10.0 / 1000.0 / 3600.0  # 10 mm/h
STORM_HOURS, STORM_END = 6.0, 24.0
STORM_START_SUCTION = 5.0  # m: dry loam
HEAVY_RAIN, HEAVY_HOURS = 40.0, 3.0  # mm/h above the saturated conductivity: the top saturates
MAXRATIO = 1000.0


def storm(rain_mm_h=10.0, hours=STORM_HOURS, end=STORM_END, times_h=(1.0, STORM_HOURS, STORM_END)):
    n, d = STORM_LAYERS, STORM_D
    rain_rate = rain_mm_h / 1000.0 / 3600.0
    zm = -(np.arange(n) + 0.5) * d  # middle elevations below the surface
    eps = 1e-5

    def fluxes(t, th):
        k = KS * kr(th)
        h = zm - psi(th)
        k1, k2 = k[:-1].copy(), k[1:].copy()
        # limited to the largest ratio, zero takes the other's value
        big = k1 > MAXRATIO * k2
        k2[big] = k1[big] / MAXRATIO
        big2 = k2 > MAXRATIO * k1
        k1[big2] = k2[big2] / MAXRATIO
        kb = np.maximum(k1, k2)
        q = np.zeros(n + 1)  # q[i]: across the lower boundary of layer i (q[0] the surface), + upward
        q[1:n] = -kb * (h[:-1] - h[1:]) / d
        rain = rain_rate if t < hours * 3600.0 else 0.0
        # the top layer takes the rain until it is saturated, then only what it passes on
        share = np.clip((TS - th[0]) / eps, 0.0, 1.0)
        q[0] = -(share * rain + (1.0 - share) * min(rain, -q[1]))
        return q

    def rhs(t, th):
        q = fluxes(t, th)
        return (q[1:] - q[:-1]) / d

    th0 = np.full(n, float(theta_of(STORM_START_SUCTION)))
    times = [h * 3600.0 for h in times_h]
    sol = solve_ivp(rhs, (0.0, end * 3600.0), th0, method="BDF", rtol=1e-8, atol=1e-10, t_eval=times,
                    max_step=60.0)
    assert sol.success, sol.message
    stored0 = th0.sum() * d
    infiltrated = [(sol.y[:, i].sum() * d - stored0) * 1000.0 for i in range(len(times))]
    return th0[0], times, infiltrated, [sol.y[:, i] for i in range(len(times))]


def main():
    b, theta_b = steady()
    th_start, times, infil, profiles = storm()
    _, heavy_times, heavy_infil, heavy_profiles = storm(HEAVY_RAIN, HEAVY_HOURS, HEAVY_HOURS, (1.0, 2.0, HEAVY_HOURS))
    print("#pragma once")
    print("// Made by tools/soil_column_reference.py (scipy brentq and solve_ivp on the closed-form")
    print("// van Genuchten-Mualem loam); do not edit.")
    print("namespace soilref {")
    print(f"inline constexpr double kSteadyFlux = {b!r};          // m/s, 0.1 ksat")
    print(f"inline constexpr double kSteadyTheta = {theta_b!r};  // Mualem K(theta) = flux")
    print(f"inline constexpr int kStormLayers = {STORM_LAYERS};")
    print(f"inline constexpr double kStormLayerThickness = {STORM_D!r};")
    print(f"inline constexpr double kStormStartSuction = {STORM_START_SUCTION!r};")
    print(f"inline constexpr double kStormStartTheta = {th_start!r};")
    print(f"inline constexpr double kStormRainMmPerHour = 10.0;")
    print(f"inline constexpr double kStormRainHours = {STORM_HOURS!r};")
    print("inline constexpr int kStormHours[3] = {" + ", ".join(str(int(t / 3600)) for t in times) + "};")
    print("inline constexpr double kStormInfiltrated[3] = {" + ", ".join(repr(float(x)) for x in infil) + "};  // mm")
    print("inline constexpr double kStormTheta[3][%d] = {" % STORM_LAYERS)
    for p in profiles:
        print("    {" + ", ".join(f"{float(x):.6f}" for x in p) + "},")
    print("};")
    print(f"inline constexpr double kHeavyRainMmPerHour = {HEAVY_RAIN!r};")
    print("inline constexpr int kHeavyHours[3] = {" + ", ".join(str(int(t / 3600)) for t in heavy_times) + "};")
    print("inline constexpr double kHeavyInfiltrated[3] = {" + ", ".join(repr(float(x)) for x in heavy_infil) + "};  // mm")
    print("inline constexpr double kHeavyTheta[3][%d] = {" % STORM_LAYERS)
    for p in heavy_profiles:
        print("    {" + ", ".join(f"{float(x):.6f}" for x in p) + "},")
    print("};")
    print("}  // namespace soilref")


if __name__ == "__main__":
    main()
