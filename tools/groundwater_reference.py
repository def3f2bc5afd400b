#!/usr/bin/python3
"""Reference values of the groundwater tests, written as a C++ header.

    /usr/bin/python3 tools/groundwater_reference.py > tests/groundwater/GroundwaterReference.h

Needs the Debian packages python3-numpy and python3-scipy. The discrete
systems are transcribed here from the model's rules (face transmissivities,
theta-method balance, line-solver rows) and solved with scipy, independently
of the C++ code; the analytic cases use scipy.special. The grids of each case
are given by the same small formulas in tests/groundwater/GroundwaterRig.h.
"""
import math

import numpy as np
from scipy.linalg import solve_banded
from scipy.sparse import lil_matrix
from scipy.sparse.linalg import spsolve
from scipy.special import erfc, exp1

NODATA = -9999.0
SOIL_DEPTH = 1.5  # the rig's soil type: horizons of 0.5 m and 1.0 m


# ---------------------------------------------------------------- face rules

def own_t(k_raw, k_eff, cond, h, u, glacier, strict):
    if glacier > 0.0:
        return 0.0
    confined = h > u + 0.01 if strict else h >= u + 0.01
    return k_raw * cond if confined else (h - u + k_eff) * cond


def face_t(cell, nb, partner, strict):
    """cell, nb: dicts with K (raw), Keff, k, h, u, g (glacier fraction)."""
    own = own_t(cell["K"], cell["Keff"], cell["k"], cell["h"], cell["u"], cell["g"], strict)
    other = own_t(nb["K"], nb["Keff"], nb["k"], nb["h"], nb["u"], nb["g"], False) if partner else 0.0
    if own > 0.0:
        a, b = own, other
    elif other > 0.0 and cell["h"] < nb["h"] and cell["k"] > 0.0 and cell["g"] == 0.0:
        a, b = other, other
    else:
        a, b = 0.0, other
    if not partner or other <= 0.0:
        if partner and a > 0.0 and cell["h"] > nb["h"] and nb["k"] > 0.0 and nb["g"] == 0.0:
            b = a
        else:
            b = 0.0
    return 2.0 * a * b / (a + b) if a + b > 0.0 else 0.0


def leakage_difference(hu, hd, ud):
    if hu < hd:
        d = hd - hu
    elif hd < ud:
        d = min(ud - hu, 0.0)
    else:
        d = hd - hu
    return max(-1.0, min(1.0, d))


def transmissivities(n, m, zone, K, kx, ky, h, u, g):
    """Face transmissivities of one layer (flow control 1, no frozen ground)."""
    tx = np.zeros((n + 2, m + 2))
    ty = np.zeros((n + 2, m + 2))
    for r in range(1, n + 1):
        for c in range(1, m + 1):
            if zone[r][c] == NODATA or g[r][c] >= 1.0:
                continue
            def side(rr, cc, cond, neighbour):
                kk = 0.0 if neighbour and g[rr][cc] >= 1.0 else K[rr][cc]
                return {"K": K[rr][cc], "Keff": kk, "k": cond[rr][cc], "h": h[rr][cc], "u": u[rr][cc], "g": g[rr][cc]}
            if c < m:
                tx[r][c] = face_t(side(r, c, kx, False), side(r, c + 1, kx, True), zone[r][c + 1] != NODATA, True)
            if r < n:
                ty[r][c] = face_t(side(r, c, ky, False), side(r + 1, c, ky, True), zone[r + 1][c] != NODATA, False)
    return tx, ty


def grid(n, m, f):
    a = np.full((n + 2, m + 2), NODATA)
    for r in range(1, n + 1):
        for c in range(1, m + 1):
            a[r][c] = f(r, c)
    return a


# ---------------------------------------------------------------- theta method

