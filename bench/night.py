#!/usr/bin/env python3
"""What --night costs: morvalen on the archipelago map with and without it.

Runs the two command lines alternately (each run writes a new chart), held to
one processor with --cpu, and prints the median wall time of each and their
difference; with --callgrind, also the instructions each executes (valgrind).

    bench/night.py --cpu 3 --runs 41
    bench/night.py --morvalen build/morvalen --callgrind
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
CORNERS = ["60.5", "21", "60", "22.5"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvalen", default=os.path.join(ROOT, "build", "morvalen"))
    parser.add_argument("--map", default=os.path.join(os.path.dirname(ROOT), "shared", "samples", "archipelago.tif"))
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c)")
    parser.add_argument("--callgrind", action="store_true", help="count instructions with valgrind too")
    args = parser.parse_args()
    pin = ["taskset", "-c", args.cpu] if args.cpu else []
    forms = {"without": [], "--night": ["--night"]}
    times = {name: [] for name in forms}
    with tempfile.TemporaryDirectory() as work:
        for k in range(args.runs):
            for name, option in forms.items():
                chart = os.path.join(work, f"{k}-{len(option)}.kap")
                start = time.perf_counter()
                subprocess.run(pin + [args.morvalen] + option + [args.map] + CORNERS + [chart], check=True)
                times[name].append(time.perf_counter() - start)
                os.remove(chart)
        print(f"archipelago map, {args.runs} alternating runs of each" + (f", processor {args.cpu}" if args.cpu else ""))
        print("| command line | median s | mean s | stdev s |")
        print("|---|---:|---:|---:|")
        for name, t in times.items():
            print(f"| {name} | {statistics.median(t):.4f} | {statistics.mean(t):.4f} | {statistics.stdev(t):.4f} |")
        diff = statistics.median(times["--night"]) - statistics.median(times["without"])
        print(f"difference of the medians: {diff * 1000:+.2f} ms")
        if args.callgrind:
            counts = {}
            for name, option in forms.items():
                chart = os.path.join(work, f"callgrind-{len(option)}.kap")
                run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                      args.morvalen] + option + [args.map] + CORNERS + [chart],
                                     capture_output=True, text=True, check=True)
                counts[name] = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
            for name, n in counts.items():
                print(f"{name}: {n} instructions")
            extra = counts["--night"] - counts["without"]
            print(f"--night: {extra:+d} instructions ({100 * extra / counts['without']:+.3f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
