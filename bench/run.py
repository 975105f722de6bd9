#!/usr/bin/env python3
"""Benchmark morvalen against the decode-only floor on large inputs.

Builds the benchmark programs, generates the inputs (once, in bench/data/),
runs morvalen and the floor alternately several times on each (and an earlier
build of morvalen, with --earlier), and prints a Markdown table: median wall
time of each, their ratio, the chart's size and the peak resident memory of
each (one more run under /usr/bin/time). Then the row encoder's own
throughput through each scan, from its Google Benchmark target.

    bench/run.py                      # 20000 and 40000 a side, 5 runs each
    bench/run.py --sizes 20000 --runs 3
    bench/run.py --set archipelago    # only the detailed real map, 31 runs each
    bench/run.py --cpu 3 ...          # every timed run on processor 3
    bench/run.py --earlier OLD/morvalen   # an earlier build timed in turn

The real map (../shared/samples/archipelago.tif beside the project) is
rewritten by bench/relayout as LZW strips, Deflate tiles and uncompressed, and
converted as it is and stretched in height (a corner moved south, so that
output rows repeat input rows).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYOUTS = ["none", "lzw", "deflate", "strips4", "tiled"]
ARCHIPELAGO_CORNERS = ["60.5", "21", "60", "22.5"]       # 9000 x 6036 -> 9000 x 6036
ARCHIPELAGO_STRETCHED = ["60.5", "21", "59.98", "22.5"]  # 9000 x 6036 -> 9000 x 6275
ARCHIPELAGO_TIF = os.path.join(os.path.dirname(ROOT), "shared", "samples", "archipelago.tif")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def quiet(cmd):
    """A run whose standard error stays out of the tables (the warning about
    a stretched chart, on every run of a stretched input), shown only when the
    run fails."""
    done = subprocess.run(cmd, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise subprocess.CalledProcessError(done.returncode, cmd)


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


def need_map(path, option):
    """Ends the run in one line when a real map the benchmarks read is not
    there (the samples beside the project, or where `option` names)."""
    if not os.path.isfile(path):
        sys.exit(f"{path}: no such file: the shared samples go beside the project, or give {option} FILE")


def relayout(build_dir, data, source, layout):
    tif = os.path.join(data, f"archipelago-{layout}.tif")
    if not os.path.exists(tif):
        need_map(source, "--archipelago")
        sh([os.path.join(build_dir, "bench", "relayout"), source, tif, layout])
    return tif


def scaled_by_gdal(data, name, width, height, source, options):
    """The sample `source` scaled up (nearest neighbour, so that its colours
    stay its own), Deflate, as GDAL writes maps; made once."""
    tif = os.path.join(data, name + ".tif")
    if not os.path.exists(tif):
        sh(["gdal_translate", "-q", "-outsize", str(width), str(height), "-r", "near", "-co", "COMPRESS=DEFLATE"] +
           options + [os.path.join(ROOT, source), tif])
    return tif


PIN = []  # taskset prefix, from --cpu


def timed(cmd):
    """Wall seconds of one run, to the microsecond."""
    start = time.perf_counter()
    quiet(PIN + cmd)
    return time.perf_counter() - start


def peak(cmd):
    """Peak resident kilobytes of one run, from /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        quiet(PIN + ["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd)
        return int(report.read().split()[-1])


def bench_options(parser, runs):
    """The options every benchmark takes: its build, its data, runs, a processor."""
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c)")


def start_bench(args):
    """Holds the timed programs to --cpu, makes the data folder and the build."""
    if args.cpu is not None:
        PIN[:] = ["taskset", "-c", args.cpu]
    os.makedirs(args.data, exist_ok=True)
    build(args.build)


def instructions(cmd):
    """Instructions one run executes, counted by callgrind."""
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd, check=True,
                         capture_output=True, text=True).stderr
    return int(re.search(r"Collected : (\d+)", out).group(1))


# A folder in memory (tmpfs), where writing a chart and syncing it cost no
# wait for a disk.
MEMORY = "/dev/shm"


