#!/usr/bin/python3
"""The EXAMPLES of the manual pages, run as printed.

Each example (a .nf ... .fi block of the EXAMPLES section, roff escapes
undone) runs as one `sh` script in a scratch folder that holds the files the
examples name, made here with GDAL: the sample map (aegean.tif), the
Provence export (provence-rgb.tif), a palette export on a latitude/longitude
grid (export.tif), a palette map of Valparaiso, a scan with transparency and
a floating-point elevation model. The programs are on PATH, as once
installed. Every line of an example must succeed (each is followed by
`|| exit`), and each chart an example writes must be one GDAL opens, named
inside after its file.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

ROFF = [("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(de", "°"), ("\\e", "\\")]


def examples(page):
    """The .nf ... .fi blocks of the EXAMPLES section, as shell text."""
    text = open(page, encoding="utf-8").read()
    section = text.split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    blocks = []
    for block in re.findall(r"^\.nf\n(.*?)^\.fi$", section, re.S | re.M):
        for escape, plain in ROFF:
            block = block.replace(escape, plain)
        blocks.append(block)
    return blocks


def strict(script):
    """`|| exit` after every command line, here-documents left whole."""
    out, terminator = [], None
    for line in script.splitlines():
        if terminator is not None:
            out.append(line)
            if line == terminator:
                terminator = None
            continue
        here = re.search(r"<<-?\s*'?(\w+)'?", line)
        out.append(line + ' || exit "$?"' if line.strip() else line)
        if here:
            terminator = here.group(1)
    return "\n".join(out) + "\n"


def write_palette(path, index, colours, corners=None):
    h, w = index.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Byte, ["COMPRESS=LZW"])
    if corners is not None:
        lat0, lon0, lat1, lon1 = corners
        ds.SetGeoTransform((lon0, (lon1 - lon0) / w, 0, lat0, 0, (lat1 - lat0) / h))
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(4326)
        ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.WriteArray(index)
    table = gdal.ColorTable()
    for i, c in enumerate(colours):
        table.SetColorEntry(i, tuple(c) + (255,))
    band.SetRasterColorTable(table)
    ds = None


def make_inputs(work, aegean, provence):
    shutil.copy(aegean, os.path.join(work, "aegean.tif"))
    shutil.copy(provence, os.path.join(work, "provence-rgb.tif"))
    with open(os.path.join(work, "corners.txt"), "w") as f:
        f.write("aegean.tif 38 23 36 26\n")
    # A palette export of the Cyclades on a latitude/longitude grid.
    sample = gdal.Open(aegean)
    band = sample.GetRasterBand(1)
    table = band.GetColorTable()
    colours = [table.GetColorEntry(i)[:3] for i in range(table.GetCount())]
    write_palette(os.path.join(work, "export.tif"), band.ReadAsArray(), colours, (38, 23, 36, 26))
    # Valparaiso: -32.9 -71.8 to -33.1 -71.5 on Mercator, 300 pixels wide.
    y, x = np.mgrid[0:239, 0:300]
    index = np.where(x + 0.5 * y > 200, 2, 1).astype(np.uint8)
    index[np.abs(x + 0.5 * y - 200) < 1.5] = 3
    write_palette(os.path.join(work, "valparaiso.tif"), index,
                  [(255, 255, 255), (170, 210, 230), (238, 226, 196), (0, 0, 0)])
    # A scan with transparency: shaded, hundreds of colours.
    rgba = np.stack([x * 255 // 300, y * 255 // 239, (x + y) % 256, np.where(y < 20, 0, 255)]).astype(np.uint8)
    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(work, "scan.tif"), 300, 239, 4, gdal.GDT_Byte,
                                              ["ALPHA=YES"])
    for i in range(4):
        ds.GetRasterBand(i + 1).WriteArray(rgba[i])
    ds = None
    # The scan as a PNG placed by a world file in UTM zone 31 north, which
    # names no coordinate system.
    mem = gdal.GetDriverByName("MEM").Create("", 300, 239, 3, gdal.GDT_Byte)
    mem.SetGeoTransform((700000, 40, 0, 4800000, 0, -40))
    for i in range(3):
        mem.GetRasterBand(i + 1).WriteArray(rgba[i])
    gdal.GetDriverByName("PNG").CreateCopy(os.path.join(work, "scan.png"), mem, options=["WORLDFILE=YES"])
    if os.path.exists(os.path.join(work, "scan.png.aux.xml")):
        os.remove(os.path.join(work, "scan.png.aux.xml"))
    mem = None
    # Heights in metres on a latitude/longitude grid, with a no-data corner.
    h, w = 240, 320
    y, x = np.mgrid[0:h, 0:w]
    dem = (900 * np.sin(x / 40.0) * np.cos(y / 30.0) + 700).astype(np.float32)
    dem[:10, :10] = -9999
    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(work, "dem.tif"), w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((6.5, 0.001, 0, 45.3, 0, -0.001))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(dem)
    ds.GetRasterBand(1).SetNoDataValue(-9999)
    ds = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the folder holding morvalen, morvalen-palette and morvalen-set")
    parser.add_argument("--sample", required=True, help="aegean.tif")
    parser.add_argument("--provence", required=True, help="provence-rgb.tif")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    env = dict(os.environ, PATH=os.path.abspath(args.bin) + os.pathsep + os.environ.get("PATH", ""))
    failures = runs = 0
    for page in args.pages:
        for number, script in enumerate(examples(page), 1):
            name = f"{os.path.basename(page)} example {number}"
            with tempfile.TemporaryDirectory() as work:
                make_inputs(work, args.sample, args.provence)
                before = set(os.listdir(work))
                r = subprocess.run(["sh", "-c", strict(script)], cwd=work, env=env, capture_output=True, text=True,
                                   timeout=600)
                runs += 1
                if r.returncode != 0 or "ERROR" in r.stderr:
                    print(f"FAIL {name}: exit status {r.returncode}\n{script}{r.stdout}{r.stderr}")
                    failures += 1
                    continue
                charts = sorted(n for n in set(os.listdir(work)) - before if n.endswith(".kap"))
                for chart in charts:
                    ds = gdal.Open(os.path.join(work, chart))
                    header = open(os.path.join(work, chart), "rb").read(2000)
                    # Named after its file, or by the title the example gives it.
                    titled = re.search(r'--title[ =]("[^"]*"|\S+)', script)
                    name_line = (f"BSB/NA={titled.group(1).strip(chr(34))}\r\n" if titled
                                 else f"BSB/NA=KAP {chart[:-4]} AT ")
                    if name_line.encode() not in header or ds.RasterXSize < 1:
                        print(f"FAIL {name}: {chart} is not a chart named {chart[:-4]}")
                        failures += 1
                # A set's charts, in the folders an example made: each opens,
                # numbered after its file.
                for folder in sorted(n for n in set(os.listdir(work)) - before
                                     if os.path.isdir(os.path.join(work, n))):
                    for chart in sorted(os.listdir(os.path.join(work, folder))):
                        path = os.path.join(work, folder, chart)
                        ds = gdal.Open(path)
                        header = open(path, "rb").read(2000)
                        if f"NU={chart[:-4]},".encode() not in header or ds.RasterXSize < 1:
                            print(f"FAIL {name}: {folder}/{chart} is not a chart numbered {chart[:-4]}")
                            failures += 1
                        charts.append(folder + "/" + chart)
                print(f"{name}: ok, charts {charts}")
    print(f"{runs} examples, {failures} failed")
    return 1 if failures or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
