#!/usr/bin/python3
"""Reference values for the surface-routing tests, from tools independent of Kavro.

  gdaldem  : aspect by Zevenbergen-Thorne at the cells of an integer DEM whose
             steepest drop is tied (the central-difference aspect of the routing)
  numpy    : the vegetation-drag roughness law, transcribed from its formulas
  scipy    : the single linear storage as scipy.signal.lfilter, one implicit
             step of the head method as scipy.sparse.linalg.spsolve, and the
             velocity of a direction as the root of the flow law found by
             scipy.optimize.brentq

Debian packages: gdal-bin, python3-numpy, python3-scipy.
Run: /usr/bin/python3 tools/surface_reference.py  (prints C++ tables for tests/surface)
"""
import math
import os
import subprocess
import tempfile

import numpy as np
from scipy.optimize import brentq
from scipy.signal import lfilter
from scipy.sparse import lil_matrix
from scipy.sparse.linalg import spsolve

# ---------------------------------------------------------------- tie aspects
DEM = [
    [5, 5, 4, 4, 3, 3, 3, 2, 2],
    [5, 4, 4, 3, 3, 2, 3, 2, 1],
    [4, 4, 3, 3, 2, 2, 2, 1, 1],
    [4, 3, 3, 2, 2, 1, 2, 1, 0],
    [3, 3, 2, 2, 1, 1, 1, 0, 0],
    [3, 2, 2, 1, 1, 0, 1, 0, 0],
    [2, 2, 1, 2, 0, 0, 0, 1, 0],
    [2, 1, 1, 0, 0, 1, 0, 0, 0],
    [1, 1, 0, 0, 0, 0, 1, 0, 0],
]
CELL = 10.0


def tie_cells(z):
    """Interior cells where two or more of the drops to NE..NW equal the largest drop."""
    offsets = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]
    cells = []
    n = len(z)
    for r in range(1, n - 1):
        for c in range(1, n - 1):
            drops = []
            for k, (dr, dc) in enumerate(offsets):
                dist = CELL * (1.414 if k % 2 == 1 else 1.0)
                drops.append((z[r][c] - z[r + dr][c + dc]) / dist)
            best = max(drops)
            if sum(1 for d in drops[1:] if d == best) >= 2:
                cells.append((r, c))
    return cells


def gdal_aspects():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "dem.asc")
        dst = os.path.join(tmp, "aspect.tif")
        with open(src, "w") as f:
            f.write("ncols 9\nnrows 9\nxllcorner 0\nyllcorner 0\ncellsize %g\nNODATA_value -9999\n" % CELL)
            for row in DEM:
                f.write(" ".join(str(v) for v in row) + "\n")
        subprocess.run(["gdaldem", "aspect", "-alg", "ZevenbergenThorne", "-zero_for_flat", "-q", src, dst],
                       check=True)
        out = subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", dst, os.path.join(tmp, "a.asc")],
                             check=True)
        lines = open(os.path.join(tmp, "a.asc")).read().split("\n")
        body = [l for l in lines if l and not l[0].isalpha()]
        return [[float(v) for v in l.split()] for l in body]


def print_ties():
    aspects = gdal_aspects()
    print("// gdaldem aspect -alg ZevenbergenThorne -zero_for_flat: {row, column (1-based), aspect}")
    for r, c in tie_cells(DEM):
        print("      {%d, %d, %.6f}," % (r + 1, c + 1, aspects[r][c]))


