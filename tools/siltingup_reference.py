#!/usr/bin/python3
"""Reference values for the silting-up tests: the published formulas of the
rain energy (Wischmeier & Smith, metric), the geometric mean grain size and the
infiltration capacity falling with rain energy, transcribed in numpy and run
over a short series of hourly steps of one tilled cell.

Debian package: python3-numpy.
Run: /usr/bin/python3 tools/siltingup_reference.py  (prints C++ tables for tests/surface)
"""
import numpy as np

A, B, C, D, E, F, G, H = 65.0, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19
WEIGHTS = np.array([5.100385157531412, 2.1003620619491743, -1.0969100130080562, 7.100370545117563,
                    8.100370545117563, 9.100370545117563, 10.100370545117563])


def dg(fractions):
    return 10.0 ** (0.5 * float(np.dot(WEIGHTS, fractions)))


def energy_per_mm(p):
    if p >= 76.2:
        return 28.33
    if p > 0.05:
        return 8.73 * np.log10(p) + 11.89
    return 0.0


def run(rain, fractions, tillage_days, first_day, cover, min_pause, dt=60.0):
    sand = 100.0 * fractions[0]
    g = dg(fractions)
    i_inf = B * g ** C * sand ** D
    days = [tillage_days[-1] - 366] + list(tillage_days)
    pause, ekin, rows = 0.0, 0.0, []
    for step, w in enumerate(rain):
        j = first_day + step // 24
        if j >= days[-1]:
            tsbb = j - days[-1]
        else:
            l = next(i for i in range(1, len(days)) if j < days[i])
            tsbb = j - days[l - 1]
        tsbb = tsbb if tsbb > 0 else 0.3
        p = w / (dt / 60.0)
        pause = 0.0 if p > 0.05 else pause + dt / 1440.0
        cv = E * sand ** F * g ** G * tsbb ** H
        de = (1 - cover) * p * energy_per_mm(p) * dt / 60.0 if p > 0.05 else 0.0
        ekin = ekin + de if min_pause > pause else de
        ic = (i_inf + (A - i_inf) * np.exp(-cv * ekin)) * dt / 60.0
        qdsu = w - min(w, ic)
        rows.append((tsbb, pause, cv, ekin, ic, qdsu))
    return g, rows


def main():
    fractions = np.array([0.4, 0.35, 0.15, 0.05, 0.05, 0.0, 0.0])
    print("// dg of GrainSizeDist 0.4 0.35 0.15 0.05 0.05 0 0: %.17g" % dg(fractions))
    for p in (0.05, 0.5, 10.0, 76.2, 100.0):
        print("// e(%g) = %.17g" % (p, energy_per_mm(p)))
    rain = [0.0, 12.0, 30.0, 4.0, 0.0, 0.0, 0.0, 0.0, 25.0, 0.02, 0.0, 0.0, 0.0, 0.0, 0.0, 60.0]
    g, rows = run(rain, fractions, [100, 250], 182, 0.3, 0.2)
    print("// steps on day 182 (1 July), tillage days 100 250, cover 0.3, minimum rain pause 0.2 d")
    print("// rain, {TSBB, rain pause, C_v, EKIN, IC, QDSU}")
    for w, r in zip(rain, rows):
        print("      {%g, {%s}}," % (w, ", ".join("%.17g" % v for v in r)))


if __name__ == "__main__":
    main()
