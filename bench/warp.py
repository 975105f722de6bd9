#!/usr/bin/env python3
"""Benchmark morvalen-palette's reprojection against gdalwarp.

A GIS export on UTM (the Provence sample scaled up, then put on UTM zone 31N
by GDAL, Deflate tiles, as QGIS writes them) goes onto World Mercator three
ways, timed in turn:

- morvalen-palette IN OUT.tif: read, warped in bands of rows, colours chosen
  and written as a palette TIFF, one step;
- gdalwarp alone onto the very grid morvalen-palette made (its coordinate
  system, extent and size, the same resampling, an alpha band), writing the
  uncompressed GeoTIFF gdalwarp writes by default;
- the chain morvalen used to print: gdalwarp -t_srs EPSG:3395 -r near -ts W 0
  -dstalpha IN WARPED.tif && morvalen-palette WARPED.tif OUT.tif.

Prints a Markdown table: median wall time of each, the ratios to gdalwarp
alone, and the peak resident memory of each (one more run under
/usr/bin/time; the chain's is its larger program's).

    bench/warp.py --cpu 3                  # 22000 pixels across, 3 runs each
    bench/warp.py --width 8000 --runs 5
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from run import ROOT, bench_options, peak, sh, start_bench, timed


def make_input(data, width):
    """The sample scaled up to `width` and put on UTM, made once."""
    scaled = os.path.join(data, f"provence-{width}.tif")
    utm = os.path.join(data, f"provence-utm-{width}.tif")
    if not os.path.exists(utm):
        sh(["gdal_translate", "-q", "-outsize", str(width), "0", "-r", "bilinear", "-co", "COMPRESS=DEFLATE",
            "-co", "TILED=YES", os.path.join(ROOT, "examples", "provence-rgb.tif"), scaled])
        sh(["gdalwarp", "-q", "-t_srs", "EPSG:32631", "-r", "bilinear", "-ts", str(width), "0", "-co",
            "COMPRESS=DEFLATE", "-co", "PREDICTOR=2", "-co", "TILED=YES", scaled, utm])
        os.remove(scaled)
    return utm


def grid_of(tif):
    """gdalwarp's options for the grid of `tif`: its system, extent and size."""
    from osgeo import gdal
    ds = gdal.Open(tif)
    gt = ds.GetGeoTransform()
    w, h = ds.RasterXSize, ds.RasterYSize
    return ["-t_srs", ds.GetProjection(), "-te", repr(gt[0]), repr(gt[3] + h * gt[5]), repr(gt[0] + w * gt[1]),
            repr(gt[3]), "-ts", str(w), str(h)]


def main():
    parser = argparse.ArgumentParser()
    bench_options(parser, runs=3)
    parser.add_argument("--width", type=int, default=22000)
    args = parser.parse_args()
    start_bench(args)
    palette = os.path.join(args.build, "morvalen-palette")
    source = make_input(args.data, args.width)

    with tempfile.TemporaryDirectory(dir=args.data) as work:
        at = lambda name: os.path.join(work, name)
        heads = ["resampling", "morvalen-palette s", "gdalwarp alone s", "ratio", "chain s", "ratio",
                 "morvalen-palette peak MB", "gdalwarp peak MB", "chain peak MB"]
        print("| " + " | ".join(heads) + " |\n|---|" + "---:|" * (len(heads) - 1), flush=True)
        for resampling in ("bilinear", "near"):
            ours = [palette, "--resampling", resampling, source, at("out.tif")]
            sh(ours, stdout=subprocess.DEVNULL)
            alone = ["gdalwarp", "-q", "-overwrite", "-r", resampling, "-dstalpha"] + grid_of(at("out.tif")) + \
                [source, at("alone.tif")]
            width = str(args.width)
            warp = ["gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3395", "-r", "near", "-ts", width, "0",
                    "-dstalpha", source, at("warped.tif")]
            chain_palette = [palette, at("warped.tif"), at("chain.tif")]
            walls = {"ours": [], "alone": [], "chain": []}
            for _ in range(args.runs):
                walls["ours"].append(timed(ours))
                walls["alone"].append(timed(alone))
                walls["chain"].append(timed(warp) + timed(chain_palette))
            wall = {k: statistics.median(v) for k, v in walls.items()}
            peaks = {"ours": peak(ours), "alone": peak(alone), "chain": max(peak(warp), peak(chain_palette))}
            cells = [resampling, f"{wall['ours']:.2f}", f"{wall['alone']:.2f}",
                     f"**{wall['ours'] / wall['alone']:.2f}**", f"{wall['chain']:.2f}",
                     f"{wall['chain'] / wall['alone']:.2f}", f"{peaks['ours'] / 1024:.1f}",
                     f"{peaks['alone'] / 1024:.1f}", f"{peaks['chain'] / 1024:.1f}"]
            print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
