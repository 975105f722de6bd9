#!/usr/bin/python3
"""Every command morvalen prints to reproject or cut a GeoTIFF, run by the
shell as printed (with the programs on PATH), makes an image that morvalen
turns into the right chart: where the file's corners are, as wide as the
file, in its own colours, without black or colour-0 corners where the grid
has no pixels; and a second map of the same name gets its own chart.
"""
import argparse
import math
import os
import shlex
import shutil
import sys
import tempfile

import numpy as np
from osgeo import gdal

from interop_support import (Checker, colour_table, colour_zero_warning, header_lines, mercator_y, printed_command,
                             ref_corners, rgb_of, run, shell_word, to_degrees, with_programs)

gdal.UseExceptions()

HINTS = ("Reproject it first: ", "Cut it first: ", "Or keep its georeferencing: ")


def distinct_colours(pixels):
    """The distinct rows of an N x 3 array of 8-bit colours: as one number a
    colour, which sorts far faster than rows do."""
    packed = (pixels[:, 0].astype(np.int64) << 16) | (pixels[:, 1].astype(np.int64) << 8) | pixels[:, 2]
    values = np.unique(packed)
    return np.stack([values >> 16, (values >> 8) & 255, values & 255], axis=1)


def chart_extent(kap):
    """lat0 lon0 lat1 lon1 and the size, from the chart's header."""
    size = next(tuple(int(v) for v in line.split("RA=")[1].split(",")[:2])
                for line in header_lines(kap) if "RA=" in line)
    return ref_corners(kap), size


def geographic_corners(tif):
    """West, south, east and north of a GeoTIFF's outer corners and edges in degrees."""
    ds = gdal.Open(tif)
    gt = ds.GetGeoTransform()
    transform = to_degrees(ds.GetProjection())
    points = []
    for t in np.linspace(0, 1, 41):
        for col, row in ((t, 0), (t, 1), (0, t), (1, t)):
            x = gt[0] + col * ds.RasterXSize * gt[1]
            y = gt[3] + row * ds.RasterYSize * gt[5]
            points.append(transform.TransformPoint(x, y)[:2])
    lons = [p[0] for p in points]
    lats = [p[1] for p in points]
    return min(lons), min(lats), max(lons), max(lats)


def metres_north(lat, sphere=False):
    """A latitude's ordinate on World Mercator, or on Web Mercator's sphere."""
    return 6378137 * mercator_y(lat, 0 if sphere else 0.0818191908426215)