def measure(build_dir, tif, corners, runs, earlier=None, buffered=False, count=False, memory=False, store=False):
    """Median wall times of the floor (and, with `buffered`, the floor reading
    through morvalen's read-ahead; with `store`, the floor then storing the
    chart morvalen makes as morvalen stores it), morvalen (and an earlier
    morvalen; with `memory`, morvalen again writing its chart into MEMORY),
    run in turn; the chart's size and shape; peak memory of each; with
    `count`, the instructions of one run of each, counted by callgrind."""
    programs = {"morvalen": os.path.join(build_dir, "morvalen")}
    if earlier:
        programs["earlier"] = earlier
    floor = [os.path.join(build_dir, "bench", "decode_floor"), tif]
    floors = {"floor": floor}
    if buffered:
        floors["buffered"] = [floor[0], "--buffered", tif]
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory(dir=MEMORY if memory else None) as mem:
        kap = os.path.join(out, "chart.kap")
        converts = {name: [program, tif] + corners + [kap] for name, program in programs.items()}
        outputs = {name: kap for name in converts}
        timings = dict(converts)
        if memory:
            outputs["memory"] = os.path.join(mem, "chart.kap")
            timings["memory"] = [programs["morvalen"], tif] + corners + [outputs["memory"]]
        if store:
            source = os.path.join(out, "source.kap")
            quiet([programs["morvalen"], tif] + corners + [source])
            outputs["stored"] = os.path.join(out, "stored.kap")
            timings["stored"] = [floor[0], "--store", source, outputs["stored"], tif]
        walls = {name: [] for name in list(floors) + list(timings)}
        for _ in range(runs):  # alternate, so that drift in the machine hits all alike
            for name, cmd in floors.items():
                walls[name].append(timed(cmd))
            for name, cmd in timings.items():
                # A new chart each time, as a conversion usually writes:
                # truncating the last one would time the file system freeing
                # its blocks (on a disk mounted with `discard`, a wait for
                # the device).
                if os.path.exists(outputs[name]):
                    os.remove(outputs[name])
                walls[name].append(timed(cmd))
        size = os.path.getsize(kap)
        with open(kap, "rb") as chart:
            shape = re.search(rb"widthout (\d+) heightout (\d+)", chart.read(4096))
        shape = f"{int(shape.group(1))}×{int(shape.group(2))}"
        peaks = {name: peak(cmd) for name, cmd in converts.items()}
        peaks["floor"] = peak(floor)
        counts = {}
        if count:
            counts = {name: instructions(cmd) for name, cmd in converts.items()}
            counts["floor"] = instructions(floor)
    return {name: statistics.median(w) for name, w in walls.items()}, size, shape, peaks, counts


def row(label, inputmb, wall, size, peaks, digits):
    cells = [label, inputmb, f"{wall['floor']:.{digits}f}", f"{wall['morvalen']:.{digits}f}",
             f"**{wall['morvalen'] / wall['floor']:.2f}**"]
    if "earlier" in wall:
        cells.append(f"{wall['earlier']:.{digits}f}, {wall['earlier'] / wall['floor']:.2f}")
    cells += [f"{size / 1e6:.{digits - 1}f}", f"{peaks['floor'] / 1024:.1f}", f"{peaks['morvalen'] / 1024:.1f}"]
    if "earlier" in peaks:
        cells.append(f"{peaks['earlier'] / 1024:.1f}")
    print("| " + " | ".join(cells) + " |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--sizes", default="20000,40000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--set", choices=["all", "synthetic", "archipelago"], default="all")
    parser.add_argument("--archipelago", default=ARCHIPELAGO_TIF)
    parser.add_argument("--archipelago-runs", type=int, default=31)
    parser.add_argument("--earlier", help="an earlier build of morvalen, timed in turn with this one")
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c), which steadies "
                        "the times on a shared machine")
    args = parser.parse_args()
    if args.cpu is not None:
        PIN[:] = ["taskset", "-c", args.cpu]
    os.makedirs(args.data, exist_ok=True)
    build(args.build)

    heads = ["input", "input MB", "floor s", "morvalen s", "ratio"] + (["earlier s, ratio"] if args.earlier else [])
    heads += ["chart MB", "floor peak MB", "morvalen peak MB"] + (["earlier peak MB"] if args.earlier else [])
    print("| " + " | ".join(heads) + " |")
    print("|---|" + "---:|" * (len(heads) - 1))
    if args.set != "synthetic":
        for layout, label in (("lzw", "LZW strips"), ("tiled-deflate", "Deflate tiles"), ("none", "uncompressed")):
            tif = relayout(args.build, args.data, args.archipelago, layout)
            for corners, shape in ((ARCHIPELAGO_CORNERS, "9000×6036"), (ARCHIPELAGO_STRETCHED, "→ 9000×6275")):
                wall, size, _, peaks, _ = measure(args.build, tif, corners, args.archipelago_runs, args.earlier)
                row(f"archipelago {label} {shape}", f"{os.path.getsize(tif) / 1e6:.1f}", wall, size, peaks, 3)
    if args.set == "archipelago":
        return 0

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

    for label, name, width, height, layout, worst in cases:
        tif, corners = make_input(args.build, args.data, name, width, height, layout, worst)
        wall, size, _, peaks, _ = measure(args.build, tif, corners, args.runs, args.earlier)
        row(label, f"{os.path.getsize(tif) / 1e6:.0f}", wall, size, peaks, 2)

    print()
    print("| row encoder (depth 4) / scan | input pixels per second (median of 5) |")
    print("|---|---:|")
    out = subprocess.run(PIN + [os.path.join(args.build, "bench", "encoder_bench"), "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if "_median" in line:
            name = line.split()[0].replace("_median", "")
            rate = next(f for f in line.split() if f.startswith("items_per_second=")).split("=")[1]
            print(f"| {name} | {rate.replace('G/s', ' G').replace('M/s', ' M')} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
