#!/usr/bin/python3
"""Charts that GDAL's BSB reader opens, decodes and places where they belong.

Converts every fixture of the manifest (and the sample map) with morvalen,
then checks through GDAL: the raster size, every pixel, the colour table, the
ground control points, the geotransform and the header metadata.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

from interop_support import (Checker, colour_table, colour_zero_warning, gdal_corners, header_lines, lon_lat,
                             mercator_y, ref_corners, run, to_degrees)

gdal.UseExceptions()


def expected_chart(pixels, widthout, heightout):
    """The stretched image: runs lengthened across, nearest row down."""
    heightin, widthin = pixels.shape
    ends = ((2 * (np.arange(widthin, dtype=np.int64) + 1) + 1) * widthout) // (2 * widthin)
    ends[-1] = widthout
    ends = np.minimum(ends, widthout)
    column = np.searchsorted(ends, np.arange(widthout), side="right")
    rows = np.floor(heightin * np.arange(heightout) / heightout + 0.5).astype(np.int64)
    return pixels[rows][:, column]


def planned_size(width, height, lat0, lon0, lat1, lon1):
    """The chart size for an image and its corners, worked out here on its own:
    ellipsoidal Mercator, one dimension enlarged, halves rounded up; lon0 east
    of lon1 read eastwards across 180 where only that reading fits."""
    def fits(dlon):
        return dlon != 0 and dy != 0 and abs((1 - (width / dlon) / (height / dy)) * 100) <= 5
    dlon = abs(math.radians(lon1) - math.radians(lon0))
    dy = abs(mercator_y(lat0, 0.081819) - mercator_y(lat1, 0.081819))
    if lon0 > lon1 and not fits(dlon) and fits(math.radians(lon1 + 360 - lon0)):
        dlon = math.radians(lon1 + 360 - lon0)
    widthout = math.floor(height * dlon / dy + 0.5) if width * dy / dlon - height < 0 else width
    return widthout, math.floor(widthout * dy / dlon + 0.5)


def degrees_apart(a, b):
    """The difference of two longitudes, whichever way round 180 they are written."""
    return abs((a - b + 180) % 360 - 180)


def gis_export(work, sample, srs="EPSG:3395", name="gis-export", bounds=True):
    """The sample as a GIS tool would hand it over: a GeoTIFF on a plain
    latitude/longitude grid, reprojected to Mercator as the README shows
    (to the corners typed, or to the extent gdalwarp chooses)."""
    geographic = os.path.join(work, "geographic.tif")
    mercator = os.path.join(work, name + ".tif")
    gdal.Translate(geographic, sample, outputSRS="EPSG:4326", outputBounds=[23, 38, 26, 36])
    extent = dict(outputBoundsSRS="EPSG:4326", outputBounds=[23, 36, 26, 38]) if bounds else {}
    gdal.Warp(mercator, geographic, dstSRS=srs, resampleAlg="near", **extent)
    return mercator


def antimeridian_export(work, sample, srs, name):
    """The sample's pixels on a Mercator grid across the 180th meridian, from
    178.5 E to 178.5 W and 38 N to 36 N: on a central meridian of 180, or on
    World Mercator running past 180 in metres."""
    tif = os.path.join(work, name + ".tif")
    target = osr.SpatialReference()
    target.SetFromUserInput(srs)
    target.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_grid = osr.CoordinateTransformation(lon_lat(), target)
    top = to_grid.TransformPoint(0, 38)[1]
    bottom = to_grid.TransformPoint(0, 36)[1]
    centre = 180 - target.GetProjParm(osr.SRS_PP_CENTRAL_MERIDIAN, 0)
    metres = 6378137 * math.pi / 180
    gdal.Translate(tif, sample, outputSRS=srs,
                   outputBounds=[(centre - 1.5) * metres, top, (centre + 1.5) * metres, bottom])
    return tif


def small_image(path, width, height, colours):
    """A palette TIFF whose chart has few bytes of rows: colours 1 and up in
    its first pixels, row by row, and the last colour in all the others."""
    pixels = np.full(width * height, colours - 1, np.uint8)
    pixels[:colours - 1] = np.arange(1, colours)
    pixels = pixels.reshape(height, width)
    ds = gdal.GetDriverByName("GTiff").Create(path, width, height, 1, gdal.GDT_Byte)
    table = gdal.ColorTable()
    for i in range(256):
        table.SetColorEntry(i, (40 + i % 200, 255 - i, (i * 67) % 256, 255) if i < colours else (0, 0, 0, 255))
    ds.GetRasterBand(1).SetRasterColorTable(table)
    ds.GetRasterBand(1).WriteArray(pixels)
    ds = None


def corners_of(width, height):
    """Corners at 50 N 10 E whose Mercator proportions are an image's, a
    thousandth of a degree a pixel across."""
    lon1 = 10 + width * 0.001
    y1 = mercator_y(50, 0.081819) - math.radians(lon1 - 10) * height / width
    south, north = 0.0, 50.0
    for _ in range(60):
        middle = (south + north) / 2
        south, north = (middle, north) if mercator_y(middle, 0.081819) < y1 else (south, middle)
    return [50.0, 10.0, round(south, 10), round(lon1, 10)]


def check_chart(check, name, tif, kap, corners, sizes):
    lat0, lon0, lat1, lon1 = corners
    widthout, heightout = sizes
    ds = gdal.Open(kap)
    check.expect(ds.GetDriver().ShortName == "BSB", name, "opened by the BSB driver")
    check.expect((ds.RasterXSize, ds.RasterYSize) == (widthout, heightout), name,
                 f"size {ds.RasterXSize}x{ds.RasterYSize}, want {widthout}x{heightout}")

    # Pixels: GDAL numbers chart colours from 1, so chart value v reads as v - 1 (0 stays 0).
    src = gdal.Open(tif).ReadAsArray().astype(np.int64)
    want = expected_chart(src, widthout, heightout)
    want = np.where(want > 0, want - 1, 0)
    got = ds.GetRasterBand(1).ReadAsArray().astype(np.int64)
    same = got.shape == want.shape and bool((got == want).all())
    check.expect(same, name, "every pixel as meant" if same else
                 f"{int((got != want).sum()) if got.shape == want.shape else 'shape'} pixels differ")

    # Colour entry i is the header's RGB/ line i + 1.
    lines = header_lines(kap)
    rgb = {}
    for line in lines:
        if line.startswith("RGB/"):
            i, r, g, b = (int(v) for v in line[4:].split(","))
            rgb[i] = (r, g, b)
    entries = [tuple(e) for e in colour_table(ds.GetRasterBand(1)).tolist()]
    check.expect(entries == [rgb[i + 1] for i in range(len(rgb) - 1)], name,
                 f"colour table {entries[:4]}... against RGB lines {list(rgb.items())[:4]}...")

    # Ground control points: the four REF corners, in Mercator on WGS 84.
    srs = osr.SpatialReference(wkt=ds.GetGCPProjection())
    check.expect(srs.IsProjected() and "Mercator" in srs.GetAttrValue("PROJECTION", 0)
                 and srs.GetAttrValue("DATUM", 0) == "WGS_1984", name,
                 f"GCP projection {srs.GetAttrValue('PROJECTION', 0)} on {srs.GetAttrValue('DATUM', 0)}")
    degrees = to_degrees(ds.GetGCPProjection())
    # REF points tie the raster's outer corners, counted from 0, to the corners.
    refs = [(0, 0, lat0, lon0), (widthout, 0, lat0, lon1),
            (widthout, heightout, lat1, lon1), (0, heightout, lat1, lon0)]
    gcps = [(g.GCPPixel, g.GCPLine) + tuple(degrees.TransformPoint(g.GCPX, g.GCPY)[:2])
            for g in ds.GetGCPs()]
    ok = len(gcps) == 4 and all(
        abs(p - rp) < 1e-9 and abs(l - rl) < 1e-9 and degrees_apart(lon, rlon) < 1e-6 and abs(lat - rlat) < 1e-6
        for (p, l, lon, lat), (rp, rl, rlat, rlon) in zip(gcps, refs))
    check.expect(ok, name, f"GCPs {gcps}, want {refs}")

    # GDAL's corner coordinates, from the geotransform it derives, are the
    # corners given to the precision the chart prints them (six decimals).
    gt = ds.GetGeoTransform()
    for col, row, lat, lon in refs:
        x = gt[0] + col * gt[1] + row * gt[2]
        y = gt[3] + col * gt[4] + row * gt[5]
        glon, glat = degrees.TransformPoint(x, y)[:2]
        check.expect(degrees_apart(glon, lon) <= 5.1e-7 and abs(glat - lat) <= 5.1e-7, name,
                     f"corner ({col},{row}) at {glat:.9f} {glon:.9f}, given {lat} {lon}")

    # The header lines GDAL reads: the KNP block and the PLY border.
    knp = next(i for i, line in enumerate(lines) if line.startswith("KNP/"))
    knp_text = lines[knp][4:] + "".join("," + l.strip() for l in lines[knp + 1:knp + 3])
    metadata = ds.GetMetadata()
    check.expect(metadata.get("BSB_KNP") == knp_text, name,
                 f"BSB_KNP {metadata.get('BSB_KNP')!r}, want {knp_text!r}")
    scale = next(l for l in lines if l.startswith("KNP/")).split(",")[0]
    check.expect(scale.startswith("KNP/SC=") and "SC=" + scale[7:] in metadata.get("BSB_KNP", ""), name,
                 "scale in the metadata")
    ply = "POLYGON ((" + ",".join(f"{lo:f} {la:f}" for la, lo in
                                   [(lat0, lon0), (lat0, lon1), (lat1, lon1), (lat1, lon0)]) + "))"
    check.expect(metadata.get("BSB_CUTLINE") == ply, name,
                 f"BSB_CUTLINE {metadata.get('BSB_CUTLINE')!r}, want {ply!r}")


def check_on_grid(check, name, tif, kap):
    """GDAL places every part of the chart of a GeoTIFF where the GeoTIFF's
    own grid has it: chart position (c, r) is input position
    (c * widthin / widthout, r * heightin / heightout), within 0.05 pixel."""
    src = gdal.Open(tif)
    chart = gdal.Open(kap)
    inverse = gdal.InvGeoTransform(src.GetGeoTransform())
    cgt = chart.GetGeoTransform()
    # +over: a grid that runs past 180 in metres keeps its longitudes beyond it.
    src_srs = osr.SpatialReference()
    src_srs.ImportFromProj4(osr.SpatialReference(wkt=src.GetProjection()).ExportToProj4() + " +over")
    src_srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    degrees = to_degrees(chart.GetGCPProjection())
    to_grid = osr.CoordinateTransformation(lon_lat(), src_srs)
    worst = 0
    halves = set()
    for fc in np.linspace(0, 1, 41):
        for fr in np.linspace(0, 1, 41):
            c, r = fc * chart.RasterXSize, fr * chart.RasterYSize
            lon, lat = degrees.TransformPoint(cgt[0] + c * cgt[1] + r * cgt[2], cgt[3] + c * cgt[4] + r * cgt[5])[:2]
            halves.add(math.copysign(1, (lon + 180) % 360 - 180))
            want = (fc * src.RasterXSize, fr * src.RasterYSize)
            best = None
            for turn in (-360, 0, 360):
                x, y = to_grid.TransformPoint(lon + turn, lat)[:2]
                got = (inverse[0] + x * inverse[1] + y * inverse[2], inverse[3] + x * inverse[4] + y * inverse[5])
                off = max(abs(got[0] - want[0]), abs(got[1] - want[1]))
                best = off if best is None else min(best, off)
            worst = max(worst, best)
    check.expect(worst <= 0.05, name, f"chart placed up to {worst:.3f} pixel from the GeoTIFF's grid")
    return worst, halves


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvalen", required=True)
    parser.add_argument("--fixtures", required=True, help="the fixture generator")
    parser.add_argument("--sample", required=True)
    parser.add_argument("--without-proj", help="morvalen built to find no libproj")
    args = parser.parse_args()

    check = Checker()
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([args.fixtures, work], check=True)
        cases = []
        for line in open(os.path.join(work, "manifest.tsv")):
            f = line.rstrip("\n").split("\t")
            cases.append((f[0], os.path.join(work, f[0] + ".tif"), [float(v) for v in f[1:5]],
                          (int(f[7]), int(f[8]))))
        cases.append(("sample", args.sample, [38.0, 23.0, 36.0, 26.0], (1500, 1247)))
        export = gis_export(work, args.sample)
        ds = gdal.Open(export)
        cases.append(("gis-export", export, [38.0, 23.0, 36.0, 26.0],
                      planned_size(ds.RasterXSize, ds.RasterYSize, 38.0, 23.0, 36.0, 26.0)))
        ds = None
        for name, tif, corners, sizes in cases:
            if name != "gis-export":
                src = gdal.Open(tif)
                check.expect(planned_size(src.RasterXSize, src.RasterYSize, *corners) == sizes, name,
                             f"manifest sizes {sizes}, planned here {planned_size(src.RasterXSize, src.RasterYSize, *corners)}")
                src = None
            kap = os.path.join(work, name + ".kap")
            done = run([args.morvalen, tif] + [repr(c) for c in corners] + [kap])
            # Corners that turn, mirror or stretch the image on purpose are warned about,
            # before the warning about colour 0.
            warned = name in ("widthstretch", "heightstretch", "lat0-south", "lon0-east", "both-swapped",
                              "tiled-1bit-stretched")
            warning = colour_zero_warning(tif, gdal.Open(tif).ReadAsArray())
            check.expect(done.returncode == 0 and done.stdout == "" and done.stderr.endswith(warning) and
                         (done.stderr.startswith("WARNING - The corners given ") if warned else done.stderr == warning),
                         name, f"morvalen exit {done.returncode}: {done.stderr}")
            if done.returncode == 0:
                check_chart(check, name, tif, kap, corners, sizes)

        # GeoTIFFs on World and Web Mercator and a Mercator of its own,
        # converted with the input alone: the chart's corners are GDAL's
        # corners of the file. GDAL's keys for them are read without PROJ:
        # the program that finds no libproj makes the same chart. The last
        # carries GDAL's own metadata and no-data tags, as many exports do.
        # name, grid, made how: warped by GDAL, then given GDAL's tags, or across 180
        exports = [("EPSG3395", "EPSG:3395", "warped"), ("EPSG3857", "EPSG:3857", "warped"),
                   ("own-mercator", "+proj=merc +lon_0=24 +lat_ts=37 +datum=WGS84", "warped"),
                   ("EPSG3395-gdal-tags", "EPSG:3395", "gdal-tags"),
                   ("own-mercator-antimeridian", "+proj=merc +lon_0=180 +datum=WGS84", "antimeridian"),
                   ("EPSG3395-antimeridian", "EPSG:3395", "antimeridian")]
        for name, srs, made in exports:
            name = "one-argument-" + name
            if made == "antimeridian":
                tif = antimeridian_export(work, args.sample, srs, name)
            else:
                tif = gis_export(work, args.sample, srs, name + ("-untagged" if made == "gdal-tags" else ""),
                                 bounds=False)
            if made == "gdal-tags":
                untagged, tif = tif, os.path.join(work, name + ".tif")
                gdal.Translate(tif, untagged, noData=0, metadataOptions=["SOURCE=interop test"])
            kap = os.path.join(work, name + ".kap")
            done = run([args.morvalen, tif])
            warning = colour_zero_warning(tif, gdal.Open(tif).ReadAsArray())
            check.expect(done.returncode == 0 and done.stderr == warning and done.stdout == "", name,
                         f"morvalen exit {done.returncode}: {done.stderr}")
            cases.append((name, tif, None, None))
            if done.returncode != 0:
                continue
            want, (width, height) = gdal_corners(tif)
            got = ref_corners(kap)
            check.expect(all(degrees_apart(g, w) <= 1e-6 for g, w in zip(got, want)), name,
                         f"REF corners {got}, GDAL's corners {want}")
            check_chart(check, name, tif, kap, got, planned_size(width, height, *got))
            worst, halves = check_on_grid(check, name, tif, kap)
            if made == "antimeridian":
                check.expect(got[1] > 0 > got[3] and halves == {-1, 1}, name,
                             f"corners {got} and both sides of 180 ({halves}) in the chart")
            print(f"{name}: {got}, placed within {worst:.4f} pixel")
            if args.without_proj:
                os.makedirs(os.path.join(work, "without-proj"), exist_ok=True)
                alone = os.path.join(work, "without-proj", name + ".kap")
                done = run([args.without_proj, tif, alone])
                check.expect(done.returncode == 0 and done.stderr == warning, name + " without PROJ",
                             f"exit {done.returncode}: {done.stderr}")
                if done.returncode == 0:
                    with open(kap, "rb") as a, open(alone, "rb") as b:
                        check.expect(a.read() == b.read(), name + " without PROJ", "a chart of other bytes")
        # With dusk and night palettes (--night, typed corners or a GeoTIFF's):
        # GDAL reads the same pixels and day colours as from the chart without.
        export = os.path.join(work, "one-argument-EPSG3395.tif")
        for name, tif, corners, sizes in (
                ("night-sample", args.sample, [38.0, 23.0, 36.0, 26.0], (1500, 1247)),
                ("night-one-argument", export, None, None)):
            kap = os.path.join(work, name + ".kap")
            typed = [repr(c) for c in corners] if corners else []
            done = run([args.morvalen, "--night", tif] + typed + [kap])
            check.expect(done.returncode == 0 and done.stderr == "" and done.stdout == "", name,
                         f"morvalen exit {done.returncode}: {done.stderr}")
            cases.append((name, tif, corners, sizes))
            if done.returncode != 0:
                continue
            lines = header_lines(kap)
            count = {key: sum(1 for l in lines if l.startswith(key)) for key in ("RGB/", "DSK/", "NGT/")}
            check.expect(count["RGB/"] > 1 and count["DSK/"] == count["RGB/"] == count["NGT/"], name,
                         f"palette lines {count}")
            if corners is None:
                corners = ref_corners(kap)
                sizes = planned_size(*gdal_corners(tif)[1], *corners)
            check_chart(check, name, tif, kap, corners, sizes)
            day = os.path.join(work, name + "-day.kap")
            subprocess.run([args.morvalen, tif] + typed + [day], check=True)
            # The bands live only as long as their datasets.
            nightds, dayds = gdal.Open(kap), gdal.Open(day)
            a, b = nightds.GetRasterBand(1), dayds.GetRasterBand(1)
            check.expect(bool((a.ReadAsArray() == b.ReadAsArray()).all()), name, "pixels differ from the day chart's")
            colours = [t.GetColorEntry(i) for t in (a.GetColorTable(), b.GetColorTable())
                       for i in range(t.GetCount())]
            check.expect(a.GetColorTable().GetCount() == b.GetColorTable().GetCount()
                         and colours[:len(colours) // 2] == colours[len(colours) // 2:], name,
                         "colour table differs from the day chart's")
            a = b = nightds = dayds = None
        # Small charts, a header of 0.7 to 3 KiB with a few hundred bytes of rows
        # and index after it: GDAL refuses them unless they reach the end of
        # the 1024-byte block that holds the header's 0x1A (when that lies more
        # than 100 bytes into it), so morvalen pads them after the last row
        # (to 1999 bytes at least, which OpenCPN needs).
        # Each case GDAL refused before. name, width, height, colours, options
        small = [("small-8x8", 8, 8, 2, []),                   # 841 bytes: "not recognized as a supported file format"
                 ("small-200x20", 200, 20, 5, []),             # 1019: "Failed to find required RGB/ or BSB/ keyword"
                 ("small-24x24", 24, 24, 24, []),              # the rest: "Failed to find compressed data segment"
                 ("small-40x40", 40, 40, 43, []),
                 ("small-80x46", 80, 46, 128, []),
                 ("small-night-16x16", 16, 16, 9, ["--night"])]
        for name, width, height, colours, options in small:
            tif = os.path.join(work, name + ".tif")
            small_image(tif, width, height, colours)
            kap = os.path.join(work, name + ".kap")
            corners = corners_of(width, height)
            done = run([args.morvalen] + options + [tif] + [repr(c) for c in corners] + [kap])
            check.expect(done.returncode == 0 and done.stderr == "" and done.stdout == "", name,
                         f"morvalen exit {done.returncode}: {done.stderr}")
            cases.append((name, tif, corners, (width, height)))
            if done.returncode != 0:
                continue
            try:
                gdal.Open(kap)
            except RuntimeError as e:
                check.expect(False, name, f"GDAL refuses the chart: {e}")
                continue
            check_chart(check, name, tif, kap, corners, (width, height))
            data = open(kap, "rb").read()
            end = data.index(b"\x1a\x00")
            check.expect(len(data) == max((end // 1024 + 1) * 1024, 1999), name,
                         f"{len(data)} bytes, the header's 0x1A at {end}")
        print(f"{len(cases)} charts, {check.checks} checks")
    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
