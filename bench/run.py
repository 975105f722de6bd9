#!/usr/bin/env python3
"""Benchmark morvalen against the decode-only floor on large inputs.

Builds the benchmark programs, generates the inputs (once, in bench/data/),
runs morvalen and the floor alternately several times on each, and prints a
Markdown table: median wall time of each, their ratio, the chart's size and
the peak resident memory of each (from /usr/bin/time). Then the row encoder's
own throughput, from its Google Benchmark target.

    bench/run.py                      # 20000 and 40000 a side, 5 runs each
    bench/run.py --sizes 20000 --runs 3
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYOUTS = ["none", "lzw", "deflate", "strips4", "tiled"]


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    sh(["cmake", "-S", ROOT, "-B", build_dir, "-DMORVALEN_BENCH=ON", "-DMORVALEN_TESTS=OFF",
        "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2)], stdout=subprocess.DEVNULL)


def make_input(build_dir, data, name, width, height, layout, worst=False):
    tif = os.path.join(data, name + ".tif")
    corners = os.path.join(data, name + ".corners")
    if not (os.path.exists(tif) and os.path.exists(corners)):
        cmd = [os.path.join(build_dir, "bench", "make_input"), os.path.join(ROOT, "examples", "aegean.tif"),
               tif, str(width), str(height), layout] + (["worst"] if worst else [])
        with open(corners, "w") as out:
            sh(cmd, stdout=out)
    return tif, open(corners).read().split()


def timed(cmd):
    """Wall seconds and peak resident kilobytes of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        sh(["/usr/bin/time", "-o", report.name, "-f", "%e %M"] + cmd)
        wall, rss = report.read().split()[-2:]
    return float(wall), int(rss)


def measure(build_dir, tif, corners, runs):
    morvalen = os.path.join(build_dir, "morvalen")
    floor = os.path.join(build_dir, "bench", "decode_floor")
    with tempfile.TemporaryDirectory() as out:
        kap = os.path.join(out, "chart.kap")
        m, f = [], []
        for _ in range(runs):  # alternate, so that drift in the machine hits both alike
            f.append(timed([floor, tif]))
            m.append(timed([morvalen, tif] + corners + [kap]))
        size = os.path.getsize(kap)
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    return med(m, 0), med(f, 0), size, max(x[1] for x in m), max(x[1] for x in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--sizes", default="20000,40000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    build(args.build)

    cases = []
    for size in (int(s) for s in args.sizes.split(",")):
        for layout in LAYOUTS:
            cases.append((f"map {size}² {layout}", f"m{size}-{layout}", size, size, layout, False))
    smallest = min(int(s) for s in args.sizes.split(","))
    cases.append((f"worst {smallest}² lzw", f"w{smallest}-lzw", smallest, smallest, "lzw", True))
    # Memory against height: one width, two heights.
    for height in (2000, 40000):
        for layout in ("lzw", "tiled"):
            cases.append((f"map 20000×{height} {layout}", f"h{height}-{layout}", 20000, height, layout, False))

    print("| input | input MB | floor s | morvalen s | ratio | chart MB | floor peak MB | morvalen peak MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, name, width, height, layout, worst in cases:
        tif, corners = make_input(args.build, args.data, name, width, height, layout, worst)
        mwall, fwall, size, mrss, frss = measure(args.build, tif, corners, args.runs)
        print(f"| {label} | {os.path.getsize(tif) / 1e6:.0f} | {fwall:.2f} | {mwall:.2f} | {mwall / fwall:.2f} "
              f"| {size / 1e6:.1f} | {frss / 1024:.1f} | {mrss / 1024:.1f} |", flush=True)

    print()
    print("| row encoder (20000-pixel rows, depth 4) | input pixels per second (median of 5) |")
    print("|---|---:|")
    out = subprocess.run([os.path.join(args.build, "bench", "encoder_bench"), "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if "_median" in line:
            name = line.split()[0].replace("BM_", "").replace("_median", "")
            rate = next(f for f in line.split() if f.startswith("items_per_second=")).split("=")[1]
            print(f"| {name} | {rate.replace('G/s', ' G').replace('M/s', ' M')} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