def theta_step(n, m, dx, dt, alpha, active, fixed, tx, ty, S, Q, hold):
    """Heads after one sub-step of the point iteration's system, by spsolve.
    fixed: value or None per cell; hold: start heads (fixed cells already fixed)."""
    index = {}
    for r in range(1, n + 1):
        for c in range(1, m + 1):
            if active[r][c] and fixed[r][c] is None:
                index[(r, c)] = len(index)
    A = lil_matrix((len(index), len(index)))
    rhs = np.zeros(len(index))
    area = dx * dx
    h = hold.copy()
    for (r, c), i in index.items():
        cs = []
        if r > 1:
            cs.append((r - 1, c, ty[r - 1][c]))
        if c < m:
            cs.append((r, c + 1, tx[r][c]))
        if r < n:
            cs.append((r + 1, c, ty[r][c]))
        if c > 1:
            cs.append((r, c - 1, tx[r][c - 1]))
        sum_c = sum(cc for _, _, cc in cs)
        A[i, i] = area * S[r][c] / dt + alpha * sum_c
        b = (1.0 - alpha) * (sum(cc * hold[rr][kk] for rr, kk, cc in cs) - hold[r][c] * sum_c)
        b += area * (S[r][c] * hold[r][c] / dt + Q[r][c])
        for rr, kk, cc in cs:
            if cc == 0.0:
                continue
            if (rr, kk) in index:
                A[i, index[(rr, kk)]] -= alpha * cc
            else:
                b += alpha * cc * hold[rr][kk]
        rhs[i] = b
    x = spsolve(A.tocsr(), rhs)
    for (r, c), i in index.items():
        h[r][c] = x[i]
    return h


# ---------------------------------------------------------------- the rig's two-layer case

def two_layer_case(alpha):
    n, m, dx, dt = 6, 7, 50.0, 3600.0
    z = grid(n, m, lambda r, c: 100.0 + 0.5 * r + 0.3 * c)
    d = grid(n, m, lambda r, c: -0.5 - 0.1 * ((r + 2 * c) % 4))
    kx1 = grid(n, m, lambda r, c: 1e-4 * (1 + ((3 * r + c) % 4) / 2))
    ky1 = grid(n, m, lambda r, c: 1e-4 * (1 + ((r + 2 * c) % 3) / 2))
    kx2 = grid(n, m, lambda r, c: 5e-4 * (1 + ((r + c) % 3) / 3))
    ky2 = grid(n, m, lambda r, c: 4e-4 * (1 + ((2 * r + c) % 5) / 4))
    s1 = grid(n, m, lambda r, c: 0.15)
    s2 = grid(n, m, lambda r, c: 1e-3 * (1 + (r % 2)))
    kol = grid(n, m, lambda r, c: 1e-7 * (1 + (c % 2)))
    h1file = grid(n, m, lambda r, c: z[r][c] + d[r][c] - 0.05 * (c % 2))
    h2file = grid(n, m, lambda r, c: z[r][c] - 0.4 + 0.02 * r)
    zone = grid(n, m, lambda r, c: 1.0)
    g = grid(n, m, lambda r, c: 0.0)
    K1 = grid(n, m, lambda r, c: SOIL_DEPTH)
    K2 = grid(n, m, lambda r, c: 15.0)
    u1 = z
    u2 = grid(n, m, lambda r, c: z[r][c] - SOIL_DEPTH)
    fixed1 = [[None] * (m + 2) for _ in range(n + 2)]
    fixed2 = [[None] * (m + 2) for _ in range(n + 2)]
    fixed1[6][2] = z[6][2] - 0.3
    fixed2[3][7] = 101.0
    flux1 = grid(n, m, lambda r, c: 0.0)
    flux2 = grid(n, m, lambda r, c: 0.0)
    flux1[2][5] = 1e-8
    flux2[4][3] = -2e-7
    active = [[r >= 1 and r <= n and c >= 1 and c <= m for c in range(m + 2)] for r in range(n + 2)]

    leak1 = grid(n, m, lambda r, c: leakage_difference(h1file[r][c], h2file[r][c], u2[r][c]) * kol[r][c])
    hold1 = grid(n, m, lambda r, c: z[r][c] + d[r][c])
    hold2 = h2file.copy()
    tx1, ty1 = transmissivities(n, m, zone, K1, kx1, ky1, hold1, u1, g)
    tx2, ty2 = transmissivities(n, m, zone, K2, kx2, ky2, hold2, u2, g)
    # conductances: equal cell sizes, so c = T
    for r in range(1, n + 1):
        for c in range(1, m + 1):
            if fixed1[r][c] is not None:
                hold1[r][c] = fixed1[r][c]
            if fixed2[r][c] is not None:
                hold2[r][c] = fixed2[r][c]
    S1 = grid(n, m, lambda r, c: s1[r][c])  # layer 1: below its top, own (= layer 1's) coefficient
    S2 = grid(n, m, lambda r, c: s2[r][c] if hold2[r][c] >= u2[r][c] else s1[r][c])
    Q1 = grid(n, m, lambda r, c: flux1[r][c] + leak1[r][c])
    Q2 = grid(n, m, lambda r, c: flux2[r][c] - leak1[r][c])
    h1 = theta_step(n, m, dx, dt, alpha, active, fixed1, tx1, ty1, S1, Q1, hold1)
    h2 = theta_step(n, m, dx, dt, alpha, active, fixed2, tx2, ty2, S2, Q2, hold2)
    return h1, h2, leak1


