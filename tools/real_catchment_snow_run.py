#!/usr/bin/python3
"""A daily run of the snow model on the real catchment, with its water balance.

    /usr/bin/python3 tools/real_catchment_snow_run.py <kavro binary> <run folder> [method] [first year] [last year]

Reads ../shared/data/real-catchment/ (netCDF through `ncdump`, Debian package
netcdf-bin; numpy from python3-numpy) and writes into the run folder: the
control file, station files made of the 24 km meteorological cells (their
centres as stations), a zone grid of four elevation bands. Runs Kavro there
and prints, per hydrological year and for the whole run, the domain means of
snowfall, rain, outflow from the snow cover, the change of the snow storage,
the snow evaporation (energy-balance methods) and the balance that is left.
The data stay where they are; nothing is copied into the project.
"""
import math
import os
import subprocess
import sys

import numpy as np

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "real-catchment")
STEP_METHODS_ENERGY = (5, 6, 7, 11)


def ncdump_values(path, variable):
    """The values of one variable, flattened, and the time axis as dates."""
    text = subprocess.run(["ncdump", "-v", f"time,{variable}", path], check=True, capture_output=True,
                          text=True).stdout
    units = text.split("time:units = \"")[1].split("\"")[0]
    body = text.split("data:")[1]

    def block(name):
        part = body.split(f" {name} =")[1].split(";")[0]
        # ncdump writes a missing value as "_"
        return np.array([-9999.0 if x.strip() == "_" else float(x)
                         for x in part.replace("\n", " ").split(",") if x.strip()])

    return units, block("time"), block(variable)


def dates_of(units, offsets):
    import datetime
    start = datetime.datetime.strptime(units.split("since ")[1][:10], "%Y-%m-%d")
    return [start + datetime.timedelta(days=float(d)) for d in offsets]


def read_grid(path):
    with open(path) as f:
        header = [next(f).split() for _ in range(6)]
        values = np.loadtxt(f)
    return {k[0].lower(): float(k[1]) for k in header}, values


def write_grid(path, header, values):
    with open(path, "w") as f:
        for key in ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize"):
            f.write(f"{key}\t{header[key]:.6f}\n")
        f.write("NODATA_value\t-9999\n")
        np.savetxt(f, values, fmt="%g")


def extraterrestrial(day_of_year, latitude):
    """Daily mean extraterrestrial irradiance [W/m2] (FAO-56, eq. 21)."""
    phi = math.radians(latitude)
    dr = 1 + 0.033 * math.cos(2 * math.pi * day_of_year / 365)
    delta = 0.409 * math.sin(2 * math.pi * day_of_year / 365 - 1.39)
    ws = math.acos(max(-1.0, min(1.0, -math.tan(phi) * math.tan(delta))))
    ra = 24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(phi) * math.sin(delta) + math.cos(phi) * math.cos(delta) * math.sin(ws))
    return ra * 1e6 / 86400.0


def prepare_run(run, method, first, last):
    """Writes the zone grid and the station files into the run folder; returns
    the names of the meteorological variables, the grid header and the DEM."""
    os.makedirs(os.path.join(run, "output"), exist_ok=True)
    energy = method in STEP_METHODS_ENERGY
    header, dem = read_grid(os.path.join(DATA, "morph", "dem.asc"))
    valid = dem != -9999
    zones = np.where(valid, 1 + np.digitize(dem, [300, 500, 700]), -9999)
    write_grid(os.path.join(run, "zones.asc"), header, zones)

    # stations at the centres of the meteorological cells
    units, times, tavg = ncdump_values(os.path.join(DATA, "meteo", "tavg.nc"), "tavg")
    nx, ny = 6, 9
    xs = [header["xllcorner"] + 12000 + 24000 * i for i in range(nx)]
    ys = [header["yllcorner"] + header["nrows"] * header["cellsize"] - 12000 - 24000 * j for j in range(ny)]
    stations = [(j, i) for j in range(ny) for i in range(nx)]
    heights = []
    for j, i in stations:
        row = int((header["yllcorner"] + header["nrows"] * header["cellsize"] - ys[j]) / header["cellsize"])
        col = int((xs[i] - header["xllcorner"]) / header["cellsize"])
        z = dem[min(row, dem.shape[0] - 1), min(col, dem.shape[1] - 1)]
        heights.append(z if z != -9999 else float(np.mean(dem[valid])))

    def series(name, variable):
        u, t, v = ncdump_values(os.path.join(DATA, "meteo", f"{name}.nc"), variable)
        v = v.reshape(len(t), ny, nx)
        return {d.date(): v[k] for k, d in enumerate(dates_of(u, t))}

    fields = {"temperature": series("tavg", "tavg"), "temperature_night": series("tmin", "tmin"),
              "precipitation": series("pre", "pre"), "wind_speed": series("windspeed", "windspeed")}
    if energy:
        vapour = series("eabs", "eabs")
        radiation = series("ssrd", "ssrd")
        humidity, cloudiness, global_radiation = {}, {}, {}
        for day, t in fields["temperature"].items():
            es = 6.1078 * np.exp(17.08085 * t / (t + 234.175))
            humidity[day] = np.clip(vapour[day] / 100.0 / es, 0.05, 1.0)
            clear = 0.75 * extraterrestrial(day.timetuple().tm_yday, 48.5)
            cloudiness[day] = np.clip(1.0 - radiation[day] / clear, 0.0, 1.0)
            global_radiation[day] = radiation[day] * 24.0  # Wh/m2 per day
        fields.update({"air_humidity": humidity, "cloudiness": cloudiness,
                       "AspectCorrectedGlobalRadiation": global_radiation})
    import datetime
    days = [datetime.date(first, 1, 1) + datetime.timedelta(days=k)
            for k in range((datetime.date(last, 12, 31) - datetime.date(first, 1, 1)).days + 1)]
    for name, values in fields.items():
        with open(os.path.join(run, f"{name}.dat"), "w") as f:
            f.write(f"{name}, daily, {len(stations)} cells of 24 km\n")
            f.write("YY MM DD HH " + " ".join(f"{h:.0f}" for h in heights) + "\n")
            f.write("YY MM DD HH " + " ".join(f"{xs[i]:.0f}" for _, i in stations) + "\n")
            f.write("YY MM DD HH " + " ".join(f"{ys[j]:.0f}" for j, _ in stations) + "\n")
            f.write("YY MM DD HH " + " ".join(f"c{j}_{i}" for j, i in stations) + "\n")
            for d in days:
                v = values[d]
                f.write(f"{d.year} {d.month:02d} {d.day:02d} 24 " +
                        " ".join(f"{v[j, i]:.3f}" if v[j, i] > -9998 else "-9999" for j, i in stations) + "\n")
    return list(fields), header, dem


