#!/usr/bin/python3
"""Writes the seed corpora of the fuzz harnesses (tests/fuzz/corpus/<Name>/)
from the example catchment and small hand-made files. Needs python3-pil and
ncgen (netcdf-bin). Run from the repository root:
    /usr/bin/python3 tools/make_fuzz_seeds.py
Files already in a corpus (kept crash inputs among them) are left alone."""
import io
import os
import re
import struct
import subprocess
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
VALLEY = open(os.path.join(ROOT, "examples", "valley", "valley.ini")).read()
ROWS, COLS = 5, 4  # the model grid of the harnesses: 100 m cells, corner (0, 0)


def put(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "seed-" + name)
    if isinstance(data, str):
        data = data.encode()
    with open(path, "wb") as out:
        out.write(data)


def section(name):
    """One section of the example control file, up to the next header."""
    match = re.search(r"^\[" + re.escape(name) + r"\]\n(.*?)(?=^\[|\Z)", VALLEY, re.S | re.M)
    return "[" + name + "]\n" + match.group(1)


def preprocessed(text):
    return text.replace("$grids/", "grids").replace("$time", "60")


# control file and values
put("ControlFilePreprocessor", "valley.ini", VALLEY)
put("ControlFilePreprocessor", "symbols.ini",
    "$set $a = 12\n$set $b = $a.5\n# comment\n[s]\n$a value // joined\n  with this\n$b  # end\n[t]\n1\n")
put("ControlFileValues", "mixed", "idsltp\n[values]\n12 first\n-3.5e2 second\nword third\n9000000000 x\n1 2\n3 4.5\n")
put("ControlFileValues", "short", "ddd\n[values]\n1.5\n")
general = "".join(section(s) for s in ["output_interval", "output_list", "coordinates", "meteo_data_count",
                                         "meteo_names", "model_time"])
put("ModelSettings", "valley", preprocessed(general) + "[soil_surface_groundwater_substeps]\n4\n")
put("ModelSettings", "two-digit-years", preprocessed(general).replace("2021    start", "95 start")
    .replace("2021    end", "96 end"))

# tables
put("LanduseTable", "valley", section("landuse_table"))
put("LanduseTable", "one-line",
    "1\n[landuse_table]\n2 types\n1 forest 4 1 120 240 366 0.12 0.12 0.12 0.12 70 70 70 70 8 9 9 8 1.5 1.5 1.5 1.5 "
    "0.95 0.95 0.95 0.95 1.2 1.2 1.2 1.2 0 0 0 0\n2 grass 4 1 120 240 366 0.2 0.2 0.2 0.2 60 60 60 60 2 4 4 2 "
    "0.03 0.05 0.05 0.03 0.9 0.95 0.95 0.9 0.3 0.4 0.4 0.3 0 0 0 0\n")
put("MultilayerLanduseTable", "two-layers",
    "[multilayer_landuse]\n2 types\n1 forest_floor { Landuse_Layers = 1, 2;\n  k_extinct = 0.5;\n"
    "  LAI_scale = 1;\n}\n2 meadow { Landuse_Layers = 2,\n  -9999;\n  k_extinct = 0.4;\n  LAI_scale = 1;\n}\n")
put("SoilTable", "valley", section("soil_table"))
put("SoilTable", "one-line", "1\n[soil_table]\n1 soil type\n1 loam 2 0.2 5e-6 0.43 0.08 3.6 1.56 "
    "0.4 2e-6 0.41 0.07 2.5 1.4\n")
put("IrrigationTable", "every-method",
    "[irrigation]\n1 on\n[irrigation_table]\n4   irrigation types\n"
    "11 fixed 1 1 40 5 2  6 1 3.5  7 15 4\n"
    "12 rules 2 2 50 8 starting from 6 1 with 10 mm to 6 29 with 30 mm every 7 day\n"
    "13 suction 3 2 45 12\n"
    "14 ratio 4 1 0.6\n")
put("IrrigationTable", "counted-rules",
    "[irrigation]\n1 on\n[irrigation_table]\n1\n"
    "7 twice 2 1 50 8 starting from 5 1 with 2 mm 2 times every 5 days; starting from 8 1 with 4mm 1 times every 1 days ;\n")


# grids of the model geometry
def ascii_grid(values, nodata=-9999):
    head = "ncols {}\nnrows {}\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value {}\n".format(COLS, ROWS, nodata)
    return head + "\n".join(" ".join(str(v) for v in row) for row in values) + "\n"


grid = [[r * 10 + c for c in range(COLS)] for r in range(ROWS)]
holes = [row[:] for row in grid]
holes[2][1] = -9999
put("GridFile", "ascii", ascii_grid(grid))
put("GridFile", "ascii-holes", ascii_grid(holes))
flat = [float(v) for row in grid for v in row]
header = [COLS, ROWS, 0.0, 0.0, 100.0, -9999.0, len(flat), min(flat), max(flat), sum(flat), sum(flat) / len(flat), 1.0]
put("GridFile", "double", struct.pack("<12d", *header) + struct.pack("<%dd" % len(flat), *flat))
put("GridFile", "float", struct.pack("<12f", *header) + struct.pack("<%df" % len(flat), *flat))


