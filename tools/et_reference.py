#!/usr/bin/python3
"""Reference values of the empirical potential evapotranspiration formulas,
transcribed from their publications with numpy (Debian python3-numpy):
HAMON (Lu et al. 2005, JAWRA 41:621), WENDLING (DVWK-Merkblatt 238, RG in
J/cm2), HAUDE (Haude 1955 with the Magnus formula over water and ice).
Printed as C++ initialisers for tests/evapotranspiration/PotentialEtTest.cpp."""
import numpy as np

def hamon(kpec, daylength_hours, t):
    esat = 6.108 * np.exp(17.26939 * t / (t + 237.3))      # hPa
    rhosat = 216.7 * esat / (t + 273.3)                     # g/m3
    return 0.1651 * (daylength_hours / 12.0) * rhosat * kpec  # mm/day

def wendling(fk, rg_jcm2, albedo, t):
    return (rg_jcm2 * (1.1 - albedo) + 93.0 * fk) * (t + 22.0) / (150.0 * (t + 123.0))

def haude(f, t, rh):
    e_water = 6.11 * np.exp(17.62 * t / (243.12 + t))
    e_ice = 6.11 * np.exp(22.46 * t / (272.46 + t))
    e = np.where(t < 0, e_ice, e_water)
    return np.minimum(7.0, f * e * (1.0 - rh))

for kpec, fd, t in [(1.2, 0.6, 15.0), (0.8, 0.35, -3.0), (1.0, 0.7, 28.0)]:
    print(f"  {{{kpec}, {fd}, {t}, {hamon(kpec, 24 * fd, t):.12g}}},")
for fk, rg, a, t in [(1.0, 4000.0, 0.2, 18.0), (0.6, 1200.0, 0.25, 2.0)]:
    print(f"  {{{fk}, {rg}, {a}, {t}, {wendling(fk, rg * 0.36, a, t):.12g}}},")
for f, t, rh in [(0.26, 14.0, 0.55), (0.22, -5.0, 0.6), (0.4, 35.0, 0.1)]:
    print(f"  {{{f}, {t}, {rh}, {float(haude(f, t, rh)):.12g}}},")