def main():
    kavro = os.path.abspath(sys.argv[1])
    run = os.path.abspath(sys.argv[2])
    method = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    first = int(sys.argv[4]) if len(sys.argv) > 4 else 1989
    last = int(sys.argv[5]) if len(sys.argv) > 5 else 1993
    energy = method in STEP_METHODS_ENERGY
    fields, _, _ = prepare_run(run, method, first, last)
    with open(os.path.join(run, "run.ini"), "w") as f:
        f.write(control(method, fields, first, last))
    result = subprocess.run([kavro, "run.ini", "-diaglevel:WARNING"], cwd=run, capture_output=True, text=True)
    print(result.stdout.splitlines()[-3:] if result.returncode else "", "exit code", result.returncode)
    summary(run, energy, first, last)


def meteo_section(name):
    low, high = {"temperature": (-60, 60), "temperature_night": (-60, 60), "precipitation": (0, 500),
                 "wind_speed": (0, 60), "air_humidity": (0, 1), "cloudiness": (0, 1),
                 "AspectCorrectedGlobalRadiation": (0, 20000)}[name]
    return f"""[{name}]
1
{name}.dat   AdditionalColumns=0
none
{name}.asc
0
1.0
{name}.tab 0
9999
2
0.5
50000
0
1
{low}
{low}
{high}
{high}
0

"""


LANDUSE = [  # code, name, albedo, rsc, LAI, Z0, VCF, root depth: four fix points each
    (1, "forest", "0.12 0.12 0.12 0.12", "70 70 70 70", "8 9 9 8", "1.5 1.5 1.5 1.5", "0.95 0.95 0.95 0.95",
     "1.2 1.2 1.2 1.2"),
    (2, "sealed", "0.15 0.15 0.15 0.15", "150 150 150 150", "1 1 1 1", "0.5 0.5 0.5 0.5", "0.3 0.3 0.3 0.3",
     "0.2 0.2 0.2 0.2"),
    (3, "pervious", "0.2 0.2 0.25 0.2", "70 55 60 70", "0.5 3 4 0.5", "0.01 0.1 0.2 0.01", "0.3 0.8 0.9 0.3",
     "0.2 0.6 0.8 0.2"),
]


def landuse_block(code, name, albedo, rsc, lai, z0, vcf, root):
    return (f"{code} {name} method = VariableDayCount {{\n  JulDays = 1 120 240 366;\n"
            f"  RootDist = 1.0; TReduWet = 0.95; HReduDry = 345;\n  Albedo = {albedo};\n  rsc = {rsc};\n"
            f"  LAI = {lai};\n  Z0 = {z0};\n  VCF = {vcf};\n  RootDepth = {root};\n  AltDep = 0 0 0 0;\n}}")


