#!/usr/bin/python3
"""Whole runs through morvalen-palette, morvalen and GDAL.

Each case is a GeoTIFF on World Mercator (EPSG:3395) that GDAL writes through
libtiff: RGB, RGBA, greyscale, bilevel, palette, 16-bit, tiled, in separate
planes, JPEG in YCbCr, and the Provence sample reprojected. morvalen-palette makes it a
palette TIFF, morvalen makes that a chart (corners from the GeoTIFF), and
GDAL's BSB reader decodes the chart. Checked: the palette TIFF's colour table
(entry 0 free, black at entry 1, black after the last colour used), its
GeoTIFF tags, and the chart's colours pixel for pixel against the source
(exactly when the source has few enough colours, within a small mean error
otherwise, pure black always black).
"""
import argparse
import os
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

from interop_support import Checker, colour_table, fill_bands, gdal_corners, printed_command, rgb_of, run, with_programs

gdal.UseExceptions()

# Top-left corner of every fixture, on World Mercator: 43.2 N 5.8 E.
ORIGIN = (645653.0466, 5313204.4125)
PIXEL = 40.0


def mercator():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(3395)
    return srs


def write_geotiff(path, bands, color_table=None, options=(), nodata_alpha=False, datatype=gdal.GDT_Byte,
                  nodata=None):
    count = len(bands)
    h, w = bands[0].shape
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, count, datatype, list(options))
    ds.SetGeoTransform((ORIGIN[0], PIXEL, 0, ORIGIN[1], 0, -PIXEL))
    ds.SetProjection(mercator().ExportToWkt())
    fill_bands(ds, bands, nodata, color_table)
    if color_table is not None:
        ds.GetRasterBand(1).SetRasterColorInterpretation(gdal.GCI_PaletteIndex)
    if nodata_alpha:
        ds.GetRasterBand(4).SetRasterColorInterpretation(gdal.GCI_AlphaBand)
    ds = None