def gif(width, height, pixels, interlace=False):
    image = Image.new("P", (width, height))
    image.putpalette([i % 256 for i in range(768)])
    image.putdata(pixels)
    out = io.BytesIO()
    image.save(out, format="GIF", interlace=interlace)
    return out.getvalue()


image = gif(COLS, ROWS, [(i * 37) % 256 for i in range(COLS * ROWS)])
put("GridFile", "gif", image)
put("GifImage", "model-raster", image)
put("GifImage", "interlaced", gif(16, 12, [(i * 13) % 255 for i in range(16 * 12)], interlace=True))
put("GifImage", "nodata", gif(8, 10, [255 if i % 5 == 0 else i % 200 for i in range(80)]))

# stacks: 2 levels
levels = 2
stack_values = [[[r + c * 0.5 + l for l in range(levels)] for c in range(COLS)] for r in range(ROWS)]
stack_flat = [v for row in stack_values for cell in row for v in cell]
stack_head = [COLS, ROWS, 0.0, 0.0, 100.0, -9999.0, len(stack_flat), 0, 0, 0, 0, levels - 1]
names = ["stack_ncols", "nrows", "xll", "yll", "cs", "nodata", "cnt", "min", "max", "sum", "average", "numlevels"]
put("StackFile", "ascii", "".join("%s\t%s\n" % (n, v) for n, v in zip(names, stack_head)) +
    "".join("%s\n" % v for v in stack_flat))
put("StackFile", "double", struct.pack("<12d", *stack_head) + struct.pack("<%dd" % len(stack_flat), *stack_flat))
put("StackFile", "float", struct.pack("<12f", *stack_head) + struct.pack("<%df" % len(stack_flat), *stack_flat))

# netCDF: a grid variable (t, x, y) as the grid writer makes it, classic and netCDF-4
cdl = """netcdf grid {
dimensions: x = %d ; y = %d ; t = UNLIMITED ;
variables:
  double x(x) ; double y(y) ; double t(t) ;
  double grid(t, x, y) ; grid:_FillValue = -9999. ; grid:scale_factor = 1. ; grid:add_offset = 0. ;
data:
  x = 50, 150, 250, 350 ; y = 450, 350, 250, 150, 50 ; t = 0, 1 ;
  grid = %s ;
}
""" % (COLS, ROWS, ", ".join(str(float(i)) for i in range(2 * COLS * ROWS)))
with tempfile.TemporaryDirectory() as tmp:
    for kind, flag in (("classic", "-k1"), ("netcdf4", "-k3")):
        path = os.path.join(tmp, "g.nc")
        subprocess.run(["ncgen", flag, "-o", path], input=cdl.encode(), check=True)
        data = open(path, "rb").read()
        put("NetcdfRecord", kind + "-record1", b"<grid>1\n" + data)
        put("NetcdfRecord", kind + "-record0", b"<grid>\n" + data)

