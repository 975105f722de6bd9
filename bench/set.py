#!/usr/bin/python3
"""morvalen-set against morvalen on one large map, and the sheet size.

Times making a set of a 60000 x 40000 map (the sample scaled up, LZW strips,
made once in bench/data/) against converting the same map once with
morvalen, each run in turn, and prints the median walls, their ratio and
each one's peak resident memory. Then, for a range of sheet sizes, the
set's time on a 20000 x 20000 map and the time GDAL takes to show a window
of 1024 x 768 pixels of a sheet at full detail (opening the chart and
reading the window from its middle), which grows with the sheet's width as
a reader decodes whole rows.

    bench/set.py                    # 3 runs each
    bench/set.py --runs 5 --cpu 3   # every timed run on processor 3
    bench/set.py --skip-large       # the sheet sizes only
    bench/set.py --earlier /tmp/before/build/morvalen-set   # another build in turn, and
                                    # whether it writes the same charts

Needs GDAL's Python bindings (python3-gdal), hence /usr/bin/python3.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from osgeo import gdal

from run import bench_options, make_input, peak, start_bench, timed

gdal.UseExceptions()


def synced_timed(cmd):
    """The wall time of one run, seconds, the disk's writeback of the runs
    before done first (else it slows this one by a varying amount)."""
    subprocess.run(["sync"], check=True)
    return timed(cmd)


def peak_memory(cmd):
    """Peak resident memory of one run, MB."""
    return peak(cmd) / 1024


def window_time(kap, runs):
    """Median seconds GDAL takes to open the chart and read a 1024 x 768
    window from its middle."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        ds = gdal.Open(kap)
        x = max(0, ds.RasterXSize // 2 - 512)
        y = max(0, ds.RasterYSize // 2 - 384)
        ds.GetRasterBand(1).ReadAsArray(x, y, min(1024, ds.RasterXSize), min(768, ds.RasterYSize))
        ds = None
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    bench_options(parser, 3)
    parser.add_argument("--skip-large", action="store_true")
    parser.add_argument("--sheets", default="2048,4096,8192,16384,32768")
    parser.add_argument("--earlier", help="another build of morvalen-set, timed in turn on the large map")
    args = parser.parse_args()
    start_bench(args)
    build_dir = args.build
    morvalen = os.path.join(build_dir, "morvalen")
    morvalen_set = os.path.join(build_dir, "morvalen-set")
    data = args.data
    gdal.SetCacheMax(64 << 20)
    with tempfile.TemporaryDirectory(dir=data) as work:
        if not args.skip_large:
            tif, corners = make_input(build_dir, data, "large-60000x40000-lzw", 60000, 40000, "lzw")
            kap = os.path.join(work, "large.kap")
            folder = os.path.join(work, "large-set")
            earlier_folder = os.path.join(work, "earlier-set")
            one, sets, earlier = [], [], []
            for _ in range(args.runs):
                # A new chart every run, as the set's are: replacing the last
                # one would also time the file system freeing its blocks.
                if os.path.exists(kap):
                    os.remove(kap)
                one.append(synced_timed([morvalen, tif] + corners + [kap]))
                shutil.rmtree(folder, ignore_errors=True)
                sets.append(synced_timed([morvalen_set, tif] + corners + [folder]))
                if args.earlier:
                    shutil.rmtree(earlier_folder, ignore_errors=True)
                    earlier.append(synced_timed([args.earlier, tif] + corners + [earlier_folder]))
            charts = len(os.listdir(folder))
            set_bytes = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
            print("| 60000 x 40000, LZW strips | wall (median of %d) | peak memory | output |" % args.runs)
            print("|---|---|---|---|")
            print(f"| morvalen, one chart | {statistics.median(one):.2f} s | "
                  f"{peak_memory([morvalen, tif] + corners + [kap]):.0f} MB | {os.path.getsize(kap) / 1e6:.0f} MB |")
            shutil.rmtree(folder, ignore_errors=True)
            memory = peak_memory([morvalen_set, tif] + corners + [folder])
            print(f"| morvalen-set, {charts} charts | {statistics.median(sets):.2f} s | {memory:.0f} MB | "
                  f"{set_bytes / 1e6:.0f} MB |")
            print(f"\nset / one chart: {statistics.median(sets) / statistics.median(one):.2f}")
            if args.earlier:
                names = sorted(os.listdir(folder))
                same = names == sorted(os.listdir(earlier_folder)) and all(
                    filecmp.cmp(os.path.join(folder, n), os.path.join(earlier_folder, n), shallow=False)
                    for n in names)
                shutil.rmtree(earlier_folder, ignore_errors=True)
                print(f"earlier: {statistics.median(earlier):.2f} s, "
                      f"{statistics.median(earlier) / statistics.median(one):.2f} times the one chart, "
                      f"{peak_memory([args.earlier, tif] + corners + [earlier_folder]):.0f} MB; "
                      f"the same charts: {'yes' if same else 'NO'}")
                shutil.rmtree(earlier_folder, ignore_errors=True)
            print()
            os.remove(kap)
            shutil.rmtree(folder, ignore_errors=True)

        tif, corners = make_input(build_dir, data, "bench-20000-lzw", 20000, 20000, "lzw")
        print("| sheet | charts | set wall | peak memory | GDAL: open + 1024 x 768 window |")
        print("|---|---|---|---|---|")
        for sheet in (int(s) for s in args.sheets.split(",")):
            folder = os.path.join(work, f"sheets-{sheet}")
            walls = []
            for _ in range(args.runs):
                shutil.rmtree(folder, ignore_errors=True)
                walls.append(synced_timed([morvalen_set, "--sheet", str(sheet), tif] + corners + [folder]))
            shutil.rmtree(folder, ignore_errors=True)
            memory = peak_memory([morvalen_set, "--sheet", str(sheet), tif] + corners + [folder])
            names = sorted(os.listdir(folder))
            window = window_time(os.path.join(folder, names[0]), 5)
            print(f"| {sheet} | {len(names)} | {statistics.median(walls):.2f} s | {memory:.0f} MB | "
                  f"{window * 1000:.0f} ms |")
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