# ---------------------------------------------------------- vegetation drag
def drag_roughness(kst, sd, dx, dy, cwr, v, h, u, min_depth, err_a, steps):
    """k of the vegetation-drag law for velocity v, depth h and slope term u."""
    g = 9.8159
    lam_v = 0.0
    if sd >= 0.001 and h >= min_depth:
        rd = v * sd * 1e6
        cd = 3.07 * rd ** -0.168 if rd < 800 else (1.0 if rd < 8000 else (1.2 if rd < 10000 else cwr))
        s = v * v / cd / 25.0 if u * cd / (v * v) > 0.04 else u
        a = 50.0 * sd
        if a > err_a and steps > 0:
            prev = 0.0
            for _ in range(steps):
                a_new = cd * 128.9 * sd * (a * g * s / (0.5 * v * v) + 1.0) ** -2.14
                a = a_new
                if abs(prev - a_new) <= err_a:
                    break
                prev = a_new
        p1 = a ** 0.59
        p2 = (cd * sd) ** 0.41
        p3 = (a / dx) ** -0.48
        p4 = (p2 * 0.24 * p1 / dy) ** 1.1
        fr = v / math.sqrt(g * h)
        dy2 = 5 * sd if dy <= 5 * sd else dy
        r = dy2 / (dy2 - sd)
        if r ** 3 * fr > 0.666:
            fr = 2.0 / (3.0 * r ** 3)
        if fr < 0.05:
            fr2, f2 = 0.05, 799.9999999999999
        else:
            fr2, f2 = fr, 2.0 / fr ** 2
        b = 0.4
        if steps > 0:
            y = 0.6
            for _ in range(steps):
                d = (y - r) * 2 * fr2 / (y * y - 1)
                if abs(y - d) <= 0.0001:
                    break
                y = d
            b = 1.0 - d
        lam_v = 4 * h * sd / (dx * dy2) * (b * f2 + 1.31 * cd * (1.15 * p3 + 0.5 * p4))
    lam = 78.5272 / (kst * kst * h ** 0.3333) + lam_v
    q = 78.5272 / (lam * h ** 0.3333)
    return math.sqrt(q) if q > 0 else 0.001


DRAG_CASES = [  # kst, sd, dx, dy, cwr, v, h, u
    (12.0, 0.004, 0.3, 0.25, 1.5, 0.05, 0.02, 0.1),
    (12.0, 0.004, 0.3, 0.25, 1.5, 0.4, 0.05, 0.2),
    (20.0, 0.01, 0.5, 0.6, 1.7, 1.2, 0.1, 0.3),
    (8.0, 0.002, 0.1, 0.01, 1.5, 0.02, 0.03, 0.05),
]


def print_drag():
    print("// numpy transcription of the vegetation-drag law: {kst, sd, dx, dy, C_WR, v, h, u, k}")
    for kst, sd, dx, dy, cwr, v, h, u in DRAG_CASES:
        k = drag_roughness(kst, sd, dx, dy, cwr, v, h, u, 0.01, 0.001, 20)
        print("      {%g, %g, %g, %g, %g, %g, %g, %g, %.17g}," % (kst, sd, dx, dy, cwr, v, h, u, k))


# ------------------------------------------------------ direction velocity
def residue_roughness(kst, rough1, rough2, rc, v, h):
    if not rc > 0:
        return kst
    re = 4e6 * v * h
    a, b, c = rough1 if re < 20000 else rough2
    return re ** c / (a * (100 * rc) ** b)


RESIDUE = (15.0, (0.02, 0.7, 0.15), (0.5, 0.3, 0.4), 0.2)  # kst, rough coefficients 1 and 2, residue coverage
DRAG = (12.0, 0.004, 0.3, 0.25, 1.5)  # kst, stem diameter, crop distances x and y, drag coefficient


def direction_velocity(roughness, cs, diagonal, depth, drop, dt_max=600.0):
    """v and q of one direction of weight 1 (no concentration): the root of the
    flow law v = hf^0.66667 k u with hf = qmax / (v wd), then, where that depth
    exceeds the cell's water, the root with the depth fixed to it."""
    a = 0.66667
    wd = cs * (1.4142135 if diagonal else 1.0)
    u = math.sqrt(drop / wd)
    qmax = min(2 * cs * cs * drop / dt_max, cs * cs * depth / dt_max)
    law = lambda v: (qmax / (v * wd)) ** a * roughness(v, qmax / (v * wd), u) * u - v
    v = brentq(law, 1e-9, 100.0, xtol=1e-16, rtol=8.9e-16, maxiter=500)
    hf = qmax / (v * wd)
    if hf > depth:
        hf = depth
        v = brentq(lambda x: u * roughness(x, hf, u) * hf ** a - x, 1e-9, 100.0, xtol=1e-16, rtol=8.9e-16,
                   maxiter=500)
    return v, wd * v * hf