def map_scene(w, h):
    """A flat GIS render: sea bands, land, a black coastline, red squares."""
    y, x = np.mgrid[0:h, 0:w]
    coast = (x + 0.3 * y + 8 * np.sin(y / 9.0)).astype(int)
    scene = np.zeros((h, w), dtype=np.uint8)
    scene[:] = np.minimum(3, (w // 2 - coast).clip(0) // 25)  # sea bands 0..3
    scene[coast > w // 2] = 4  # land
    scene[abs(coast - w // 2) <= 1] = 5  # coastline
    scene[(x // 20 % 5 == 2) & (y // 20 % 4 == 1)] = 6  # squares
    scene[(y == 10) & (x > 20) & (x < 80)] = 7  # a label bar
    colours = np.array([(165, 205, 221), (190, 220, 232), (205, 228, 238), (215, 235, 243),
                        (238, 226, 196), (0, 0, 0), (139, 0, 0), (0, 0, 0)], dtype=np.uint8)
    return scene, colours


def shaded_scene(w, h):
    """A sea shaded by distance from the coast: hundreds of colours, black coastline."""
    y, x = np.mgrid[0:h, 0:w]
    coast = x + 0.4 * y + 6 * np.sin(y / 7.0)
    d = np.clip(w * 0.6 - coast, 0, None)
    rgb = np.stack([40 + d * 1.1, 90 + d * 0.8 + y * 0.2, 150 + d * 0.5 - x * 0.1]).clip(0, 255)
    rgb = np.where(d > 0, rgb, np.array([238, 226, 196])[:, None, None])
    rgb = np.where(abs(coast - w * 0.6) <= 1.0, 0, rgb)
    return rgb.astype(np.uint8)


def check_palette_tiff(check, name, path, source):
    """The colour table as morvalen needs it, and the GeoTIFF tags kept."""
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    check.expect(ds.RasterCount == 1 and band.DataType == gdal.GDT_Byte and band.GetColorTable() is not None,
                 name, "an 8-bit palette image")
    check.expect(ds.GetMetadata("IMAGE_STRUCTURE").get("COMPRESSION") == "LZW", name, "LZW")
    rgb = colour_table(band)
    index = band.ReadAsArray()
    used = np.unique(index)
    last = int(used.max())
    check.expect(used.min() >= 1, name, "entry 0 unused")
    check.expect(len(used) <= 127 and last <= 127, name, f"{len(used)} entries up to {last}")
    check.expect(list(used) == list(range(1, last + 1)), name, f"entries 1 to {last} all used: {list(used)}")
    black = [i for i in range(1, last + 1) if not rgb[i].any()]
    check.expect(black in ([], [1]), name, f"black only at entry 1, found at {black}")
    check.expect(not rgb[last + 1:].any(), name, "every entry after the last used is black")
    src = gdal.Open(source)
    check.expect(ds.GetGeoTransform() == src.GetGeoTransform(), name,
                 f"geotransform {ds.GetGeoTransform()} against {src.GetGeoTransform()}")
    same = osr.SpatialReference(wkt=ds.GetProjection()).IsSame(osr.SpatialReference(wkt=src.GetProjection()))
    check.expect(same, name, f"projection {ds.GetProjection()[:60]}")
    return last


def chart_rgb(kap):
    """The chart (or a palette TIFF) as GDAL shows it, one plane a colour."""
    return rgb_of(kap).transpose(2, 0, 1)


def run_printed(command, work, bindir):
    """A printed command, run as a user types it, with the programs on PATH."""
    return run(["sh", "-c", command], cwd=work, env=with_programs(bindir))


def gis_files(check, args, work, flat, scene):
    """GDAL's no-data value, dim 16-bit imagery, an elevation model and a
    world file, as GDAL writes them; every command morvalen-palette prints is
    run as printed."""
    at = lambda name: os.path.join(work, name)
    bindir = os.path.dirname(os.path.abspath(args.palette))

    # An RGB export whose no-data block (nodata=0 on every band) is black.
    h, w = scene.shape
    holed = flat.copy()
    holed[:, : h // 3, : w // 3] = 0
    write_geotiff(at("holed.tif"), list(holed), options=["COMPRESS=DEFLATE"], nodata=0)
    for name, options, background in (("holed", [], (255, 255, 255)),
                                      ("holed-sea", ["--background", "165,205,221"], (165, 205, 221))):
        r = run([args.palette] + options + [at("holed.tif"), at(name + "-palette.tif")])
        if not check.expect(r.returncode == 0 and r.stderr == "", name, f"exit {r.returncode}: {r.stderr}"):
            continue
        kap = at(name + ".kap")
        r = run([args.morvalen, at(name + "-palette.tif"), kap])
        if not check.expect(r.returncode == 0, name, f"morvalen exit {r.returncode}: {r.stderr}"):
            continue
        want = flat.astype(np.int64).copy()
        hole = ~holed.any(axis=0)
        want[:, hole] = np.array(background)[:, None]
        got = chart_rgb(kap)
        differ = int((got != want).any(axis=0).sum())
        check.expect(differ == 0, name, f"{differ} pixels not in the source's colour or the background")
        check.expect(hole.sum() > 0 and not (~got.any(axis=0) & hole).any(), name, "no-data block not black")

    # 12-bit imagery in 16-bit samples, with and without alpha: the warning's
    # command makes an image as bright as the scene.
    twelve = ((flat.astype(np.int64) * 4095 + 127) // 255).astype(np.uint16)
    write_geotiff(at("twelve.tif"), list(twelve), datatype=gdal.GDT_UInt16, options=["COMPRESS=LZW"])
    alpha = np.where(scene >= 4, 65535, 0).astype(np.uint16)
    write_geotiff(at("twelve alpha.tif"), list(twelve) + [alpha], datatype=gdal.GDT_UInt16, nodata_alpha=True)
    # A no-data value above the samples: the stretch must not make white
    # pixels no-data (nor GDAL clamp it, with a warning).
    holed12 = twelve.copy()
    holed12[:, : h // 3, : w // 3] = 65535
    write_geotiff(at("twelve nodata.tif"), list(holed12), datatype=gdal.GDT_UInt16, nodata=65535)
    for name in ("twelve", "twelve alpha", "twelve nodata"):
        out = at(name + "-palette.tif")
        r = run([args.palette, at(name + ".tif"), out])
        command = printed_command(r.stderr, "Stretch them first: ")
        if not check.expect(r.returncode == 0 and command and r.stderr.startswith("WARNING - "), name,
                            f"exit {r.returncode}: {r.stderr}"):
            continue
        dim = chart_rgb(out)
        if name == "twelve nodata":  # the no-data block is white
            dim[:, : h // 3, : w // 3] = 0
        check.expect(dim.max() <= 16, name, f"brightest channel {dim.max()} before stretching")
        r = run_printed(command, work, bindir)
        if not check.expect(r.returncode == 0 and r.stderr == "", name, f"{command}: exit {r.returncode} {r.stderr}"):
            continue
        bright = chart_rgb(out)
        want = flat.astype(np.int64)
        if name == "twelve alpha":
            want = np.where(scene >= 4, want, 255)
        if name == "twelve nodata":
            want = want.copy()
            want[:, : h // 3, : w // 3] = 255
        error = float(np.abs(bright - want).max())
        check.expect(error <= 1, name, f"stretched: largest error {error} per channel")
        r = run([args.morvalen, out, at(name + ".kap")])
        check.expect(r.returncode == 0, name, f"morvalen exit {r.returncode}: {r.stderr}")

    # A floating-point elevation model: the refusal's command shades it into
    # an image that charts.
    y, x = np.mgrid[0:h, 0:w]
    dem = (200 * np.sin(x / 17.0) * np.cos(y / 23.0) + 3 * x).astype(np.float32)
    write_geotiff(at("dem.tif"), [dem], datatype=gdal.GDT_Float32)
    # The same on a latitude/longitude grid (about 40 m pixels at 43 N).
    gdal.Translate(at("dem-degrees.tif"), at("dem.tif"), outputSRS="EPSG:4326",
                   outputBounds=[5.8, 43.2, 5.8 + w * 0.0005, 43.2 - h * 0.00036])
    for name, degrees in (("dem", False), ("dem-degrees", True)):
        r = run([args.palette, at(name + ".tif"), at(name + "-palette.tif")])
        if args.gdal:
            # Read through GDAL: shaded, and put on Mercator, in one step.
            if not check.expect(r.returncode == 0 and r.stderr == "", name, f"exit {r.returncode}: {r.stderr}"):
                continue
            r = run([args.morvalen, at(name + "-palette.tif"), at(name + ".kap")])
            if check.expect(r.returncode == 0, name, f"morvalen exit {r.returncode}: {r.stderr}"):
                shaded = chart_rgb(at(name + ".kap"))[0]
                shades = len(np.unique(shaded))
                mid = float(((shaded > 20) & (shaded < 240)).mean())
                print(f"{name}: {shades} shades, {mid:.2f} of the pixels between the extremes")
                check.expect(shades > 20 and mid > 0.8, name, f"{shades} shades, {mid:.2f} between the extremes")
            continue
        command = printed_command(r.stderr, "Shade it into an image first: ")
        if not check.expect(r.returncode == 1 and r.stderr.startswith("ERROR - ") and command, name,
                            f"exit {r.returncode}: {r.stderr}"):
            continue
        check.expect(("-s 111120" in command) == degrees, name, f"heights scaled to degrees: {command}")
        r = run_printed(command, work, bindir)
        check.expect(r.returncode == 0, name, f"{command}: exit {r.returncode} {r.stderr}")
        # Charted where on Mercator; on degrees, the palette image is looked at.
        r = run([args.morvalen, at(name + "-palette.tif"), at(name + ".kap")]) if not degrees else None
        if degrees or check.expect(r.returncode == 0, name, f"morvalen exit {r.returncode}: {r.stderr}"):
            shaded = chart_rgb(at(name + (".kap" if not degrees else "-palette.tif")))[0]
            shades = len(np.unique(shaded))
            # Shading, not black and white: most pixels between the extremes.
            mid = float(((shaded > 20) & (shaded < 235)).mean())
            print(f"{name}: {shades} shades, {mid:.2f} of the pixels between the extremes")
            check.expect(shades > 20 and mid > 0.8, name, f"{shades} shades, {mid:.2f} between the extremes")

    # A TIFF placed by a world file only: GDAL places the output by its copy.
    gdal.Translate(at("placed.tif"), at("holed.tif"), creationOptions=["PROFILE=BASELINE", "TFW=YES"])
    r = run([args.palette, at("placed.tif"), at("placed-palette.tif")])
    check.expect(r.returncode == 0 and r.stderr == "", "world file", f"exit {r.returncode}: {r.stderr}")
    check.expect(os.path.exists(at("placed-palette.tfw")), "world file", "placed-palette.tfw written")
    placed = gdal.Open(at("placed-palette.tif"))
    check.expect(placed.GetGeoTransform() == gdal.Open(at("holed.tif")).GetGeoTransform(), "world file",
                 f"geotransform {placed.GetGeoTransform()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--palette", required=True, help="the morvalen-palette executable")
    parser.add_argument("--morvalen", required=True)
    parser.add_argument("--sample", required=True, help="provence-rgb.tif")
    parser.add_argument("--gdal", action="store_true", help="morvalen-palette reads and reprojects through GDAL")
    args = parser.parse_args()
    check = Checker()

    with tempfile.TemporaryDirectory() as work:
        def at(name):
            return os.path.join(work, name)

        w, h = 240, 180
        scene, colours = map_scene(w, h)
        flat = colours[scene].transpose(2, 0, 1)
        shaded = shaded_scene(w, h)
        y, x = np.mgrid[0:h, 0:w]
        grey = ((x // 6 + y // 9) % 50 * 5).astype(np.uint8)
        levels16 = ((x // 8 + y // 8) % 60 * 1000).astype(np.uint16)
        bits = ((x // 7 + y // 5) % 3 == 0).astype(np.uint8)
        alpha = np.where(scene >= 4, 255, np.where(scene < 2, 128, 0)).astype(np.uint8)
        over_white = lambda c, a: (c.astype(np.int64) * a + 255 * (255 - a.astype(np.int64)) + 127) // 255
        # GraphicsMagick puts black at entry 0: here the coastline.
        gm_table = [(0, 0, 0), (165, 205, 221), (238, 226, 196), (139, 0, 0)]
        gm_index = np.where(scene == 5, 0, np.where(scene == 4, 2, np.where(scene == 6, 3, 1))).astype(np.uint8)

        write_geotiff(at("flat.tif"), list(flat), options=["COMPRESS=DEFLATE"])
        write_geotiff(at("shaded.tif"), list(shaded), options=["COMPRESS=LZW"])
        write_geotiff(at("grey.tif"), [grey])
        grey4 = ((x // 5 + y // 7) % 16).astype(np.uint8)
        write_geotiff(at("grey4-tiled.tif"), [grey4], options=["NBITS=4", "TILED=YES", "BLOCKXSIZE=32",
                                                               "BLOCKYSIZE=16", "COMPRESS=LZW"])
        pal2_table = [(20, 40, 60), (0, 0, 0), (250, 240, 230), (10, 200, 30)]
        pal2 = ((x // 3 + y // 11) % 4).astype(np.uint8)
        write_geotiff(at("palette2.tif"), [pal2], color_table=pal2_table, options=["NBITS=2"])
        write_geotiff(at("grey16.tif"), [levels16], datatype=gdal.GDT_UInt16, options=["COMPRESS=DEFLATE"])
        write_geotiff(at("bilevel-g4.tif"), [bits], options=["NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE"])
        write_geotiff(at("bilevel.tif"), [bits], options=["NBITS=1", "COMPRESS=PACKBITS"])
        write_geotiff(at("rgba.tif"), list(flat) + [alpha], options=["ALPHA=YES"], nodata_alpha=True)
        write_geotiff(at("gm-palette.tif"), [gm_index], color_table=gm_table)
        write_geotiff(at("tiled-planes16.tif"), [c.astype(np.uint16) * 257 for c in flat], datatype=gdal.GDT_UInt16,
                      options=["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=32", "INTERLEAVE=BAND", "COMPRESS=LZW",
                               "PHOTOMETRIC=RGB"])
        # More distinct colours than morvalen-palette counts (a photograph).
        # Over a million pixels: more than one band, so that later bands go
        # to libimagequant as images.
        noise = np.random.default_rng(7).integers(0, 24, (h * 6, w * 5))
        py, px = np.mgrid[0:h * 6, 0:w * 5]
        photo = np.stack([px * 255 // (w * 5), py * 255 // (h * 6), (px + py) * 100 // (w * 5 + h * 6) + noise])
        photo[:, :, 50:52] = 0
        photo = photo.astype(np.uint8)
        write_geotiff(at("photo.tif"), list(photo), options=["COMPRESS=LZW"])
        write_geotiff(at("jpeg.tif"), list(shaded), options=["COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", "JPEG_QUALITY=90"])
        # No black: the entries written as the colours were met are renumbered.
        noblack = np.where(scene[None] == 5, np.array([60, 60, 90])[:, None, None], flat).astype(np.uint8)
        write_geotiff(at("noblack.tif"), list(noblack), options=["COMPRESS=LZW"])
        # The 128th colour only in the last rows, after more than a band of
        # flat rows has been written: the output is written again.
        top = np.tile(flat, (1, 6, 5))
        late = np.concatenate([top, np.tile(shaded, (1, 1, 5))], axis=1)
        write_geotiff(at("late-shaded.tif"), list(late), options=["COMPRESS=DEFLATE"])
        # Over a band of rows, quantised: the colours of the pixels, kept
        # aside run by run, are written without decoding the image again;
        # noise, whose runs are too short to keep, is decoded again. Each is
        # a tiling, so that the tiles of the first band and of the last must
        # come out alike.
        tall = np.tile(np.repeat(shaded, 4, axis=2), (1, 8, 1))
        write_geotiff(at("tall-shaded.tif"), list(tall), options=["COMPRESS=LZW"])
        speckle = np.random.default_rng(5).integers(0, 256, (3, 2000), dtype=np.uint8)
        speckle[:, 0] = 0
        speckle = speckle[:, np.random.default_rng(6).integers(0, 2000, (h, w))]
        write_geotiff(at("tall-speckle.tif"), list(np.tile(speckle, (1, 8, 5))), options=["COMPRESS=LZW"])
        jpeg = gdal.Open(at("jpeg.tif")).ReadAsArray()
        gdal.Warp(at("provence.tif"), args.sample, dstSRS="EPSG:3395", resampleAlg="near")
        provence = gdal.Open(at("provence.tif")).ReadAsArray()

        white = np.full((h, w), 255)
        cases = [
            # name, extra options, colours the chart must show, mean error allowed per channel
            # (None: exactly those colours)
            ("flat", [], flat, None),
            ("shaded", [], shaded, 1.5),
            ("shaded-dithered", ["--dither"], shaded, 4.0),
            ("shaded-16-colours", ["--colours", "16"], shaded, 4.0),
            ("grey", [], np.stack([grey] * 3), None),
            ("grey4-tiled", [], np.stack([grey4.astype(np.int64) * 17] * 3), None),
            ("palette2", [], np.array(pal2_table).T[:, pal2], None),
            ("grey16", [], np.stack([(levels16.astype(np.int64) * 255 + 32767) // 65535] * 3), None),
            ("bilevel-g4", [], np.stack([np.where(bits == 1, 0, white)] * 3), None),
            ("bilevel", [], np.stack([np.where(bits == 1, white, 0)] * 3), None),
            ("rgba", [], np.stack([over_white(c, alpha) for c in flat]), None),
            ("gm-palette", [], np.array(gm_table).T[:, gm_index], None),
            ("tiled-planes16", [], flat, None),
            ("provence", [], provence, 1.5),
            ("jpeg", [], jpeg, 1.5),
            ("noblack", [], noblack, None),
            ("late-shaded", [], late, 1.5),
            ("tall-shaded", [], tall, 1.5),
            # 2000 colours spread through the whole cube: 127 are far apart.
            ("tall-speckle", [], np.tile(speckle, (1, 8, 5)), 15.0),
            ("photo", [], photo, 7.0),
        ]
        for name, options, want, limit in cases:
            source = at(name.split("-dithered")[0].split("-16-colours")[0] + ".tif")
            out = at(name + "-palette.tif")
            r = run([args.palette] + options + [source, out])
            if not check.expect(r.returncode == 0 and r.stderr == "" and r.stdout == "", name,
                                f"morvalen-palette exit {r.returncode}: {r.stderr}"):
                continue
            last = check_palette_tiff(check, name, out, source)
            if "--colours" in options:
                check.expect(last <= 16, name, f"{last} colours for --colours 16")

            kap = at(name + ".kap")
            r = run([args.morvalen, out] + [repr(c) for c in gdal_corners(out)[0]] + [kap])
            if not check.expect(r.returncode == 0 and r.stderr == "", name,
                                f"morvalen exit {r.returncode}: {r.stderr}"):
                continue
            header = open(kap, "rb").read().split(b"\x1a")[0]
            check.expect(header.count(b"RGB/") == last + 1, name,
                         f"{header.count(b'RGB/')} RGB lines for entries 0 to {last}")
            got = chart_rgb(kap)
            want = np.asarray(want, dtype=np.int64)
            if not check.expect(got.shape == want.shape, name, f"chart {got.shape} against source {want.shape}"):
                continue
            blackpixels = ~want.any(axis=0)
            if limit is None:
                differ = int((got != want).any(axis=0).sum())
                check.expect(differ == 0, name, f"{differ} pixels not in the source's colour")
            else:
                error = float(np.abs(got - want).mean())
                print(f"{name}: mean error {error:.3f} per channel, "
                      f"{len(np.unique(want.reshape(3, -1), axis=1).T)} colours in, {last} out")
                check.expect(error < limit, name, f"mean error {error:.3f} per channel, limit {limit}")
            if name.startswith("tall-"):
                ds = gdal.Open(out)
                index = ds.GetRasterBand(1).ReadAsArray()
                first, last = index[:h], index[-h:]
                check.expect((first == last).all(), name, f"{int((first != last).sum())} pixels differ between tiles")
            if name == "late-shaded":
                # Written again from the start, not after the first writing.
                ds = gdal.Open(out)
                rows = ds.GetRasterBand(1).GetBlockSize()[1]
                blocks = sum(int(ds.GetRasterBand(1).GetMetadataItem(f"BLOCK_SIZE_0_{b}", "TIFF"))
                             for b in range((ds.RasterYSize + rows - 1) // rows))
                check.expect(os.path.getsize(out) < blocks + 4096, name,
                             f"{os.path.getsize(out)} bytes for {blocks} bytes of strips")
            if "--dither" not in options and name not in ("jpeg", "noblack"):  # no pure black to keep
                check.expect(blackpixels.any() and not got[:, blackpixels].any(), name, "pure black kept black")
            # Quantised, a photograph's near-black pixels may become black.
            if "--dither" not in options and name not in ("jpeg", "photo", "tall-speckle"):
                check.expect(not (~got.any(axis=0) & ~blackpixels).any(), name, "nothing else became black")
        # A rotated grid is placed by ModelTransformation: kept as well.
        rotated = at("rotated.tif")
        write_geotiff(rotated, list(flat))
        ds = gdal.Open(rotated, gdal.GA_Update)
        ds.SetGeoTransform((ORIGIN[0], 39.0, 5.0, ORIGIN[1], 4.0, -41.0))
        ds = None
        r = run([args.palette, rotated, at("rotated-palette.tif")])
        check.expect(r.returncode == 0 and r.stderr == "", "rotated", f"exit {r.returncode}: {r.stderr}")
        turned = gdal.Open(at("rotated-palette.tif")).GetGeoTransform()
        if args.gdal:
            # Read through GDAL, it is warped onto World Mercator, north up.
            check.expect(turned[2] == 0 and turned[4] == 0, "rotated", f"geotransform {turned}")
            r = run([args.morvalen, at("rotated-palette.tif"), at("rotated.kap")])
            check.expect(r.returncode == 0 and r.stderr == "", "rotated", f"morvalen exit {r.returncode}: {r.stderr}")
        else:
            check.expect(turned == gdal.Open(rotated).GetGeoTransform(), "rotated", f"geotransform {turned}")
        gis_files(check, args, work, flat, scene)
        print(f"{len(cases)} cases, {check.checks} checks")
    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
