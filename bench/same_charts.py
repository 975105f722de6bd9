#!/usr/bin/python3
"""Checks that two builds of morvalen write the same charts, byte for byte.

Converts a set of inputs with each build and compares the charts (and the
exit status and stderr): the benchmark inputs in bench/data/ that exist, the
sample maps, and generated palette TIFFs of every chart depth (2 to 128
colours; 8, 4 and 1 bits a pixel; rows of mixed long and short runs; LZW strips
of one and of eight rows, Deflate tiles of 256 and of 112 pixels, uncompressed),
each at its own corners and stretched in width and in height.

    bench/same_charts.py OLD/morvalen build/morvalen

Needs GDAL's Python bindings and numpy (python3-gdal), hence /usr/bin/python3.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

from mercator import latitude_of, mercator
from run import ROOT

SAMPLES = os.path.join(os.path.dirname(ROOT), "shared", "samples")


def corners(width, height, taller=1.0, wider=1.0):
    """Corners at 50 N 10 E whose Mercator proportions are the image's, the
    chart `taller` and `wider` than the image."""
    lon1 = 10 + width * 0.0001
    dy = math.radians(lon1 - 10) * height / width * taller / wider
    lat1 = latitude_of(mercator(50) - dy)
    return ["50", "10", f"{lat1:.10f}", f"{lon1:.10f}"]


def rows_of_runs(width, height, colours, seed):
    """Rows of runs, long and short, some rows repeated: values below `colours`."""
    rng = np.random.default_rng(seed)
    image = np.zeros((height, width), np.uint8)
    for y in range(height):
        if y > 0 and rng.random() < 0.3:
            image[y] = image[y - 1]
            continue
        x = 0
        while x < width:
            run = int(rng.choice([1, 2, 3, 7, 64, 65, 300, 5000]) * rng.random()) + 1
            image[y, x:x + run] = rng.integers(0, colours)
            x += run
    return image


def write_palette(path, image, colours, bits, options):
    height, width = image.shape
    driver = gdal.GetDriverByName("GTiff")
    out = driver.Create(path, width, height, 1, gdal.GDT_Byte, options + [f"NBITS={bits}"] if bits < 8 else options)
    table = gdal.ColorTable()
    for i in range(2 ** bits if bits < 8 else 256):
        table.SetColorEntry(i, (40 + i % 200, 255 - i % 250, 10 + i % 240, 255) if i < colours else (0, 0, 0, 255))
    band = out.GetRasterBand(1)
    band.SetRasterColorTable(table)
    band.WriteArray(image)
    out = None


def inputs(scratch):
    layouts = {
        "lzw1": ["COMPRESS=LZW", "BLOCKYSIZE=1"],
        "lzw8": ["COMPRESS=LZW", "BLOCKYSIZE=8"],
        "none": ["COMPRESS=NONE"],
        "tiles256": ["COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"],
        "tiles112": ["COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=112", "BLOCKYSIZE=48"],
    }
    for depth in range(1, 8):
        colours = 2 ** depth
        image = rows_of_runs(1203, 500, colours, depth)
        bitsets = [8] + ([4] if colours <= 16 else []) + ([1] if colours == 2 else [])
        for bits in bitsets:
            for name, options in layouts.items():
                path = os.path.join(scratch, f"d{depth}-b{bits}-{name}.tif")
                write_palette(path, image, colours, bits, options)
                yield path, 1203, 500
    data = os.path.join(ROOT, "bench", "data")
    for name in ("flat-strips8.tif", "flat-tiled-deflate.tif", "archipelago-lzw.tif", "archipelago-tiled-deflate.tif"):
        path = os.path.join(data, name)
        if os.path.exists(path):
            info = gdal.Open(path)
            yield path, info.RasterXSize, info.RasterYSize
    # The sample map kept in the project; the detailed one from the shared
    # samples, when they are beside it.
    for path in (os.path.join(ROOT, "examples", "aegean.tif"), os.path.join(SAMPLES, "archipelago.tif")):
        if os.path.exists(path):
            info = gdal.Open(path)
            yield path, info.RasterXSize, info.RasterYSize


def main():
    old, new = sys.argv[1:3]
    compared = differ = written = 0
    with tempfile.TemporaryDirectory() as scratch:
        for path, width, height in list(inputs(scratch)):
            for taller, wider in ((1, 1), (1.04, 1), (1, 1.045), (0.9995, 1)):
                args = [path] + corners(width, height, taller, wider)
                results = []
                for k, program in enumerate((old, new)):
                    # The same name in two folders: the chart's name is in its header.
                    os.makedirs(os.path.join(scratch, str(k)), exist_ok=True)
                    kap = os.path.join(scratch, str(k), "chart.kap")
                    if os.path.exists(kap):
                        os.remove(kap)
                    run = subprocess.run([program] + args + [kap], capture_output=True)
                    chart = open(kap, "rb").read() if os.path.exists(kap) else b""
                    results.append((run.returncode, run.stderr, chart))
                compared += 1
                written += results[1][0] == 0
                if results[0] != results[1]:
                    differ += 1
                    print(f"differ: {' '.join(args)}", flush=True)
    print(f"{compared} conversions compared ({written} charts written), {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
