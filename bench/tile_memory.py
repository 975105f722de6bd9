#!/usr/bin/env python3
"""Peak memory of morvalen-palette on tiles of any height (not a timed test).

Makes the inputs with GDAL once (in bench/data/): a greyscale map in one
16384 x 16384 Deflate tile (a decoded tile of 256 MiB from a file of some
hundreds of KiB), the same map in strips, and an RGB map in tall tiles, 16
across. Runs morvalen-palette on each under /usr/bin/time and prints a
Markdown table of the peak resident memory against the bound: 64 MiB, plus
one decoded tile for tiled input, and the row of tiles held decoded when the
tiles are taller than a band and more than one across.

    bench/tile_memory.py                                  # builds build-bench/
    bench/tile_memory.py --palette build/morvalen-palette --earlier /tmp/before/morvalen-palette
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

from run import ROOT, build, scaled_by_gdal as make_input

MIB = 1 << 20


def peak(cmd):
    """Peak resident MiB and wall seconds of one run; None when it failed."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        kib = int(report.read().split()[-1])
    return (kib * 1024 / MIB, wall, done.returncode, done.stderr.strip().splitlines()[-1:] or [""])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--palette", help="morvalen-palette to measure (default: the one built in --build)")
    parser.add_argument("--earlier", help="another build of morvalen-palette, measured alongside")
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    palette = args.palette
    if palette is None:
        build(args.build)
        palette = os.path.join(args.build, "morvalen-palette")

    grey = ["-b", "1"]
    cases = [
        ("grey 16384², one 16384 × 16384 tile", 256 * MIB,
         make_input(args.data, "grey-one-tile", 16384, 16384, "examples/provence-rgb.tif",
                    grey + ["-co", "TILED=YES", "-co", "BLOCKXSIZE=16384", "-co", "BLOCKYSIZE=16384"])),
        ("grey 16384², strips", 0,
         make_input(args.data, "grey-strips", 16384, 16384, "examples/provence-rgb.tif", grey)),
        ("RGB 8192², 512 × 8192 tiles", 512 * 8192 * 3 + 8192 * 8192 * 3,
         make_input(args.data, "rgb-tall-tiles", 8192, 8192, "examples/provence-rgb.tif",
                    ["-co", "TILED=YES", "-co", "BLOCKXSIZE=512", "-co", "BLOCKYSIZE=8192"])),
    ]
    programs = [("morvalen-palette", palette)] + ([("earlier", args.earlier)] if args.earlier else [])
    print("| input | file KiB | decoded tile (and row) MiB | bound MiB | " +
          " | ".join(f"{name} peak MiB, s" for name, _ in programs) + " |")
    print("|---|---:|---:|---:|" + "---:|" * len(programs))
    for label, tile, tif in cases:
        cells = []
        for _, exe in programs:
            with tempfile.TemporaryDirectory() as out:
                mib, wall, status, last = peak([exe, tif, os.path.join(out, "palette.tif")])
            cells.append(f"{mib:.1f}, {wall:.1f}" if status == 0 else f"{mib:.1f} (exit {status}: {last[0]})")
        print(f"| {label} | {os.path.getsize(tif) / 1024:.0f} | {tile / MIB:.0f} | {64 + tile / MIB:.0f} | " +
              " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