def control(method, variables, first, last):
    data = os.path.abspath(DATA)
    landuse = "\n".join(landuse_block(*row) for row in LANDUSE)
    extra = ""
    if method > 4:
        extra = """snowtemp.asc  snow pack temperature grid
0
snowtemp.tab 4001
surftemp.asc
0
surftemp.tab 4001
input_mass.asc
0
input_mass.tab 0
mobile_mass.asc
0
mobile_mass.tab 0
deposition.asc
0
deposition.tab 0
55
1
30
0.01
1
1
1.0
"""
    evaporation = ("snow_evaporation snow_evaporation fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0; "
                   "statfile = evaporation.tab ; statcode = 4001;\n")
    grids = 4 + (1 if method > 4 else 0)
    text = f"""# real catchment, daily snow run
$set $time = 1440

[output_interval]
1000
0
0
0
WriteAsciiGrids = 1
WriteDoubleGrids = 0
WriteNetcdfGrids = 0
InitialStateDirectory = ./
DefaultOutputDirectory = output/

[output_list]
4
1
2
3
4

[coordinates]
48.5
9.0
15
0

[meteo_data_count]
{len(variables)}

[meteo_names]
""" + "\n".join(variables) + "\n\n" + "".join(meteo_section(v) for v in variables) + f"""[model_time]
24
1
1
{first}
24
31
12
{last}

[zone_grid]
zones.asc

[elevation_model]
{data}/morph/dem.asc

[standard_grids]
{grids}
{data}/morph/landcover_1991.asc landuse fillcode = 1; readcode = 1; writecode = 0;
soil soil_types fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;
albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;
zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;
{evaporation if method > 4 else ''}
[variable_grids]
0

[landuse_table]
3 land-use types
{landuse}
[soil_table]
1 soil type
1 loam {{
  method = MultipleHorizons;
  layers = 4 6;
  ksat = 5e-6 2e-6;
  theta_sat = 0.43 0.41;
  theta_res = 0.08 0.07;
  alpha = 3.6 2.5;
  Par_n = 1.56 1.4;
  thickness = 0.05 0.2;
}}

[irrigation]
0
$time

[radiation_correction]
0
$time

[precipitation_correction]
0       no correction
0.5     threshold temperature
1.0
0.0
1.0
0.0

[RegionalSuperposition]
0
$time

[evapotranspiration]
0
$time

[snow_model]
1       flow control
$time   minutes
{method}       method
1.0     transzone
0.5     T0R
0.0     T0
0.1     CWH
0.5     CRFR
2.5     C0
1.5     C1
0.5     C2
0.01    z0
1.0     RMFMIN
3.0     RMFMAX
0.45    ALBsnow_min
0.85    ALBsnow_max
rain.asc
0
p_rain.tab 4001
snow.asc
0
p_snow.tab 4001
snowdays.asc
0
snowdays.tab 4001
snowage.asc
0
snowage.tab 4001
albedo.tab 4001
outflow.asc
0
outflow.tab 4001
meltonly.asc
0
meltonly.tab 4001
solid.asc
0
liquid.asc
0
storage.tab 4001
total.asc
0
0       readgrid
{extra}
[interception_model]
0
$time

[SiltingUpModel]
0
$time

[unsatzon_model]
0
$time

[SurfaceRoutingModel]
0
$time

[groundwater_flow]
0
$time

[routing_model]
0
$time

[region_transition_distance]
5000

[SpinUp]
0

[substance_transport]
0

[special_output]
0
$time
"""
    return text


def table(path):
    rows = []
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    for line in lines:
        parts = line.split("\t")
        rows.append([float(x) for x in parts])
    return np.array(rows)


def summary(run, energy, first, last):
    out = os.path.join(run, "output")
    snow, rain = table(os.path.join(out, "p_snow.tab")), table(os.path.join(out, "p_rain.tab"))
    outflow, storage = table(os.path.join(out, "outflow.tab")), table(os.path.join(out, "storage.tab"))
    days = table(os.path.join(out, "snowdays.tab"))
    evaporation = table(os.path.join(out, "evaporation.tab")) if energy else np.zeros_like(snow)
    total = -1  # the domain mean column
    # with daily steps the snow and rain grids hold the day's share of the split; their sum is the input
    print("year  input  outflow  evaporation  d_storage  snow_days  max_storage  balance (mm, domain means)")
    s_prev = 0.0
    for year in range(first, last + 1):
        m = snow[:, 0] == year
        s_end = storage[m, total][-1]
        water = snow[m, total].sum() + rain[m, total].sum()
        e = evaporation[m, total].sum()
        balance = water - outflow[m, total].sum() - e - (s_end - s_prev)
        print(f"{year} {water:7.1f} {outflow[m, total].sum():8.1f} {e:11.2f} {s_end - s_prev:10.2f} "
              f"{days[m, total].sum():9.1f} {storage[m, total].max():11.1f} {balance:9.3f}")
        s_prev = s_end
    print("zone means of snow days per year (elevation bands <300, 300-500, 500-700, >700 m):",
          np.round(days[:, 4:8].sum(axis=0) / (last - first + 1), 1))


if __name__ == "__main__":
    main()