# ---------------------------------------------------------------- line solver case

def line_case():
    """Layer 1 of a 5 x 8 grid, method 2, one pass."""
    n, m, dx, dt = 5, 8, 20.0, 1800.0
    z = grid(n, m, lambda r, c: 50.0 + 0.2 * r - 0.1 * c)
    d = grid(n, m, lambda r, c: -0.4 - 0.05 * ((r * c) % 5))
    kx = grid(n, m, lambda r, c: 2e-4 * (1 + ((r + 3 * c) % 4) / 3))
    ky = grid(n, m, lambda r, c: 3e-4 * (1 + ((2 * r + c) % 3) / 2))
    S = grid(n, m, lambda r, c: 0.1 + 0.02 * (c % 3))
    zone = grid(n, m, lambda r, c: 1.0)
    zone[4][6] = NODATA
    g = grid(n, m, lambda r, c: 0.0)
    g[2][4] = 1.0   # full glacier: not usable, splits its row
    g[4][2] = 0.5   # partial glacier: no faces
    K = grid(n, m, lambda r, c: SOIL_DEPTH)
    fixed = [[None] * (m + 2) for _ in range(n + 2)]
    fixed[3][5] = 49.0
    flux = grid(n, m, lambda r, c: NODATA)
    flux[4][2] = 1e-6  # the isolated cell rises
    flux[1][3] = 5e-7
    h = grid(n, m, lambda r, c: z[r][c] + d[r][c] if zone[r][c] != NODATA else NODATA)
    old = h.copy()
    tx, ty = transmissivities(n, m, zone, K, kx, ky, h, z, g)

    def usable(r, c):
        return zone[r][c] != NODATA and g[r][c] < 1.0

    def partner(r, c):
        return 1 <= r <= n and 1 <= c <= m and zone[r][c] != NODATA and g[r][c] != 1.0

    def any_face(r, c):
        return tx[r][c] > 0 or (c > 1 and tx[r][c - 1] > 0) or ty[r][c] > 0 or (r > 1 and ty[r - 1][c] > 0)

    def joins(r, c):
        return usable(r, c) and fixed[r][c] is None and any_face(r, c)

    runs = 0
    for r in range(1, n + 1):
        c = 1
        while c <= m:
            if not joins(r, c):
                if zone[r][c] != NODATA:
                    if fixed[r][c] is not None:
                        h[r][c] = fixed[r][c]
                    if flux[r][c] != NODATA and not any_face(r, c):
                        h[r][c] += flux[r][c] * dt / S[r][c]
                c += 1
                continue
            s = c
            e = c
            while e + 1 <= m and joins(r, e + 1):
                e += 1
            size = e - s + 1
            ab = np.zeros((3, size))
            rhs = np.zeros(size)
            for i in range(s, e + 1):
                j = i - s
                aw = tx[r][i - 1] / dx if i > 1 and partner(r, i - 1) else 0.0
                ae = tx[r][i] / dx if i < m and partner(r, i + 1) else 0.0
                qn = (old[r][i] - old[r - 1][i]) * ty[r - 1][i] / (dx * dx) if r > 1 and partner(r - 1, i) else 0.0
                qs = (old[r + 1][i] - old[r][i]) * ty[r][i] / (dx * dx) if r < n and partner(r + 1, i) else 0.0
                q = flux[r][i] if flux[r][i] != NODATA else 0.0
                b = -dx * S[r][i] / dt - aw - ae
                dd = dx * (-S[r][i] * h[r][i] / dt - qs + qn - q)
                if i > 1 and fixed[r][i - 1] is not None:
                    dd -= aw * h[r][i - 1]
                    aw = 0.0
                if i < m and fixed[r][i + 1] is not None:
                    dd -= ae * h[r][i + 1]
                    ae = 0.0
                ab[1][j] = b
                if j > 0:
                    ab[2][j - 1] = aw  # sub-diagonal
                if j < size - 1:
                    ab[0][j + 1] = ae  # super-diagonal
                rhs[j] = dd
            x = solve_banded((1, 1), ab, rhs)
            for i in range(s, e + 1):
                h[r][i] = x[i - s]
            runs += 1
            c = e + 1
    return h, runs


