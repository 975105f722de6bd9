#!/usr/bin/env python3
"""Benchmark morvalen-palette against libtiff merely decoding the same RGB file.

Builds the benchmark programs (as bench/run.py does), makes the RGB inputs
with GDAL once (in bench/data/), runs the floor (bench/decode_floor) and
morvalen-palette (and, with --earlier, another build of it) in turn, and
prints a Markdown table: median wall time of each, their ratio, the colours
out, and the peak resident memory of each; with --earlier, whether the two
builds wrote the same file.

    bench/palette.py --cpu 3                 # 12000 x 12000, 7 runs each
    bench/palette.py --size 6000 --runs 3
    bench/palette.py --earlier OLD/morvalen-palette
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from run import PIN, ROOT, build, peak, scaled_by_gdal, timed


def make_input(data, name, width, height, source, expand):
    """The sample scaled up, RGB, Deflate with the horizontal predictor."""
    return scaled_by_gdal(data, f"{name}-{width}x{height}", width, height, source,
                          ["-co", "PREDICTOR=2"] + (["-expand", "rgb"] if expand else []))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--size", type=int, default=12000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--earlier", help="an earlier build of morvalen-palette, timed in turn with this one")
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c)")
    args = parser.parse_args()
    if args.cpu is not None:
        PIN[:] = ["taskset", "-c", args.cpu]
    os.makedirs(args.data, exist_ok=True)
    build(args.build)
    floor = os.path.join(args.build, "bench", "decode_floor")
    programs = {"morvalen-palette": os.path.join(args.build, "morvalen-palette")}
    if args.earlier:
        programs["earlier"] = args.earlier

    n = args.size
    shaded = make_input(args.data, "shaded-rgb", n, n, "examples/provence-rgb.tif", False)
    cases = [
        (f"flat map {n}², 8 colours: exact, one pass", make_input(args.data, "flat-rgb", n, n, "examples/aegean.tif",
                                                                  True), []),
        (f"shaded map {n}², 188 colours: quantised", shaded, []),
        (f"shaded map {n}², --dither: remapped band by band", shaded, ["--dither"]),
        # Memory against height: one width, a tenth of the height.
        (f"shaded map {n}×{n // 10}", make_input(args.data, "shaded-rgb", n, n // 10, "examples/provence-rgb.tif",
                                                 False), []),
    ]
    heads = ["RGB input", "input MB", "floor s", "morvalen-palette s", "ratio"]
    heads += ["earlier s, ratio", "same file"] if args.earlier else []
    heads += ["colours", "floor peak MB", "morvalen-palette peak MB"] + (["earlier peak MB"] if args.earlier else [])
    print("| " + " | ".join(heads) + " |")
    print("|---|" + "---:|" * (len(heads) - 1))
    for label, tif, options in cases:
        with tempfile.TemporaryDirectory() as out:
            results = {name: os.path.join(out, name + ".tif") for name in programs}
            walls = {name: [] for name in list(programs) + ["floor"]}
            for _ in range(args.runs):  # in turn, so that drift in the machine hits all alike
                walls["floor"].append(timed([floor, tif]))
                for name, program in programs.items():
                    if os.path.exists(results[name]):
                        os.remove(results[name])
                    walls[name].append(timed([program] + options + [tif, results[name]]))
            result = results["morvalen-palette"]
            colours = subprocess.run(["gdalinfo", "-hist", result], capture_output=True, text=True).stdout
            same = args.earlier and open(result, "rb").read() == open(results["earlier"], "rb").read()
            peaks = {name: peak([program] + options + [tif, results[name]]) for name, program in programs.items()}
            peaks["floor"] = peak([floor, tif])
        wall = {name: statistics.median(w) for name, w in walls.items()}
        # Bucket counts of the 256 entries: the entries some pixel takes.
        counts = [line for line in colours.splitlines() if line.strip() and line.strip()[0].isdigit()
                  and len(line.split()) == 256]
        used = sum(1 for c in counts[0].split() if c != "0") if counts else 0
        cells = [label, f"{os.path.getsize(tif) / 1e6:.0f}", f"{wall['floor']:.3f}",
                 f"{wall['morvalen-palette']:.3f}", f"**{wall['morvalen-palette'] / wall['floor']:.2f}**"]
        if args.earlier:
            cells += [f"{wall['earlier']:.3f}, {wall['earlier'] / wall['floor']:.2f}", "yes" if same else "no"]
        cells += [str(used), f"{peaks['floor'] / 1024:.1f}", f"{peaks['morvalen-palette'] / 1024:.1f}"]
        if args.earlier:
            cells.append(f"{peaks['earlier'] / 1024:.1f}")
        print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