# dated tables
put("TimeSeriesTable", "discharge", "gauge 1\nYY MM DD HH Q1 Q2\n" +
    "".join("2021 7 %d %d %.2f %.2f\n" % (1 + h // 24, h % 24, 1.5 + h * 0.1, 2.0) for h in range(30)))
put("TimeSeriesTable", "no-header", "2000 1 1 0 5\n2000 1 1 1 6\n2000 1 1 2 7\n")

# station data, grid lists and regression files of the meteorological domain
# (3 x 4 cells of 1000 m from (0, 0)), records from 1.1.2000 0 h on
stations = ("station data\nYY MM DD HH 400 800 1200\nYY MM DD HH 500 2500 3500\nYY MM DD HH 500 1500 2500\n"
            "YY MM DD HH st1 st2 st3\n")
put("StationFile", "hourly", stations + "".join("2000 1 1 %d %.1f %.1f %d\n" % (h, h + 0.5, 2.0 * h, -h)
                                                for h in range(8)))
put("StationFile", "missing-values", stations.replace("HH 400", "HH 400") +
    "2000 1 1 0 1 -10000 3\n2000 1 1 1 9999 2 2\n2000 1 1 2 5 5 5\n0 0 0 0 0 0 0\n")
put("StationFile", "Additional-column", "A" + stations.replace("HH ", "HH extra ") +
    "".join("2000 1 1 %d x%d %d 1 2\n" % (h, h, h) for h in range(4)))
put("GridList", "hourly", "list of grids\nYY MM DD HH 1000\nYY MM DD HH 250\nYY MM DD HH 750\nYY MM DD HH file\n" +
    "".join("2000 1 1 %d p_%02d.asc\n" % (h, h) for h in range(5)))
regression = [(2000, 1, 1, h, [h * 100.0 + k for k in range(1, 12)]) for h in range(5)]
put("RegressionFile", "text", "jr mo dy hr a1 b1 l1 a2 b2 l2 a3 b3 t0 tx ty\n" +
    "".join("%d %d %d %d %s\n" % (y, m, d, h, " ".join(str(v) for v in p)) for y, m, d, h, p in regression))
put("RegressionFile", "binary", b"".join(struct.pack("<4q11d", y, m, d, h, *p) for y, m, d, h, p in regression))
put("Superposition", "two-grids",
    "NumberOfEntities = 1;\nmixed {\n  entityinputgrid = gridA; regions = 3; weights = 0.3;\n"
    "  entityinputgrid = gridB;\n  regions = 3; weights = 0.7;\n"
    "  outputgrid = mixed.asc; writecode = 0; outputtable = mixed.tab; statcode = 2001;\n}\n")
put("SpecialOutput", "points",
    "numfiles=2;\n{\nheader=points;\nfilename=points.txt;\n"
    "entity{ID=temperature; Symbol=T; Xcoords=150, 950 ,1000; Ycoords=50,750 100;}\n"
    "entity{ID=baseflow; Symbol=B; Xcoords=150; Ycoords=50;}\n}\n"
    "{\nheader=layers;\nfilename=layers.txt;\nentity{ID=soil_moisture; Symbol=S; Xcoords=150; Ycoords=50;}\n}\n")

# sections of the physics sub-models: the first byte picks the model (the
# harness's order), the header is the harness's, the rest is the section
def body(name):
    # the harness passes over inputs holding "/" or "~"
    return preprocessed(section(name)).split("\n", 1)[1].replace("/", " per ")


def switched_on(name):
    return body(name).replace("0", "1", 1)


submodels = ["radiation_correction", "evapotranspiration", "snow_model", "interception_model", "SiltingUpModel",
             "unsatzon_model", "SurfaceRoutingModel", "groundwater_flow", "routing_model"]
et = ("1\n60\n1 Penman-Monteith\n1 1 1 1 1 1 1 1 1 1 1 1\n0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n1.0\n" +
      "".join("%s.asc\n0\n%s.tab 2024\n" % (n, n) for n in ["etp", "etr", "evap", "evar", "snowevap", "eip"]) +
      "rgex.tab 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n"
      "cloud.tab 0\n")
snow = ("1\n60\n1\n1.0\n17.0\n14.0\n0.1\n0.5\n4.0\n2.0\n0.5\n0.01\n1.0\n3.0\n0.45\n0.85\n" +
        "".join("%s.asc\n0\np_%s.tab 2024\n" % (n, n) for n in ["rain", "snow", "snowdays", "snowage"]) +
        "albedo.tab 2024\noutflow.asc\n0\noutflow.tab 2024\nmeltonly.asc\n0\nmeltonly.tab 2024\nsolid.asc\n0\n"
        "liquid.asc\n0\nstorage.tab 2024\ntotal.asc\n0\n0\n")
channel = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.001 L=3000"
seeds = {
    "radiation_correction": "1 flow control\n60 minutes\n1 method\ntcorr.asc\n0\n1.0 Tk\nexkorr.asc\n0\nshadow.asc\n0\n"
                            "1 steps\n2 splittings\n\n[next]\n",
    "evapotranspiration": et,
    "snow_model": snow,
    "interception_model": "1\n60\n1\ntf.asc\n0\ntf.tab 2024\nei.asc\n0\nei.tab 2024\nsi.asc\n0\nsi.tab 2024\n0.2\n0\n",
    "SiltingUpModel": body("SiltingUpModel"),
    "unsatzon_model": switched_on("unsatzon_model"),
    "SurfaceRoutingModel": "1\n60\n2\nqdsr.tab 2024\nqisr.tab 2024\nqbsr.tab 2024\nqgsr.tab 2024\nvelocity.stk\n0\n"
                           "flux.stk\n0\n0.001\n20\n1e-9\n100\n60\n600\n0.01\n1\n0\n",
    "groundwater_flow": "1\n60\n1 method\n200 maxiter\n1e-6 maxerror\n1.0 alpha\n1.2 sor\n0 grid read parameter\n"
                        "1 layers\n0 0 control point\ngw_point.txt\ngw_head_1.asc\n0\ngw_flow_x_1.asc\n0\n"
                        "gw_flow_y_1.asc\n0\ngw_balance_1.asc\n0\n",
    "routing_model": "1\n60\n1 1000 20 4\nqstat.tab 2024\nnone.txt\n0\n0\nTG 1 (outlet) A=3 F=1\nOL 1" + channel +
                     " A=3\n",
}
for index, name in enumerate(submodels):
    put("SubmodelSections", name, bytes([index]) + seeds[name].encode())