# ---------------------------------------------------------------- one tridiagonal system per size

def tridiagonal_cases():
    cases = []
    rng = np.random.default_rng(20240611)
    for size in (1, 2, 7):
        a = rng.uniform(0.1, 1.0, size)
        c = rng.uniform(0.1, 1.0, size)
        b = -(a + c + rng.uniform(0.5, 2.0, size))
        d = rng.uniform(-5.0, 5.0, size)
        ab = np.zeros((3, size))
        ab[1] = b
        ab[0][1:] = c[:-1]
        ab[2][:-1] = a[1:]
        cases.append((a, b, c, d, solve_banded((1, 1), ab, d)))
    return cases


# ---------------------------------------------------------------- analytic cases

def step_response():
    """Head step at x = 0 in a confined strip: h0 + dh erfc(x / (2 sqrt(T t / S)))."""
    T, S, dx, dt, steps, dh = 1e-2, 0.1, 10.0, 3600.0, 10, 1.0
    t = steps * dt
    x = np.arange(0, 30) * dx
    return dh * erfc(x / (2.0 * math.sqrt(T * t / S)))


def theis():
    """Drawdown at r cells from a well pumping Q = q A: Q / (4 pi T) W(u), u = r^2 S / (4 T t)."""
    T, S, dx, q, dt, steps = 1e-3, 1e-4, 10.0, -1e-4, 600.0, 6
    Q = -q * dx * dx
    t = steps * dt
    radii = np.arange(5, 21)
    r = radii * dx
    return radii, Q / (4.0 * math.pi * T) * exp1(r * r * S / (4.0 * T * t))


def dupuit():
    """Saturated thickness between fixed thicknesses 20 m and 10 m over 100 cells: b^2 linear."""
    n, b0, b1 = 100, 20.0, 10.0
    x = np.arange(n) / (n - 1)
    return np.sqrt(b0 * b0 + (b1 * b1 - b0 * b0) * x)


# ---------------------------------------------------------------- output

def emit(name, values):
    flat = [float(v) for v in np.asarray(values).ravel()]
    body = ", ".join("%.17g" % v for v in flat)
    print("inline constexpr double %s[] = {%s};" % (name, body))


def emit_grid(name, a, n, m):
    emit(name, [a[r][c] for r in range(1, n + 1) for c in range(1, m + 1)])


def main():
    print("#pragma once")
    print("// Written by tools/groundwater_reference.py (scipy); do not edit.")
    print("namespace groundwater_reference {")
    for alpha, tag in ((0.5, "Half"), (1.0, "Implicit")):
        h1, h2, leak = two_layer_case(alpha)
        emit_grid("kTwoLayer%sHead1" % tag, h1, 6, 7)
        emit_grid("kTwoLayer%sHead2" % tag, h2, 6, 7)
        if tag == "Half":
            emit_grid("kTwoLayerLeakage1", leak, 6, 7)
    h, runs = line_case()
    emit_grid("kLineHeads", h, 5, 8)
    print("inline constexpr int kLineRuns = %d;" % runs)
    for k, (a, b, c, d, x) in enumerate(tridiagonal_cases()):
        for label, v in (("A", a), ("B", b), ("C", c), ("D", d), ("X", x)):
            emit("kTridiagonal%d%s" % (k, label), v)
    emit("kStepResponse", step_response())
    radii, s = theis()
    emit("kTheisRadius", radii)
    emit("kTheisDrawdown", s)
    emit("kDupuitThickness", dupuit())
    print("}  // namespace groundwater_reference")


if __name__ == "__main__":
    main()