VELOCITY_CASES = [  # law, parameters, cell size, diagonal, depth, drop, start velocity
    # the first: a start where the damped iteration of the past stopped 1.7e-6 m/s short
    ("strickler", (10.0,), 100.0, True, 0.20686848118259035, 0.004151103412504679, 0.5914011035251898),
    ("strickler", (20.0,), 10.0, False, 0.01, 0.5, 0.1),
    ("strickler", (10.0,), 100.0, False, 0.003, 0.0005, 0.1),  # depth-limited
    ("residue", RESIDUE, 25.0, False, 0.02, 0.3, 0.1),
    ("residue", RESIDUE, 25.0, True, 0.4, 0.02, 0.3),
    ("residue", RESIDUE, 100.0, False, 0.003, 0.0005, 0.1),  # depth-limited
    ("drag", DRAG, 10.0, False, 0.05, 0.2, 0.1),
    ("drag", DRAG, 10.0, True, 0.3, 0.05, 0.05),
    ("drag", DRAG, 100.0, False, 0.003, 0.0005, 0.1),  # depth-limited
]


def velocity_law(name, p):
    if name == "strickler":
        return lambda v, h, u: p[0]
    if name == "residue":
        return lambda v, h, u: residue_roughness(p[0], p[1], p[2], p[3], v, h)
    return lambda v, h, u: drag_roughness(p[0], p[1], p[2], p[3], p[4], v, h, u, 0.01, 0.001, 20)


def print_velocities():
    print("// scipy.optimize.brentq roots of the flow law: {law, cell size, diagonal, depth, drop, v0, v, q}")
    for name, p, cs, diagonal, depth, drop, v0 in VELOCITY_CASES:
        v, q = direction_velocity(velocity_law(name, p), cs, diagonal, depth, drop)
        print("      {%s, %g, %s, %.17g, %.17g, %.17g, %.17g, %.17g}," %
              (name, cs, "true" if diagonal else "false", depth, drop, v0, v, q))


# ----------------------------------------------------------- linear storage
def print_storage():
    k = math.exp(-60.0 / 240.0)
    qd = np.array([0, 3.0, 1.5, 0, 0, 2.0, 0, 0, 0, 0])
    out = lfilter([1 - k], [1, -k], qd)
    print("// scipy.signal.lfilter([1-k], [1,-k], QD), k = exp(-60/240)")
    print("      " + ", ".join("%.17g" % v for v in out))


# ------------------------------------------------------- implicit head step
HEAD_SIDE = 6


def head_inputs(r, c):
    """Ground and water-surface height of cell (r, c), 1-based: every cell wet above all ground."""
    z = 100.0 + 0.01 * ((r * 3 + c * 5) % 7) / 7.0
    h = 100.2 + 0.05 * math.sin(r * 1.3) * math.cos(c * 0.7)
    return z, h


def print_heads():
    n, cell, dt, manning = HEAD_SIDE, 10.0, 60.0, 10.0
    z = np.zeros((n + 2, n + 2))
    h0 = np.zeros((n + 2, n + 2))
    for r in range(1, n + 1):
        for c in range(1, n + 1):
            z[r, c], h0[r, c] = head_inputs(r, c)
    g = (h0 - z) * manning
    # face conductances: harmonic means of the cells' conductances
    cx = np.zeros((n + 2, n + 2))
    cy = np.zeros((n + 2, n + 2))
    for r in range(1, n + 1):
        for c in range(1, n + 1):
            if c < n:
                cx[r, c] = 2 * g[r, c] * g[r, c + 1] / (g[r, c] + g[r, c + 1])
            if r < n:
                cy[r, c] = 2 * g[r, c] * g[r + 1, c] / (g[r, c] + g[r + 1, c])
    idx = lambda r, c: (r - 1) * n + (c - 1)
    a = lil_matrix((n * n, n * n))
    b = np.zeros(n * n)
    area = cell * cell
    for r in range(1, n + 1):
        for c in range(1, n + 1):
            i = idx(r, c)
            a[i, i] = area / dt
            b[i] = area / dt * h0[r, c]
            for rr, cc, k in ((r - 1, c, cy[r - 1, c]), (r + 1, c, cy[r, c]), (r, c - 1, cx[r, c - 1]),
                              (r, c + 1, cx[r, c])):
                if 1 <= rr <= n and 1 <= cc <= n:
                    a[i, i] += k
                    a[i, idx(rr, cc)] -= k
    x = spsolve(a.tocsr(), b)
    print("// scipy.sparse.linalg.spsolve of one implicit head step (6 x 6, dt 60 s), row by row")
    for r in range(n):
        print("      " + ", ".join("%.15f" % v for v in x[r * n:(r + 1) * n]) + ",")


if __name__ == "__main__":
    print_ties()
    print_drag()
    print_velocities()
    print_storage()
    print_heads()
