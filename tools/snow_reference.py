#!/usr/bin/python3
"""Reference values for the snow model's tests, from published formulas and
scipy root finding, written apart from the C++ code.

    /usr/bin/python3 tools/snow_reference.py > tests/snow/SnowReferenceValues.h

Needs the Debian packages python3-numpy and python3-scipy.

- Saturation vapour pressure over water and ice: the Magnus forms of
  WMO-No. 8 (2018), Annex 4.B: e_w = 6.112 exp(17.62 t / (243.12 + t)),
  e_i = 6.112 exp(22.46 t / (272.62 + t)) hPa.
- Air pressure: the ICAO standard atmosphere (ISO 2533), 1013.25 (1 - 0.0065 z
  / 288.15)^5.25588 hPa.
- Wet-bulb temperature: the root (scipy.optimize.brentq) of the psychrometer
  equation the model uses; only its sign decides the warm-case branch.
- Surface temperature of the cold case: the root (brentq) of the surface
  energy balance residual, transcribed from the published flux terms.
- Energy-balance fluxes, the warm and cold cases and the combination melt:
  numpy transcriptions of the equations, each step weighted once by its share
  of the time step, with the Magnus ice form 6.1071 exp(22.4429 t / (272.44 +
  t)) (the tables above fix its 272.44).
"""
import numpy as np
from scipy.optimize import brentq

SIGMA = 5.67e-8
TM = 273.16


def es_model(t):
    # the energy balance's air saturation pressure: water above 0 degC, else ice
    if t + TM > TM:
        return 6.1078 * np.exp(17.08085 * t / (t + 234.175))
    return 6.1071 * np.exp(22.4429 * t / (t + 272.44))


def ei_surface(ts):
    c = ts - TM
    return 6.1071 * np.exp(22.4429 * c / (c + 272.44))


def wmo_water(t):
    return 6.112 * np.exp(17.62 * t / (243.12 + t))


def wmo_ice(t):
    return 6.112 * np.exp(22.46 * t / (272.62 + t))


def iso_pressure(z):
    return 1013.25 * (1.0 - 0.0065 * z / 288.15) ** 5.25588


def model_pressure(z):
    return 1013.25 * (1.0 - 0.0065 * z / 288.15) ** 5.255


def terms(c):
    v = c["T"] + TM
    e = c["rh"] * es_model(c["T"])
    n = c["n"]
    if c["P"] != 0:
        k = 0.24
    elif n <= 0.2:
        k = 0.08
    elif n < 0.6:
        k = 0.17
    else:
        k = 0.2
    lin = c.get("lwin", 1.0) * SIGMA * v ** 4 * (0.61 + 0.05 * np.sqrt(e)) * (1 + k * n * n)
    fu = 0.18 + 0.098 * c["u"]
    sw = (1 - c["alb"]) * c["G"] * 60.0 / c["dt"]
    qp = 4180 * (v - TM) * c["rain"] / (60 * c["dt"]) + 2100 * (v - TM) * c["snow"] / (60 * c["dt"])
    return dict(v=v, e=e, lin=lin, fu=fu, sw=sw, qp=qp, lwout=c.get("lwout", 1.0))


def residual(t, ts):
    return (t["sw"] + t["lin"] - t["lwout"] * SIGMA * ts ** 4 + 18.85 * t["fu"] * (t["v"] - ts)
            + 32.82 * t["fu"] * (t["e"] - ei_surface(ts)) + t["qp"] + 1.0)


def psychrometer(t, e, p):
    return lambda tw: 6.1115 * np.exp(22.46 * tw / (272.62 + tw)) - p * (t - tw) * 0.00066 * (1 + 0.00115 * tw) - e


def wet_bulb_search(t, e, p):
    """The fixed search of the model, step by step."""
    q = 0.622 * e / (p - e)
    x = np.log(p * q / ((0.622 + q) * 6.112))
    td = 272.62 * x / (22.46 - x)
    tw = (td + 2 * t) / 3
    step = (t + tw) / 2
    f = psychrometer(t, e, p)
    for _ in range(15):
        step = -step if f(tw) > 0 else abs(step) / 2
        tw += step
        if abs(step) <= 0.025:
            break
    return tw


