#!/usr/bin/python3
"""Chart sets that GDAL's BSB reader opens and places on the map's own grid.

Makes small maps here (GeoTIFFs on World and Web Mercator, a plain palette
TIFF with typed corners that the charts stretch, one across the 180th
meridian), makes a set of each with morvalen-set, and reads every chart back
through GDAL: it opens as a BSB chart, lies within 0.05 of its own pixels of
where the map's grid has it, shows the map's pixels (the sheets) or the map
reduced (the overviews), and carries the map's palette, a name, title and
number of its own and a scale from its own pixels. The sheets of each level
cover the map without a gap, each level is half as detailed as the one
before, the last is one chart of the whole map, and the overviews keep the
map's coastline in one piece where nearest neighbour breaks it.
"""
import argparse
import math
import os
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

from gdal_interop import expected_chart
from interop_support import Checker, header_lines, lon_lat, mercator_y, run, to_degrees

gdal.UseExceptions()

# Background, black coastline, sea, land, a dark red mark.
PALETTE = [(255, 255, 255), (0, 0, 0), (170, 211, 223), (245, 233, 170), (160, 20, 40)]
COAST = 1
WGS84_E = math.sqrt((1 / 298.257223563) * (2 - 1 / 298.257223563))


def coast_map(width, height, seed):
    """Sea above a wavy coast, land below, the coast a line one pixel wide
    (each column's pixels joined to the next column's), marks of one pixel
    scattered over land and sea."""
    rng = np.random.default_rng(seed)
    x = np.arange(width)
    line = (height / 2 + height / 5 * np.sin(x / width * 7) + height / 12 * np.sin(x / width * 31 + 1)).astype(int)
    rows = np.arange(height)[:, None]
    pixels = np.where(rows < line[None, :], 2, 3).astype(np.uint8)
    for c in range(width):
        a, b = sorted((line[c], line[c - 1] if c > 0 else line[c]))
        pixels[a:b + 1, c] = COAST
    marks = rng.integers(0, [height, width], size=(width * height // 4000, 2))
    for r, c in marks:
        if pixels[r, c] != COAST and all(pixels[rr, cc] != COAST for rr in range(max(r - 1, 0), min(r + 2, height))
                                         for cc in range(max(c - 1, 0), min(c + 2, width))):
            pixels[r, c] = 4
    return pixels


def tilted(pixels, degrees):
    """The map as a reprojection leaves it: turned by `degrees` within its
    frame, the wedges outside background (entry 0)."""
    h, w = pixels.shape
    a = math.radians(degrees)
    rows, cols = np.mgrid[0:h, 0:w]
    u = (cols - w / 2) * math.cos(a) + (rows - h / 2) * math.sin(a)
    v = -(cols - w / 2) * math.sin(a) + (rows - h / 2) * math.cos(a)
    inside = (abs(u) < w * 0.45) & (abs(v) < h * 0.45)
    return np.where(inside, pixels, 0).astype(np.uint8)


def check_outline(check, f, cutline, covered, to_level):
    """The chart's PLY/ outline (GDAL's cutline, in degrees) around its
    covered pixels: every covered pixel within a pixel of the outline, every
    pixel more than a pixel inside it covered; at most 100 vertices."""
    from osgeo import ogr
    given = ogr.CreateGeometryFromWkt(cutline)
    ring = given.GetGeometryRef(0)  # lives as long as `given`
    points = [to_level(ring.GetX(i), ring.GetY(i)) for i in range(ring.GetPointCount())]
    # GDAL gives the PLY/ points as they are, the ring not closed.
    check.expect(len(points) <= 100, f, f"{len(points)} vertices")
    outline = ogr.Geometry(ogr.wkbLinearRing)
    for x, y in points + points[:1]:
        outline.AddPoint_2D(x, y)
    polygon = ogr.Geometry(ogr.wkbPolygon)
    polygon.AddGeometry(outline)
    h, w = covered.shape

    def burnt(geometry):
        ds = gdal.GetDriverByName("MEM").Create("", w, h, 1, gdal.GDT_Byte)
        # Pixel positions as they are, without a coordinate system (which
        # GDAL would warn of).
        ds.SetGeoTransform((0, 1, 0, 0, 0, 1))
        layer_ds = ogr.GetDriverByName("Memory").CreateDataSource("")
        layer = layer_ds.CreateLayer("outline")
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(geometry)
        layer.CreateFeature(feature)
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        gdal.RasterizeLayer(ds, [1], layer, burn_values=[1])
        gdal.PopErrorHandler()
        return ds.GetRasterBand(1).ReadAsArray().astype(bool)
    outside = covered & ~burnt(polygon.Buffer(1.0))
    uncovered = ~covered & burnt(polygon.Buffer(-1.0))
    check.expect(not outside.any() and not uncovered.any(), f,
                 f"{int(outside.sum())} covered pixels outside the outline, {int(uncovered.sum())} inside uncovered")


def write_map(path, pixels, srs=None, bounds=None):
    """A palette GeoTIFF on `srs` over `bounds` (west, north, east, south in
    the grid's metres), or a plain palette TIFF without either."""
    h, w = pixels.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Byte, ["COMPRESS=LZW"])
    if srs is not None:
        west, north, east, south = bounds
        ds.SetGeoTransform((west, (east - west) / w, 0, north, 0, (south - north) / h))
        ref = osr.SpatialReference()
        ref.SetFromUserInput(srs)
        ds.SetProjection(ref.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.WriteArray(pixels)
    table = gdal.ColorTable()
    for i, c in enumerate(PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))):
        table.SetColorEntry(i, tuple(c) + (255,))
    band.SetRasterColorTable(table)
    ds = None


