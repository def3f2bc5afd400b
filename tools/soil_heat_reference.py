#!/usr/bin/python3
"""Reference values for the soil heat tests:

1. one implicit heat step of a six-layer column with water moving through
   it, set up as a banded matrix from the backward-Euler upwind equations
   and solved with scipy.linalg.solve_banded;
2. the TTOP permafrost model (Smith & Riseborough 2002) with the
   conductivities of the geometric-mean mixing, and the profile below and
   above the permafrost table (numpy).

    /usr/bin/python3 tools/soil_heat_reference.py > tests/unsatzone/SoilHeatReference.h
Needs the Debian packages python3-numpy and python3-scipy.
"""
import numpy as np
from scipy.linalg import solve_banded

W = 4187000.0  # J/m3/K of water

# the column of the implicit step (layers 1..6)
D = np.array([0.05, 0.1, 0.1, 0.2, 0.3, 0.5])
LAM = np.array([0.8, 1.1, 1.3, 1.5, 1.7, 2.0])
CV = np.array([2.1e6, 2.3e6, 2.4e6, 2.5e6, 2.6e6, 2.6e6])
T = np.array([1.0, 2.0, 3.5, 4.0, 5.0, 6.0])
# q[0..6]: flux across the lower boundary of each layer (q[0] the surface), + upward
Q = np.array([-2e-6, -1.5e-6, -1e-6, 5e-7, 3e-7, -2e-7, 4e-7])
M = np.array([0.0, 3e-7, 1e-7, 0.0, 0.0, 2e-8])  # macropore inflow per layer
DT, TB, TLOW, TMACRO = 3600.0, 9.0, 2.0, 7.0


def implicit_step():
    n = len(D)
    a = np.zeros((n, n))
    b = T.copy()
    for k in range(n):
        c = DT / (D[k] * CV[k])
        # conduction to the neighbours (half-layer distance to the boundaries)
        if k > 0:
            g = 2.0 * LAM[k - 1] / (D[k - 1] + D[k]) * c
            a[k, k] += g
            a[k, k - 1] -= g
        else:
            g = 2.0 * LAM[k] / D[k] * c
            a[k, k] += g
            b[k] += g * TB
        if k < n - 1:
            g = 2.0 * LAM[k] / (D[k] + D[k + 1]) * c
            a[k, k] += g
            a[k, k + 1] -= g
        else:
            g = 2.0 * LAM[k] / D[k] * c
            a[k, k] += g
            b[k] += g * TLOW
        # water entering from above, below and the macropores, at the temperature it comes from
        h = W * c
        top_in = -Q[k] if Q[k] < 0 else 0.0
        bottom_in = Q[k + 1] if Q[k + 1] > 0 else 0.0
        a[k, k] += (top_in + bottom_in + M[k]) * h
        if k > 0:
            a[k, k - 1] -= top_in * h
        else:
            b[k] += top_in * h * TB
        if k < n - 1:
            a[k, k + 1] -= bottom_in * h
        else:
            b[k] += bottom_in * h * TLOW
        b[k] += M[k] * h * TMACRO
        a[k, k] += 1.0
    banded = np.zeros((3, n))
    for k in range(n):
        banded[1, k] = a[k, k]
        if k > 0:
            banded[2, k - 1] = a[k, k - 1]
        if k < n - 1:
            banded[0, k + 1] = a[k, k + 1]
    return solve_banded((1, 1), banded, b)


# TTOP: 6 layers of 0.25 m; k = 4 (1 m), kk = 1
TT_D = np.array([0.25] * 6)
TT_THS = np.array([0.45, 0.45, 0.42, 0.42, 0.40, 0.40])
TT_TH = np.array([0.30, 0.32, 0.35, 0.36, 0.38, 0.40])
TT_DRY = np.array([0.9, 0.9, 1.5, 1.5, 2.0, 2.0])
LAM_W, LAM_I = 0.5562, 2.33
FDD, TDD, YEARS = 1800.0, 900.0, 1.0
NF, NT = 0.6, 0.9
MAAT, G = -3.0, 0.06


def lam(k, water):
    ts, th, ld = TT_THS[k], TT_TH[k], TT_DRY[k]
    s = th + 1.0 - ts
    return 0.0262 * (ts - th) + s * ld ** ((1.0 - ts) / s) * (LAM_W if water else LAM_I) ** (th / s)


def ttop():
    kk = 0  # layer 1
    lf, lt = lam(kk, False), lam(kk, True)
    top = (NT * lt * TDD - NF * lf * FDD) / (lf * YEARS * 365.0)
    temps = np.zeros(7)
    k = 4
    temps[k] = top
    for l in range(k + 1, 7):
        temps[l] = temps[l - 1] + TT_D[l - 1] * G / lam(l - 1, temps[l - 1] > 0.0)
    depth = np.concatenate(([0.0], np.cumsum(TT_D)))
    for l in range(k - 1, -1, -1):
        temps[l] = MAAT + (top - MAAT) * depth[l] / depth[k]
    return lf, lt, top, temps


def main():
    t = implicit_step()
    lf, lt, top, temps = ttop()
    print("#pragma once")
    print("// Made by tools/soil_heat_reference.py (scipy solve_banded, numpy); do not edit.")
    print("namespace heatref {")
    print("inline constexpr double kImplicit[6] = {" + ", ".join(repr(float(x)) for x in t) + "};")
    print(f"inline constexpr double kFrozenConductivity = {lf!r};")
    print(f"inline constexpr double kThawedConductivity = {lt!r};")
    print(f"inline constexpr double kTtop = {top!r};")
    print("inline constexpr double kProfile[7] = {" + ", ".join(repr(float(x)) for x in temps) + "};")
    print("}  // namespace heatref")


if __name__ == "__main__":
    main()