def warm_case(c):
    """Warm case (T > T0, solid > 0), no measured surface, no layered pack."""
    t = terms(c)
    sec = 60 * c["dt"]
    w = c["w"]
    ts = TM
    le = 32.82 * t["fu"] * (t["e"] - 6.1071)
    q = (t["qp"] + le - t["lwout"] * SIGMA * ts ** 4 + t["sw"] + t["lin"] + 18.85 * t["fu"] * (t["v"] - ts) + 1) * c["scaling"]
    tsnow = c["tsnow"]
    solid, liquid = c["solid"], c["liquid"]
    if q > 0:
        tsnow += q * sec * w / (4180 * liquid + 2100 * solid)
    s = le * sec * w / 2835500
    tw = wet_bulb_search(c["T"], t["e"], model_pressure(c["z"]))
    melt = 0.0
    if tw > 0:
        melt = max(0.0, (tsnow - TM) * 2100 * solid / 337500)
        tsnow = TM
        balance = q
    else:
        s = s - q * sec * w / 2835500
        balance = 0.0
        tsnow = TM
    if s < 0:
        if solid + s < 0:
            s = -solid
            solid = 0.0
        else:
            solid += s
    else:
        s = 0.0
    return dict(melt=melt, sublimation=s, solid=solid, tsnow=tsnow, balance=balance, wetbulb=tw)


def cold_case(c):
    """Cold case (T <= T0, solid > 0), no measured surface, no layered pack."""
    t = terms(c)
    sec = 60 * c["dt"]
    w = c["w"]
    solid, liquid = c["solid"], c["liquid"]
    total = solid + liquid
    single = liquid > 0
    ts = TM if (liquid > 0 or t["v"] > TM + 2) else t["v"] - 2
    # the bracketed search of the model, and the root it approaches
    d, prev, br, n = -10.0, 0.0, False, 0
    while True:
        r = residual(t, ts)
        n += 1
        if abs(r) <= 0.25 or n >= 151 or single:
            break
        if n == 1:
            if r >= 0:
                d = -d
        elif (r < 0 and prev > 0) or (r >= 0 and prev <= 0):
            rho = abs(r / (r - prev))
            d = -rho * d if rho < 1 else -0.5 * d
            br = True
        elif br:
            d *= 0.5
        ts += d
        prev = r
    le = 32.82 * t["fu"] * (t["e"] - ei_surface(ts))
    if t["v"] - ts > 13:
        ts = t["v"] - 13
        le = 32.82 * t["fu"] * (t["e"] - ei_surface(ts))
    if ts > TM:
        ts = TM
        le = 32.82 * t["fu"] * (t["e"] - 6.1071)
    tsnow = c["tsnow"]
    relaxed = tsnow + (2 * 0.3 * 1000 * sec * w / (2100 * total * total)) * 0.3 * (ts - tsnow)
    tsnow = min(relaxed, ts) if tsnow < ts else max(relaxed, ts)
    tsnow = min(tsnow, TM)
    s = sec * le / 2835500 * w
    if solid + s < 0:
        s = -solid
        solid = 0.0
    else:
        solid += s
    f = -r * w * sec / 337500
    refrozen = 0.0
    if f > 0 and liquid > 0:
        if liquid >= f:
            liquid -= f
            solid += f
            refrozen = f
        else:
            refrozen = liquid
            solid += liquid
            liquid = 0.0
            tsnow = max(ts - 3, min(TM, tsnow + 337500 * refrozen / (2100 * solid)))
    return dict(ts=ts, sublimation=s, refrozen=refrozen, solid=solid, liquid=liquid, tsnow=tsnow, evaluations=n)


def combination_melt(c):
    n = 1440.0 / c["dt"]
    t = c["T"]
    if c["P"] > 2.4 / n:
        e = c["e"] if c["method"] == 4 else 6.1078 * np.exp(21.874 * t / (265.5 + t))
        return ((c["c1"] + c["c2"] * c["u"]) * (t + (e - 6.11) / 0.662) + 0.6 * t) / n + 0.006 * c["P"] * t
    return (t - c["t0"]) * c["rmf"] * c["k"] / n


def fmt(x):
    return repr(float(x))


def emit(w, type_name, array_name, rows):
    """A constexpr array of the given rows (tuples of numbers)."""
    w(f"inline constexpr std::array<{type_name}, {len(rows)}> {array_name}{{{{")
    w(",\n".join("    {" + ", ".join(fmt(x) for x in row) + "}" for row in rows))
    w("}};")
    w("")


def pick(c, keys):
    return tuple(c[k] for k in keys)