class Run:
    def __init__(self, check, work, programs, one_step=False):
        self.check = check
        # morvalen-palette reprojects: every hint is its one step, then morvalen.
        self.one_step = one_step
        self.work = work
        self.env = with_programs(programs)

    def morvalen(self, *args):
        return run(["morvalen"] + list(args), cwd=self.work, env=self.env)

    def hint(self, name, tif):
        """Runs morvalen on `tif`, then the command it prints, then morvalen on
        that command's last file. Returns the chart and morvalen's last run,
        or None."""
        first = self.morvalen(tif)
        command = printed_command(first.stderr, *HINTS)
        if not self.check.expect(first.returncode == 1 and command is not None, name,
                                 f"morvalen exit {first.returncode}, no command in {first.stderr!r}"):
            return None
        shell = run(["/bin/sh", "-c", command], cwd=self.work, env=self.env)
        if not self.check.expect(shell.returncode == 0, name, f"{command} exit {shell.returncode}: {shell.stderr}"):
            return None
        made = shlex.split(command)[-1]
        last = self.morvalen(made)
        if not self.check.expect(last.returncode == 0, name, f"morvalen {made} exit {last.returncode}: {last.stderr}"):
            return None
        kap = os.path.join(self.work, made[:made.rfind(".")] + ".kap")
        return command, os.path.join(self.work, made), kap, last

    def case(self, name, tif, want_extent, want_width, as_is=False, blank_corners=False):
        """`want_extent`: west south east north the chart must have, within a
        pixel; `as_is`: a palette kept as it is (same colours, warned of
        colour 0), otherwise one through morvalen-palette (colour 0 free, its
        corners white when `blank_corners`)."""
        result = self.hint(name, tif)
        if result is None:
            return None
        command, made, kap, last = result
        blends = False
        if self.one_step:
            chart = shell_word(tif[:tif.rfind(".")] + "-mercator.tif")
            self.check.expect(command == f"morvalen-palette {shell_word(tif)} {chart} && morvalen {chart}", name,
                              f"the one step: {command}")
            # Through morvalen-palette, imagery by a smooth kernel.
            source = gdal.Open(os.path.join(self.work, tif))
            blends = not as_is and source.GetRasterBand(1).GetColorTable() is None
            source = None
            as_is = False
        else:
            self.check.expect(("morvalen-palette" in command) != as_is and ("-dstalpha" in command) != as_is, name,
                              f"the palette route is {'not ' if as_is else ''}wanted: {command}")
        (lat0, lon0, lat1, lon1), (width, height) = chart_extent(kap)
        west, south, east, north = want_extent
        tol_lon = 1.01 * (east - west) / width
        tol_lat = 1.01 * (north - south) / height
        got = (min(lon0, lon1), min(lat0, lat1), max(lon0, lon1), max(lat0, lat1))
        self.check.expect(all(abs(g - w) <= t for g, w, t in zip(got, want_extent, (tol_lon, tol_lat) * 2)), name,
                          f"chart extent {got}, want {want_extent}")
        self.check.expect(lat0 > lat1 and lon0 < lon1, name, f"north-up, west to east: {lat0} {lon0} {lat1} {lon1}")
        self.check.expect(want_width <= width <= want_width + 1, name, f"chart width {width}, want {want_width}")

        made_ds = gdal.Open(made)
        made_pixels = made_ds.GetRasterBand(1).ReadAsArray()
        made_ds = None
        if as_is:
            self.check.expect(last.stderr == colour_zero_warning(made, made_pixels), name,
                              f"morvalen's message: {last.stderr!r}")
            src = gdal.Open(os.path.join(self.work, tif))
            table = [tuple(e) for e in colour_table(src.GetRasterBand(1)).tolist()]
            rgb = [tuple(int(v) for v in l[4:].split(",")[1:]) for l in header_lines(kap) if l.startswith("RGB/")]
            self.check.expect(rgb == table[:len(rgb)], name,
                              "the chart's colours are the file's")
            src = None
        else:
            self.check.expect(last.stderr == "", name, f"morvalen's message: {last.stderr!r}")
            colours = rgb_of(kap)
            source = rgb_of(os.path.join(self.work, tif)).reshape(-1, 3)
            # Its own colours, or (past 127 of them) the nearest libimagequant
            # chooses, and white where it has no pixels.
            known = np.vstack([distinct_colours(source), [[255, 255, 255]]])
            shown = distinct_colours(colours.reshape(-1, 3))
            far = max(int(np.abs(known - c).sum(axis=1).min()) for c in shown)
            self.check.expect(far <= 12 or blends, name, f"a chart colour {far} from any of the file's")
            black = float((colours.reshape(-1, 3) == 0).all(axis=1).mean())
            source_black = float((source == 0).all(axis=1).mean())
            self.check.expect(black <= source_black * 1.05 + 0.002, name,
                              f"black on {black:.1%} of the chart, {source_black:.1%} of the file")
            if blank_corners:
                corners = [colours[0, 0], colours[0, -1], colours[-1, 0], colours[-1, -1]]
                self.check.expect(all(tuple(c) == (255, 255, 255) for c in corners), name,
                                  f"corners without pixels are white: {[tuple(c) for c in corners]}")
        return kap


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvalen", required=True)
    parser.add_argument("--palette", required=True, help="morvalen-palette")
    parser.add_argument("--rgb", required=True, help="an RGB GeoTIFF on a latitude/longitude grid")
    parser.add_argument("--map", required=True, help="a palette map of 38N 23E to 36N 26E, no tags")
    parser.add_argument("--gdal", action="store_true", help="morvalen-palette reprojects through GDAL")
    args = parser.parse_args()

    check = Checker()
    programs = os.pathsep.join(sorted({os.path.dirname(os.path.abspath(p)) for p in (args.morvalen, args.palette)}))
    with tempfile.TemporaryDirectory() as work:
        run = Run(check, work, programs, args.gdal)
        rgb = gdal.Open(args.rgb)
        rgb_width = rgb.RasterXSize
        rgb_extent = geographic_corners(args.rgb)
        rgb = None
        pal = gdal.Open(args.map)
        map_width = pal.RasterXSize
        pal = None
        def at(name):
            return os.path.join(work, name)

        # An RGB export on latitude/longitude, by a name the shell must be told whole.
        name = "Provence it's $HOME.tif"
        shutil.copy(args.rgb, at(name))
        run.case("RGB on latitude/longitude", name, rgb_extent, rgb_width)

        # The same map on UTM, cut inside its grid so that the export has no
        # empty corners: its turned grid has them once on Mercator.
        for n, box in enumerate(([730000, 4762000, 783000, 4786000], [740000, 4765000, 775000, 4783000])):
            gdal.Warp(at("utm.tif"), args.rgb, dstSRS="EPSG:32631", outputBounds=box, resampleAlg="near")
            width = gdal.Open(at("utm.tif")).RasterXSize
            # The second map replaces the first under the same name: its chart is its own.
            run.case(f"RGB on UTM, map {n + 1}", "utm.tif", geographic_corners(at("utm.tif")), width,
                     blank_corners=True)

        # The palette map on latitude/longitude, then on UTM.
        gdal.Translate(at("aegean-ll.tif"), args.map, outputSRS="EPSG:4326", outputBounds=[23, 38, 26, 36])
        run.case("palette on latitude/longitude", "aegean-ll.tif", (23, 36, 26, 38), map_width, as_is=True)
        gdal.Warp(at("aegean-utm.tif"), at("aegean-ll.tif"), dstSRS="EPSG:32635",
                  outputBounds=[160000, 4010000, 390000, 4190000], resampleAlg="near")
        run.case("palette on UTM", "aegean-utm.tif", geographic_corners(at("aegean-utm.tif")),
                 gdal.Open(at("aegean-utm.tif")).RasterXSize, blank_corners=True)

        # The whole world on latitude/longitude: the reprojection cuts it at 85.
        gdal.Translate(at("world.tif"), args.map, outputSRS="EPSG:4326", outputBounds=[-180, 90, 180, -90])
        run.case("palette of the whole world", "world.tif", (-180, -85, 180, 85), map_width, as_is=True)

        # Web Mercator past latitude 85: cut.
        top, bottom = metres_north(88, sphere=True), metres_north(80, sphere=True)
        gdal.Translate(at("north.tif"), args.map, outputSRS="EPSG:3857",
                       outputBounds=[2560000, top, 2900000, bottom])
        west, east = math.degrees(2560000 / 6378137), math.degrees(2900000 / 6378137)
        run.case("palette on Web Mercator past 85", "north.tif", (west, 80, east, 85), map_width, as_is=True)

        # RGB on World Mercator across 180 degrees: its colours reduced, it
        # makes a chart across 180, from 175 E to 175 W.
        x0, x1 = 6378137 * math.radians(175), 6378137 * math.radians(185)
        y0, y1 = metres_north(-16), metres_north(-18)
        gdal.Translate(at("dateline.tif"), args.rgb, outputSRS="EPSG:3395", outputBounds=[x0, y0, x1, y1],
                       width=rgb_width, height=round(rgb_width * (y0 - y1) / (x1 - x0)))
        result = run.hint("RGB on World Mercator across 180", "dateline.tif")
        if result is not None:
            command, made, kap, last = result
            (lat0, lon0, lat1, lon1), (width, height) = chart_extent(kap)
            check.expect(command.startswith("morvalen-palette ") and last.stderr == "", "across 180",
                         f"{command}: {last.stderr!r}")
            check.expect(max(abs(lat0 + 16), abs(lon0 - 175), abs(lat1 + 18), abs(lon1 + 175)) < 1e-5 and
                         rgb_width <= width <= rgb_width + 1, "across 180", f"corners {lat0} {lon0} {lat1} {lon1}, width {width}")

    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
