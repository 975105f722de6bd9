#!/usr/bin/env python3
"""morvalen against the decode floor on a flat map and on the detailed one.

Builds the benchmark programs (as bench/run.py does), makes the inputs once in
bench/data/ (bench/make_flat and bench/relayout), then, for each input, runs
the floor (bench/decode_floor) and morvalen (and an earlier build, with
--earlier) in turn, pinned to one processor, and prints a Markdown table:
median wall time of each, the ratio, the floor again reading the file
through morvalen's read-ahead (decode_floor --buffered: decoding alone, as
morvalen reads) and morvalen's ratio to it, the instructions each executes
(callgrind, with --instructions) and the peak resident memory of each.

    bench/flat.py --cpu 3                     # 21 runs of each
    bench/flat.py --cpu 3 --runs 41 --instructions --earlier OLD/morvalen
    bench/flat.py --cpu 3 --memory            # also with the chart written into memory
    bench/flat.py --cpu 3 --store             # also the floor storing the chart

The charts are written into a new folder under /tmp, each run a new file, and
synced as morvalen syncs every chart before it takes its name; with --memory
morvalen is also timed writing them into memory (tmpfs), where that sync waits
for no disk: the conversion's own work. With --store, the floor is also timed
decoding and then storing the chart morvalen made, as morvalen stores it
(decode_floor --store): the least any converter that leaves this chart safely
on the same disk can take.

The flat map is the land and sea of the archipelago sample's open south-west
corner scaled up to 12000 x 11749 (sea, land and a one-pixel coastline:
about 15 runs a row), as LZW strips of eight rows and as 256 x 256 Deflate tiles;
also stretched in height (11749 rows shown on 12219) and, for memory against
height, 2000 rows of it. The detailed map is the archipelago sample itself,
LZW strips of one row (as it is stored) and Deflate tiles.
"""
import argparse
import os
import sys

from mercator import latitude_of, mercator
import run
from run import ARCHIPELAGO_CORNERS, ARCHIPELAGO_STRETCHED, ARCHIPELAGO_TIF, ROOT, build, measure, relayout, sh


def make_flat(build_dir, data, source, layout, height=11749):
    """The flat map and its corners: as they are, and with the top corner
    moved north so that the chart is 4 percent taller than the image."""
    name = f"flat-{layout}" + ("" if height == 11749 else f"-{height}")
    tif = os.path.join(data, name + ".tif")
    corners = os.path.join(data, name + ".corners")
    if not (os.path.exists(tif) and os.path.exists(corners)):
        run.need_map(source, "--archipelago")
        with open(corners, "w") as out:
            sh([os.path.join(build_dir, "bench", "make_flat"), source, tif, layout, str(height)],
               stdout=out)
    lat0, lon0, lat1, lon1 = open(corners).read().split()
    # 1.04 times the Mercator height: the chart shows 4 percent more rows.
    y0, y1 = mercator(float(lat0)), mercator(float(lat1))
    stretched = latitude_of(y1 + (y0 - y1) * 1.04)
    return tif, [lat0, lon0, lat1, lon1], [f"{stretched:.10f}", lon0, lat1, lon1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--archipelago", default=ARCHIPELAGO_TIF)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--earlier", help="an earlier build of morvalen, timed in turn with this one")
    parser.add_argument("--cpu", help="run every timed program on this processor (taskset -c)")
    parser.add_argument("--instructions", action="store_true", help="count instructions with callgrind")
    parser.add_argument("--only", help="only the inputs whose label holds this text")
    parser.add_argument("--memory", action="store_true",
                        help="also time morvalen writing its chart into memory (tmpfs, " + run.MEMORY + "), "
                        "where the sync of the chart waits for no disk")
    parser.add_argument("--store", action="store_true",
                        help="also time the floor decoding and then storing morvalen's chart as morvalen stores it "
                        "(synced, renamed into place)")
    args = parser.parse_args()
    if args.cpu is not None:
        run.PIN[:] = ["taskset", "-c", args.cpu]
    os.makedirs(args.data, exist_ok=True)
    build(args.build)

    cases = []
    for layout, label in (("strips8", "LZW strips of 8 rows"), ("tiled-deflate", "Deflate tiles")):
        tif, corners, stretched = make_flat(args.build, args.data, args.archipelago, layout)
        cases.append((f"flat {label} 12000×11749", tif, corners))
        cases.append((f"flat {label} 12000×11749, stretched", tif, stretched))
        short, shortcorners, _ = make_flat(args.build, args.data, args.archipelago, layout, 2000)
        cases.append((f"flat {label} 12000×2000", short, shortcorners))
    for layout, label in (("lzw", "LZW strips"), ("tiled-deflate", "Deflate tiles")):
        tif = relayout(args.build, args.data, args.archipelago, layout)
        cases.append((f"archipelago {label} 9000×6036", tif, ARCHIPELAGO_CORNERS))
        cases.append((f"archipelago {label} 9000×6036, stretched", tif, ARCHIPELAGO_STRETCHED))

    heads = ["input", "chart", "floor ms", "morvalen ms", "ratio", "buffered floor ms, ratio"] + (["earlier ms, ratio"] if args.earlier else []) + (["chart in memory ms, ratio"] if args.memory else []) + (["floor and storing the chart ms, morvalen's ratio"] if args.store else [])
    if args.instructions:
        heads += ["floor G instr", "morvalen G instr", "ratio"] + (["earlier G instr"] if args.earlier else [])
    heads += ["chart MB", "floor peak MB", "morvalen peak MB"]
    print("| " + " | ".join(heads) + " |")
    print("|---|" + "---:|" * (len(heads) - 1), flush=True)
    for label, tif, corners in cases:
        if args.only and args.only not in label:
            continue
        wall, size, shape, peaks, counts = measure(args.build, tif, corners, args.runs, args.earlier,
                                                   buffered=True, count=args.instructions, memory=args.memory,
                                                   store=args.store)
        cells = [label, shape, f"{wall['floor'] * 1e3:.1f}", f"{wall['morvalen'] * 1e3:.1f}",
                 f"**{wall['morvalen'] / wall['floor']:.2f}**",
                 f"{wall['buffered'] * 1e3:.1f}, {wall['morvalen'] / wall['buffered']:.2f}"]
        if args.earlier:
            cells.append(f"{wall['earlier'] * 1e3:.1f}, {wall['earlier'] / wall['floor']:.2f}")
        if args.memory:
            cells.append(f"{wall['memory'] * 1e3:.1f}, **{wall['memory'] / wall['floor']:.2f}**")
        if args.store:
            cells.append(f"{wall['stored'] * 1e3:.1f}, **{wall['morvalen'] / wall['stored']:.2f}**")
        if counts:
            cells += [f"{counts['floor'] / 1e9:.3f}", f"{counts['morvalen'] / 1e9:.3f}",
                      f"{counts['morvalen'] / counts['floor']:.2f}"]
            if args.earlier:
                cells.append(f"{counts['earlier'] / 1e9:.3f}")
        cells += [f"{size / 1e6:.2f}", f"{peaks['floor'] / 1024:.1f}", f"{peaks['morvalen'] / 1024:.1f}"]
        print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