def main():
    out = []
    w = out.append
    w("#pragma once")
    w("// Generated by tools/snow_reference.py (numpy, scipy.optimize.brentq); do not edit.")
    w("#include <array>")
    w("")
    w("namespace snow_reference {")
    w("")
    w("// t [degC], WMO-No. 8 e_w and e_i [hPa]")
    w("struct VapourCase { double t, water, ice; };")
    emit(w, "VapourCase", "kVapour", [(t, wmo_water(t), wmo_ice(t)) for t in range(-30, 31, 5)])
    w("// z [m], ISO 2533 pressure [hPa]")
    w("struct PressureCase { double z, p; };")
    emit(w, "PressureCase", "kPressure", [(z, iso_pressure(z)) for z in (0, 500, 1000, 2000, 3000)])

    rng = np.random.default_rng(20240611)
    # energy-balance terms and the cold-case root
    w("// inputs of one call; terms; the brentq root of the cold residual with its")
    w("// tolerance 0.25 / |R'(root)|")
    w("struct ColdCase {")
    w("  double t, rh, n, g, u, albedo, water, rain, snow, dt, lwin, lwout;")
    w("  double vapour, longwaveIn, shortwave, precipitation, residualAt260, root, tolerance;")
    w("};")
    rows = []
    for i in range(40):
        c = dict(T=float(rng.uniform(-25, 0)), rh=float(rng.uniform(0.2, 1)), n=float(rng.uniform(0, 1)),
                 G=float(rng.uniform(0, 400)), u=float(rng.uniform(0, 10)), alb=float(rng.uniform(0.4, 0.9)),
                 P=0.0 if i % 3 else 1.5, rain=0.0, snow=0.0 if i % 3 else 1.5, dt=[60.0, 180.0, 1440.0][i % 3],
                 lwin=[1.0, 0.8, 1.3][i % 3], lwout=[1.0, 1.1, 0.9][i % 3])
        t = terms(c)
        root = brentq(lambda x: residual(t, x), t["v"] - 90, 300)
        dr = (residual(t, root + 1e-4) - residual(t, root - 1e-4)) / 2e-4
        rows.append(pick(c, ("T", "rh", "n", "G", "u", "alb", "P", "rain", "snow", "dt", "lwin", "lwout"))
                    + (t["e"], t["lin"], t["sw"], t["qp"], residual(t, 260.0), root, 0.25 / abs(dr)))
    emit(w, "ColdCase", "kCold", rows)

    w("// t [degC], relative humidity, z [m]; the model's fixed search and the")
    w("// brentq root of the psychrometer equation")
    w("struct WetBulbCase { double t, rh, z, search, root; };")
    rows = []
    for t in (0.5, 1.0, 2.0, 4.0, 7.0, 12.0):
        for rh in (0.1, 0.3, 0.6, 0.9):
            for z in (0.0, 1500.0):
                p = model_pressure(z)
                e = rh * es_model(t)
                root = brentq(psychrometer(t, e, p), -80, t + 1)
                rows.append((t, rh, z, wet_bulb_search(t, e, p), root))
    emit(w, "WetBulbCase", "kWetBulb", rows)

    w("// a warm-case call: inputs, then melt, sublimation, solid, snow temperature, balance")
    w("struct WarmCase {")
    w("  double t, rh, n, g, u, albedo, water, rain, snow, dt, z, weight, scaling, solid, liquid, snowTemperature;")
    w("  double melt, sublimation, solidAfter, snowTemperatureAfter, balance;")
    w("};")
    rows = []
    cases = [
        dict(T=5.0, rh=0.8, n=0.3, G=200.0, u=3.0, alb=0.6, P=0.0, rain=0.0, snow=0.0, dt=60.0, z=500.0, w=1.0, scaling=1.0, solid=80.0, liquid=4.0, tsnow=272.0),
        dict(T=8.0, rh=0.9, n=0.8, G=50.0, u=5.0, alb=0.5, P=3.0, rain=3.0, snow=0.0, dt=60.0, z=1200.0, w=1.0, scaling=1.3, solid=150.0, liquid=0.0, tsnow=273.0),
        dict(T=3.0, rh=0.2, n=0.1, G=600.0, u=2.0, alb=0.5, P=0.0, rain=0.0, snow=0.0, dt=60.0, z=2500.0, w=1.0, scaling=1.0, solid=20.0, liquid=1.0, tsnow=270.0),
        dict(T=6.0, rh=0.7, n=0.5, G=4000.0, u=4.0, alb=0.55, P=0.0, rain=0.0, snow=0.0, dt=1440.0, z=800.0, w=0.55, scaling=1.0, solid=60.0, liquid=2.0, tsnow=272.5),
        dict(T=2.0, rh=0.15, n=0.0, G=8000.0, u=6.0, alb=0.3, P=0.0, rain=0.0, snow=0.0, dt=1440.0, z=1800.0, w=0.45, scaling=1.0, solid=0.4, liquid=0.0, tsnow=271.0),
        # the night share of a daily step sublimates without emptying the pack: weighted once
        dict(T=2.0, rh=0.15, n=0.0, G=8000.0, u=6.0, alb=0.3, P=0.0, rain=0.0, snow=0.0, dt=1440.0, z=1800.0, w=0.45, scaling=1.0, solid=50.0, liquid=0.0, tsnow=271.0),
    ]
    inputs = ("T", "rh", "n", "G", "u", "alb", "P", "rain", "snow", "dt", "z", "w", "scaling", "solid", "liquid", "tsnow")
    outputs = ("melt", "sublimation", "solid", "tsnow", "balance")
    emit(w, "WarmCase", "kWarm", [pick(c, inputs) + pick(warm_case(c), outputs) for c in cases])

    w("// a cold-case call: inputs, then surface and snow temperature, sublimation, refrozen, storages")
    w("struct ColdCall {")
    w("  double t, rh, n, g, u, albedo, water, rain, snow, dt, weight, solid, liquid, snowTemperature;")
    w("  double surface, snowTemperatureAfter, sublimation, refrozen, solidAfter, liquidAfter;")
    w("};")
    rows = []
    cases = [
        dict(T=-5.0, rh=0.8, n=0.3, G=20.0, u=3.0, alb=0.8, P=0.0, rain=0.0, snow=0.0, dt=60.0, w=1.0, solid=80.0, liquid=0.0, tsnow=268.0),
        dict(T=-12.0, rh=0.6, n=0.9, G=0.0, u=1.0, alb=0.85, P=0.0, rain=0.0, snow=0.0, dt=60.0, w=1.0, solid=30.0, liquid=0.0, tsnow=265.0),
        dict(T=-2.0, rh=0.9, n=0.1, G=0.0, u=5.0, alb=0.7, P=0.0, rain=0.0, snow=0.0, dt=60.0, w=1.0, solid=50.0, liquid=3.0, tsnow=273.16),
        dict(T=-1.0, rh=0.95, n=1.0, G=400.0, u=2.0, alb=0.4, P=2.0, rain=0.0, snow=2.0, dt=60.0, w=1.0, solid=40.0, liquid=0.5, tsnow=272.0),
        dict(T=-8.0, rh=0.5, n=0.4, G=1500.0, u=2.0, alb=0.75, P=0.0, rain=0.0, snow=0.0, dt=1440.0, w=0.6, solid=120.0, liquid=6.0, tsnow=266.0),
        dict(T=-20.0, rh=0.4, n=0.0, G=0.0, u=8.0, alb=0.85, P=0.0, rain=0.0, snow=0.0, dt=1440.0, w=0.4, solid=5.0, liquid=0.0, tsnow=258.0),
    ]
    inputs = ("T", "rh", "n", "G", "u", "alb", "P", "rain", "snow", "dt", "w", "solid", "liquid", "tsnow")
    outputs = ("ts", "tsnow", "sublimation", "refrozen", "solid", "liquid")
    emit(w, "ColdCall", "kColdCalls", [pick(c, inputs) + pick(cold_case(c), outputs) for c in cases])

    w("// combination melt of methods 3 and 4: inputs, then the melt of one step")
    w("struct CombinationCase { double method, t, t0, c1, c2, u, water, vapour, rmf, k, dt, melt; };")
    cases = [
        dict(method=3, T=4.0, t0=0.0, c1=2.0, c2=0.5, u=3.0, P=2.0, e=0.0, rmf=2.5, k=1.0, dt=60.0),
        dict(method=3, T=4.0, t0=0.0, c1=2.0, c2=0.5, u=3.0, P=0.05, e=0.0, rmf=2.5, k=1.0, dt=60.0),
        dict(method=4, T=6.0, t0=0.5, c1=1.5, c2=0.8, u=5.0, P=5.0, e=8.0, rmf=3.0, k=0.8, dt=1440.0),
        dict(method=4, T=6.0, t0=0.5, c1=1.5, c2=0.8, u=5.0, P=1.0, e=8.0, rmf=3.0, k=0.8, dt=1440.0),
        dict(method=3, T=-0.5, t0=-1.0, c1=2.0, c2=0.5, u=0.0, P=1.0, e=0.0, rmf=2.0, k=1.0, dt=60.0),
    ]
    inputs = ("method", "T", "t0", "c1", "c2", "u", "P", "e", "rmf", "k", "dt")
    emit(w, "CombinationCase", "kCombination", [pick(c, inputs) + (combination_melt(c),) for c in cases])
    w("}  // namespace snow_reference")
    print("\n".join(out))


if __name__ == "__main__":
    main()
