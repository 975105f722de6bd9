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
import statistics
import sys
import tempfile

from run import ARCHIPELAGO_CORNERS as CORNERS, ARCHIPELAGO_TIF, PIN, ROOT, instructions, need_map, timed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvalen", default=os.path.join(ROOT, "build", "morvalen"))
    parser.add_argument("--map", default=ARCHIPELAGO_TIF)
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c)")
    parser.add_argument("--callgrind", action="store_true", help="count instructions with valgrind too")
    args = parser.parse_args()
    if args.cpu:
        PIN[:] = ["taskset", "-c", args.cpu]
    need_map(args.map, "--map")
    forms = {"without": [], "--night": ["--night"]}
    times = {name: [] for name in forms}
    with tempfile.TemporaryDirectory() as work:
        for k in range(args.runs):
            for name, option in forms.items():
                chart = os.path.join(work, f"{k}-{len(option)}.kap")
                times[name].append(timed([args.morvalen] + option + [args.map] + CORNERS + [chart]))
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
                counts[name] = instructions([args.morvalen] + option + [args.map] + CORNERS + [chart])
            for name, n in counts.items():
                print(f"{name}: {n} instructions")
            extra = counts["--night"] - counts["without"]
            print(f"--night: {extra:+d} instructions ({100 * extra / counts['without']:+.3f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