def grid_bounds(srs, lat0, lon0, lat1, lon1):
    """The corners on `srs`, in its metres."""
    ref = osr.SpatialReference()
    ref.SetFromUserInput(srs)
    ref.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_grid = osr.CoordinateTransformation(lon_lat(), ref)
    west, north = to_grid.TransformPoint(lon0, lat0)[:2]
    east, south = to_grid.TransformPoint(lon1, lat1)[:2]
    return west, north, east, south


def ranks():
    """Each palette entry's importance: the darker, the higher."""
    def linear(c):
        s = c / 255
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    table = PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))
    lum = [0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b) for r, g, b in table]
    order = sorted(range(256), key=lambda v: (v != 0, -lum[v], -v))
    rank = np.zeros(256, dtype=np.int64)
    rank[order] = np.arange(256)
    return rank, np.array(order)


def reduced(pixels, factor, nearest):
    """The map at 1/factor: each block's top-left pixel, or its most
    important colour (blocks past the map's edges take what they hold)."""
    if factor == 1:
        return pixels
    if nearest:
        return pixels[::factor, ::factor]
    rank, colour = ranks()
    h, w = pixels.shape
    ph, pw = -(-h // factor) * factor, -(-w // factor) * factor
    padded = np.zeros((ph, pw), dtype=np.int64)
    padded[:h, :w] = rank[pixels]
    blocks = padded.reshape(ph // factor, factor, pw // factor, factor).max(axis=(1, 3))
    return colour[blocks]


def largest_share(mask):
    """The share of the mask's pixels in its largest 8-connected part."""
    h, w = mask.shape
    seen = np.zeros_like(mask, dtype=bool)
    total = int(mask.sum())
    best = 0
    for r, c in zip(*np.nonzero(mask)):
        if seen[r, c]:
            continue
        stack, size = [(r, c)], 0
        seen[r, c] = True
        while stack:
            y, x = stack.pop()
            size += 1
            for yy in range(max(y - 1, 0), min(y + 2, h)):
                for xx in range(max(x - 1, 0), min(x + 2, w)):
                    if mask[yy, xx] and not seen[yy, xx]:
                        seen[yy, xx] = True
                        stack.append((yy, xx))
        best = max(best, size)
    return best / total if total else 1.0


def planned_names(base, width, height, sheet):
    """The charts a set of a map of this size is to have."""
    def count(length):
        return 1 if length <= sheet else -(-(length - 16) // (sheet - 16))
    names, level = [], 0
    while True:
        f = 2 ** level
        rows, cols = count(-(-height // f)), count(-(-width // f))
        names += [f"{base}-{level}-{r + 1:0{len(str(rows))}d}-{c + 1:0{len(str(cols))}d}.kap"
                  for r in range(rows) for c in range(cols)]
        if rows == cols == 1:
            return sorted(names)
        level += 1


def header_field(lines, key):
    """The value of `key=` in the chart's header lines."""
    for line in lines:
        for field in line.replace("/", ",", 1).split(","):
            if field.strip().startswith(key + "="):
                return field.strip()[len(key) + 1:]
    return None


def check_set(check, name, pixels, folder, sheet, to_map, nearest=False, outlined=False):
    """Every chart of the set in `folder`, as the module says. `to_map`
    takes longitudes and latitudes to map pixel positions (col, row)."""
    h, w = pixels.shape
    files = sorted(os.listdir(folder))
    base = name
    check.expect(files == planned_names(base, w, h, sheet), name, f"charts {files}")
    levels = {}
    titles, numbers, palettes = set(), set(), set()
    for f in files:
        kap = os.path.join(folder, f)
        level = int(f[len(base) + 1:].split("-")[0])
        factor = 2 ** level
        ds = gdal.Open(kap)
        check.expect(ds.GetDriver().ShortName == "BSB", f, "opened by the BSB driver")
        lines = header_lines(kap)
        title, number = header_field(lines, "NA"), header_field(lines, "NU")
        titles.add(title)
        numbers.add(number)
        check.expect(number == f[:-4], f, f"NU={number}")
        palettes.add(tuple(l for l in lines if l.startswith("RGB/")))
        check.expect(header_field(lines, "PR") == "MERCATOR" and header_field(lines, "GD") == "WGS 84" and
                     header_field(lines, "SK") == "0.0", f, "PR, GD and SK as the map's")
        scale = float(header_field(lines, "SC"))
        levels.setdefault(level, []).append(scale)

        # Where GDAL puts the chart, in the level's pixels of the map's grid.
        gt = ds.GetGeoTransform()
        degrees = to_degrees(ds.GetGCPProjection())
        cw, ch = ds.RasterXSize, ds.RasterYSize

        def placed(c, r):
            lon, lat = degrees.TransformPoint(gt[0] + c * gt[1] + r * gt[2], gt[3] + c * gt[4] + r * gt[5])[:2]
            col, row = to_map(lon, lat)
            return col / factor, row / factor
        x0, y0 = placed(0, 0)
        x1, y1 = placed(cw, ch)
        left, top, right, bottom = (round(v) for v in (x0, y0, x1, y1))
        worst = 0
        for fc in np.linspace(0, 1, 9):
            for fr in np.linspace(0, 1, 9):
                got = placed(fc * cw, fr * ch)
                want = (left + fc * (right - left), top + fr * (bottom - top))
                worst = max(worst, abs(got[0] - want[0]), abs(got[1] - want[1]))
        check.expect(worst <= 0.05, f, f"placed up to {worst:.3f} pixel from the map's grid")
        check.expect(0 < right - left <= sheet and 0 < bottom - top <= sheet, f,
                     f"sheet of {right - left} x {bottom - top} pixels")
        levels[level][-1] = (scale, (left, top, right, bottom))

        # The pixels: the map, or the map reduced, as stretched to the chart.
        shown = reduced(pixels, factor, nearest)[top:bottom, left:right]
        if outlined:
            check_outline(check, f, ds.GetMetadata()["BSB_CUTLINE"], shown != 0,
                          lambda lon, lat: tuple(v / factor - o for v, o in zip(to_map(lon, lat), (left, top))))
        want = expected_chart(shown, cw, ch)
        want = np.where(want > 0, want - 1, 0)
        got = ds.GetRasterBand(1).ReadAsArray().astype(np.int64)
        check.expect(got.shape == want.shape and bool((got == want).all()), f,
                     f"{int((got != want).sum()) if got.shape == want.shape else 'shape'} pixels differ")
        ds = None
    check.expect(len(titles) == len(files) and len(numbers) == len(files), name, "titles and numbers distinct")
    check.expect(len(palettes) == 1, name, "one palette for every chart")

    # Each level covers the whole map, half as detailed as the one before.
    previous = None
    for level in sorted(levels):
        factor = 2 ** level
        lw, lh = -(-w // factor), -(-h // factor)
        covered = np.zeros((lh, lw), dtype=bool)
        for _, (left, top, right, bottom) in levels[level]:
            covered[max(top, 0):bottom, max(left, 0):right] = True
        check.expect(bool(covered.all()), name, f"level {level} leaves {int((~covered).sum())} pixels uncovered")
        scale = float(np.median([s for s, _ in levels[level]]))
        if previous is not None:
            check.expect(1.9 < scale / previous <= 4, name, f"level {level} at {scale / previous:.3f} x the scale")
        previous = scale
    last = levels[max(levels)]
    check.expect(len(last) == 1 and last[0][1] == (0, 0, -(-w // 2 ** max(levels)), -(-h // 2 ** max(levels))),
                 name, f"the last level is one chart of the whole map: {last}")
    return max(levels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--set", required=True, help="morvalen-set")
    parser.add_argument("--morvalen", required=True)
    args = parser.parse_args()
    check = Checker()
    with tempfile.TemporaryDirectory() as work:
        def geotiff_to_map(tif):
            ds = gdal.Open(tif)
            inverse = gdal.InvGeoTransform(ds.GetGeoTransform())
            srs = osr.SpatialReference()
            srs.ImportFromProj4(osr.SpatialReference(wkt=ds.GetProjection()).ExportToProj4() + " +over")
            srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
            to_grid = osr.CoordinateTransformation(lon_lat(), srs)

            def to_map(lon, lat):
                best = None
                for turn in (-360, 0, 360):
                    x, y = to_grid.TransformPoint(lon + turn, lat)[:2]
                    p = (inverse[0] + x * inverse[1] + y * inverse[2], inverse[3] + x * inverse[4] + y * inverse[5])
                    if best is None or abs(p[0] - ds.RasterXSize / 2) < abs(best[0] - ds.RasterXSize / 2):
                        best = p
                return best
            return to_map

        def typed_to_map(corners, w, h):
            lat0, lon0, lat1, lon1 = corners
            dlon = lon1 - lon0 if lon1 > lon0 else lon1 + 360 - lon0
            y0, y1 = mercator_y(lat0, WGS84_E), mercator_y(lat1, WGS84_E)

            def to_map(lon, lat):
                east = (lon - lon0) % 360
                return w * east / dlon, h * (y0 - mercator_y(lat, WGS84_E)) / (y0 - y1)
            return to_map

        # name, width, grid (None: typed corners), corners, sheet, the height's
        # share of the Mercator proportions' (the charts stretch it)
        cases = [("world", 1100, "EPSG:3395", (44, -6, 41, -1.5), 256, 1),
                 ("web", 700, "EPSG:3857", (60, 4, 56, 9), 300, 1),
                 ("typed", 900, None, (38, 23, 36, 26), 256, 0.97),
                 ("antimeridian", 600, None, (-16, 178, -19, -177), 256, 1.02),
                 ("wedges", 1000, "EPSG:3395", (50, -3, 47, 2), 256, 1)]
        for name, w, srs, corners, sheet, share in cases:
            lat0, lon0, lat1, lon1 = corners
            dlon = math.radians(lon1 - lon0 if lon1 > lon0 else lon1 + 360 - lon0)
            e = 0 if srs == "EPSG:3857" else WGS84_E
            h = round(w * (mercator_y(lat0, e) - mercator_y(lat1, e)) / dlon * share)
            pixels = coast_map(w, h, seed=len(name))
            if name == "wedges":
                pixels = tilted(pixels, 10)
            tif = os.path.join(work, name + ".tif")
            if srs is not None:
                write_map(tif, pixels, srs, grid_bounds(srs, *corners))
                typed, to_map = [], geotiff_to_map(tif)
            else:
                write_map(tif, pixels)
                typed, to_map = [repr(c) for c in corners], typed_to_map(corners, w, h)
            for nearest in (False, True):
                folder = os.path.join(work, name + ("-nearest" if nearest else ""))
                done = run([args.set, "--sheet", str(sheet)] + (["--nearest"] if nearest else []) + [tif] + typed +
                           [folder + "/"])
                check.expect(done.returncode == 0 and done.stdout == "", name,
                             f"morvalen-set exit {done.returncode}: {done.stderr}")
                if done.returncode != 0:
                    continue
                # Stretched corners are not warned of here: morvalen's checks
                # are morvalen's. No pixel is colour 0.
                zero = "" if name != "wedges" else (
                    f'WARNING - Tiff file "{tif}" has pixels of palette entry 0: GDAL and QGIS show them in '
                    f"entry 1's colour\n\tmorvalen-palette leaves entry 0 free: morvalen-palette '{tif}' "
                    f"'{tif[:-4]}-palette.tif'\n")
                check.expect(done.stderr == zero, name, f"standard error {done.stderr!r}")
                top = check_set(check, name, pixels, folder, sheet, to_map, nearest, outlined=name == "wedges")
                shares = []
                for level in range(1, top + 1):
                    shares.append(largest_share(reduced(pixels, 2 ** level, nearest) == COAST))
                kind = "nearest neighbour" if nearest else "most important colour"
                print(f"{name} ({kind}): coastline in one piece: " +
                      ", ".join(f"{s:.1%} at 1/{2 ** (i + 1)}" for i, s in enumerate(shares)))
                if not nearest:
                    check.expect(all(s == 1 for s in shares), name, f"coastline broken: {shares}")
            # Without outlines (no room kept in the headers), small charts
            # padded as morvalen pads them: GDAL opens each, and each holds
            # the 1999 bytes OpenCPN reads first.
            if name == "antimeridian":
                folder = os.path.join(work, name + "-corners")
                done = run([args.set, "--no-outline", "--sheet", "256", tif] + typed + [folder])
                check.expect(done.returncode == 0, name + " --no-outline", done.stderr)
                for f in sorted(os.listdir(folder)):
                    kap = os.path.join(folder, f)
                    ds = gdal.Open(kap)
                    check.expect(ds.RasterXSize > 0 and os.path.getsize(kap) >= 1999, f, "opened, 1999 bytes")
                    ds = None
            # morvalen --coverage: the chart's border the outline of its
            # covered pixels; a chart covered everywhere as without it.
            # One name in two folders: the chart's name is in its header.
            plain, outlined = (os.path.join(work, kind, name + ".kap") for kind in ("plain", "coverage"))
            os.makedirs(os.path.dirname(plain), exist_ok=True)
            os.makedirs(os.path.dirname(outlined), exist_ok=True)
            first = run([args.morvalen, tif] + typed + [plain])
            done = run([args.morvalen, "--coverage", tif] + typed + [outlined])
            check.expect(done.returncode == 0 and done.stderr == first.stderr, name + " --coverage",
                         f"morvalen exit {done.returncode}: {done.stderr}")
            if name != "wedges":
                check.expect(open(plain, "rb").read() == open(outlined, "rb").read(), name + " --coverage",
                             "the chart of a map covered everywhere differs from the chart without --coverage")
                continue
            ds = gdal.Open(outlined)
            cw, ch = ds.RasterXSize, ds.RasterYSize
            check_outline(check, name + " --coverage", ds.GetMetadata()["BSB_CUTLINE"], pixels != 0,
                          lambda lon, lat: to_map(lon, lat))
            check.expect((cw, ch) == (w, h), name + " --coverage", f"size {cw} x {ch}")
            got = ds.GetRasterBand(1).ReadAsArray().astype(np.int64)
            check.expect(bool((got == np.where(pixels > 0, pixels - 1, 0)).all()), name + " --coverage",
                         "pixels differ from the map's")
            ds = None
    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
