#!/usr/bin/env python3
"""Benchmark morvalen-palette against libtiff merely decoding the same RGB file.

Builds the benchmark programs (as bench/run.py does), makes the RGB inputs
with GDAL once (in bench/data/), runs the floor (bench/decode_floor) and
morvalen-palette alternately, and prints a Markdown table: median wall time
of each, their ratio, the colours out, and the peak resident memory of each.

    bench/palette.py                  # 12000 x 12000, 5 runs each
    bench/palette.py --size 6000 --runs 3
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from run import ROOT, build, sh, timed


def make_input(data, name, width, height, source, expand):
    """The sample scaled up (nearest neighbour, so that its colours stay its
    own), RGB, Deflate with the horizontal predictor, as GDAL writes maps."""
    tif = os.path.join(data, f"{name}-{width}x{height}.tif")
    if not os.path.exists(tif):
        sh(["gdal_translate", "-q"] + (["-expand", "rgb"] if expand else []) +
           ["-outsize", str(width), str(height), "-r", "near", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2",
            os.path.join(ROOT, source), tif])
    return tif


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--size", type=int, default=12000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    build(args.build)
    floor = os.path.join(args.build, "bench", "decode_floor")
    palette = os.path.join(args.build, "morvalen-palette")

    n = args.size
    shaded = make_input(args.data, "shaded-rgb", n, n, "examples/provence-rgb.tif", False)
    cases = [
        (f"flat map {n}², 8 colours: exact", make_input(args.data, "flat-rgb", n, n, "examples/aegean.tif", True), []),
        (f"shaded map {n}², 188 colours: quantised", shaded, []),
        (f"shaded map {n}², --dither: remapped band by band", shaded, ["--dither"]),
        # Memory against height: one width, a tenth of the height.
        (f"shaded map {n}×{n // 10}", make_input(args.data, "shaded-rgb", n, n // 10, "examples/provence-rgb.tif",
                                                 False), []),
    ]
    print("| RGB input | input MB | floor s | morvalen-palette s | ratio | colours | "
          "floor peak MB | morvalen-palette peak MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, tif, options in cases:
        with tempfile.TemporaryDirectory() as out:
            result = os.path.join(out, "palette.tif")
            p, f = [], []
            for _ in range(args.runs):  # alternate, so that drift in the machine hits both alike
                f.append(timed([floor, tif]))
                p.append(timed([palette] + options + [tif, result]))
            colours = subprocess.run(["gdalinfo", "-hist", result], capture_output=True, text=True).stdout
        pwall = statistics.median(x[0] for x in p)
        fwall = statistics.median(x[0] for x in f)
        # Bucket counts of the 256 entries: the entries some pixel takes.
        counts = [line for line in colours.splitlines() if line.strip() and line.strip()[0].isdigit()
                  and len(line.split()) == 256]
        used = sum(1 for c in counts[0].split() if c != "0") if counts else 0
        print(f"| {label} | {os.path.getsize(tif) / 1e6:.0f} | {fwall:.2f} | {pwall:.2f} | {pwall / fwall:.1f} "
              f"| {used} | {max(x[1] for x in f) / 1024:.1f} | {max(x[1] for x in p) / 1024:.1f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
