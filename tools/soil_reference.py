#!/usr/bin/python3
"""Reference values of the soil model's tests, computed independently with numpy.

1. Cold-start water contents: the closed-form van Genuchten retention curve
   theta(psi) = theta_r + (theta_s - theta_r) / (1 + (alpha psi)^n)^(1 - 1/n)
   at the height of each layer's middle above the reference point, for the
   loam column of tests/unsatzone/SoilModelRig.h (layers 1-4 of 0.05 m,
   5-10 of 0.2 m, surface at 500 m).
2. Depth integrals: the sum of v_k times the overlap of layer k with [b, e]
   (and the depth-weighted mean of v_k / theta_s,k), e the column base less
   1e-8 m when the range reaches beyond it.

Run: /usr/bin/python3 tools/soil_reference.py   (Debian package python3-numpy)
"""
import numpy as np

thickness = np.array([0.05] * 4 + [0.2] * 6)
theta_s = np.array([0.43] * 4 + [0.41] * 6)
theta_r = np.array([0.08] * 4 + [0.07] * 6)
alpha = np.array([3.6] * 4 + [2.5] * 6)
n_vg = np.array([1.56] * 4 + [1.4] * 6)

bottom = 500.0 - np.cumsum(thickness)
top = bottom + thickness
middle = (top + bottom) / 2


def vg(psi, k):
    m = 1.0 - 1.0 / n_vg[k]
    return theta_r[k] + (theta_s[k] - theta_r[k]) / (1.0 + (alpha[k] * psi) ** n_vg[k]) ** m


def cold_start(g):
    """layers 1..g above the table, reference the middle of layer g + 1 or the base"""
    ref = middle[g] if g < len(thickness) else bottom[-1]
    return [vg(middle[k] - ref, k) if k < g else theta_s[k] for k in range(len(thickness))]


print("// cold start, ini_gw_level 2 (g = 5)")
print("{" + ", ".join("%.15g" % v for v in cold_start(5)) + "}")
print("// cold start, ini_gw_level 1 (g = n = 10, reference the base of the column)")
print("{" + ", ".join("%.15g" % v for v in cold_start(10)) + "}")


def integral(v, mode, b, c):
    total = thickness.sum() - 1e-8
    e = c if (c <= total and c != 9999.0) else total
    depth_top = np.concatenate(([0.0], np.cumsum(thickness)[:-1]))
    depth_bottom = np.cumsum(thickness)
    overlap = np.clip(np.minimum(depth_bottom, e) - np.maximum(depth_top, b), 0.0, None)
    if mode == 1:
        return float((v * overlap).sum())
    return float((v / theta_s * overlap).sum() / (e - b))


rng = np.random.default_rng(20240613)
v = rng.uniform(0.1, 0.4, size=10)
print("// depth integrals: v per layer")
print("{" + ", ".join("%.15g" % x for x in v) + "}")
ranges = [(0.0, 9999.0), (0.0, 0.4), (0.02, 0.13), (0.1, 0.3), (0.37, 1.21), (0.0, 5.0), (0.2, 1.6 - 1e-9)]
ranges += [tuple(sorted(rng.uniform(0.0, 1.6, size=2))) for _ in range(8)]
for b, c in ranges:
    print("{%.17g, %.17g, %.15g, %.15g}," % (b, c, integral(v, 1, b, c), integral(v, 0, b, c)))
