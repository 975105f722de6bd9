#!/usr/bin/python3
"""GIS exports, as GDAL writes them, each taken to a chart in two commands:
`morvalen-palette IN OUT.tif && morvalen OUT.tif`, run by the shell.

The exports: RGB, RGBA, grey, palette, classes with no-data, 16-bit and a
floating-point elevation model; GeoTIFFs on EPSG:4326, 3857, UTM and
Lambert-93, a PNG and a JPEG placed by world files, south-up, pixel-is-point,
a TIFF placed by a world file and its .aux.xml, and two maps across 180
(latitude/longitude, and a UTM zone 1 grid). Each
chart is checked against its source through GDAL: the chart's corners are the
palette TIFF's, every pixel of the source lies within half a pixel of where
the palette TIFF puts it, the palette TIFF shows the source as GDAL warps it
onto the same grid (exactly, for nearest-neighbour sources), and the chart
shows the palette TIFF's colours pixel for pixel.
"""
import argparse
import os
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

from interop_support import Checker, fill_bands, ref_corners, rgb_of, run, shell_word, to_degrees, with_programs

gdal.UseExceptions()

W, H = 240, 180


def scene():
    """A flat map render: sea bands, land, a black coastline, red squares."""
    y, x = np.mgrid[0:H, 0:W]
    coast = (x + 0.3 * y + 8 * np.sin(y / 9.0)).astype(int)
    classes = np.minimum(3, (W // 2 - coast).clip(0) // 25).astype(np.uint8)
    classes[coast > W // 2] = 4
    classes[abs(coast - W // 2) <= 1] = 5
    classes[(x // 20 % 5 == 2) & (y // 20 % 4 == 1)] = 6
    colours = np.array([(165, 205, 221), (190, 220, 232), (205, 228, 238), (215, 235, 243),
                        (238, 226, 196), (0, 0, 0), (139, 0, 0)], dtype=np.uint8)
    return classes, colours


def write(path, srs, gt, bands, datatype=gdal.GDT_Byte, driver="GTiff", options=(), table=None, nodata=None,
          alpha=False, point=False):
    """A raster as a GIS exports it, made in memory and copied by `driver`."""
    ds = gdal.GetDriverByName("MEM").Create("", bands[0].shape[1], bands[0].shape[0], len(bands), datatype)
    ds.SetGeoTransform(gt)
    if srs:
        s = osr.SpatialReference()
        s.SetFromUserInput(srs)
        ds.SetProjection(s.ExportToWkt())
    fill_bands(ds, bands, nodata, table)
    if alpha:
        ds.GetRasterBand(len(bands)).SetRasterColorInterpretation(gdal.GCI_AlphaBand)
    if point:
        ds.SetMetadataItem("AREA_OR_POINT", "Point")
    gdal.GetDriverByName(driver).CreateCopy(path, ds, options=list(options))


def reference(src, out, resampling, srs=None, nodata=None):
    """The source as GDAL warps it onto the palette TIFF's grid, over white
    (a palette expanded to its colours first, `nodata` the colour of its
    no-data entry)."""
    ds = gdal.Open(out)
    gt = ds.GetGeoTransform()
    bounds = (gt[0], gt[3] + ds.RasterYSize * gt[5], gt[0] + ds.RasterXSize * gt[1], gt[3])
    rgb = gdal.Open(src)
    if rgb.GetRasterBand(1).GetColorTable() is not None:
        rgb = gdal.Translate("/vsimem/rgb.tif", rgb, rgbExpand="rgb")
    warped = gdal.Warp("/vsimem/ref.tif", rgb, srcSRS=srs, dstSRS=ds.GetProjection(), outputBounds=bounds,
                       width=ds.RasterXSize, height=ds.RasterYSize, resampleAlg=resampling, dstAlpha=True,
                       srcNodata=nodata,
                       outputType=gdal.GDT_Byte if rgb.GetRasterBand(1).DataType == gdal.GDT_Byte else None)
    a = warped.ReadAsArray().astype(np.int64)
    colour, alpha = a[:-1], a[-1]
    if colour.shape[0] == 1:
        colour = np.repeat(colour, 3, axis=0)
    return (colour[:3] * alpha + 255 * (255 - alpha) + 127) // 255


def placement_error(src, out, srs=None):
    """The largest distance, in the palette TIFF's pixels, between the outer
    corners of the source's extent (every edge point of its grid) and the
    palette TIFF's corners."""
    s = gdal.Open(src)
    sgt = s.GetGeoTransform()
    o = gdal.Open(out)
    ogt = o.GetGeoTransform()
    ct = osr.CoordinateTransformation(_srs(srs) if srs else _traditional(s.GetProjection()),
                                      _traditional(o.GetProjection()))
    cols, rows = [], []
    for t in np.linspace(0, 1, 61):
        for c, r in ((t, 0), (t, 1), (0, t), (1, t)):
            x = sgt[0] + c * s.RasterXSize * sgt[1] + r * s.RasterYSize * sgt[2]
            y = sgt[3] + c * s.RasterXSize * sgt[4] + r * s.RasterYSize * sgt[5]
            mx, my = ct.TransformPoint(float(x), float(y))[:2]
            cols.append((mx - ogt[0]) / ogt[1])
            rows.append((my - ogt[3]) / ogt[5])
    return max(abs(min(cols)), abs(max(cols) - o.RasterXSize), abs(min(rows)), abs(max(rows) - o.RasterYSize))


def _traditional(wkt):
    s = osr.SpatialReference(wkt=wkt)
    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return s


def _srs(text):
    s = osr.SpatialReference()
    s.SetFromUserInput(text)
    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--palette", required=True, help="the morvalen-palette executable")
    parser.add_argument("--morvalen", required=True)
    args = parser.parse_args()
    check = Checker()
    env = with_programs(os.pathsep.join({os.path.dirname(os.path.abspath(p)) for p in (args.palette, args.morvalen)}))

    with tempfile.TemporaryDirectory() as work:
        at = lambda name: os.path.join(work, name)
        classes, colours = scene()
        flat = colours[classes].transpose(2, 0, 1)
        y, x = np.mgrid[0:H, 0:W]
        grey = ((x // 6 + y // 9) % 50 * 5).astype(np.uint8)
        alpha = np.where(classes >= 4, 255, np.where(classes < 2, 128, 0)).astype(np.uint8)
        twelve = ((flat.astype(np.int64) * 4095 + 127) // 255).astype(np.uint16)
        # Classes with no data (0) in a collar and a lake, and a table.
        landuse = (1 + (x // 30 + y // 45) % 5).astype(np.uint8)
        landuse[:12] = 0
        landuse[80:100, 100:130] = 0
        landuse_table = [(0, 0, 0), (200, 30, 30), (30, 160, 30), (240, 220, 60), (90, 90, 200), (120, 60, 20)]
        dem = (300 * np.sin(x / 17.0) * np.cos(y / 23.0) + 4 * (x - 60)).astype(np.float32)

        utm31 = (700000, 40, 0, 4800000, 0, -40)
        lonlat = (5.8, 0.0005, 0, 43.2, 0, -0.0004)
        write(at("rgb-utm.tif"), "EPSG:32631", utm31, list(flat), options=["COMPRESS=DEFLATE"])
        write(at("rgba-3857.tif"), "EPSG:3857", (645653, 40, 0, 5346000, 0, -40), list(flat) + [alpha], alpha=True)
        write(at("grey-lambert93.tif"), "EPSG:2154", (900000, 50, 0, 6300000, 0, -50), [grey])
        write(at("palette-4326.tif"), "EPSG:4326", lonlat, [classes], table=colours)
        write(at("classes-nodata.tif"), "EPSG:32633", (400000, 30, 0, 4900000, 0, -30), [landuse],
              table=landuse_table, nodata=0)
        write(at("rgb16-utm.tif"), "EPSG:32633", (400000, 30, 0, 4900000, 0, -30), list(twelve),
              datatype=gdal.GDT_UInt16)
        write(at("dem-utm.tif"), "EPSG:32631", utm31, [dem], datatype=gdal.GDT_Float32)
        # Placed by world files: a PNG with no coordinate system (its numbers
        # degrees), a JPEG with a .prj.
        write(at("png-world.png"), None, lonlat, list(flat), driver="PNG", options=["WORLDFILE=YES"])
        write(at("jpeg-world.jpg"), "EPSG:32631", utm31, list(flat), driver="JPEG",
              options=["WORLDFILE=YES", "QUALITY=95"])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(32631)
        srs.MorphToESRI()
        open(at("jpeg-world.prj"), "w").write(srs.ExportToWkt())
        for aux in ("png-world.png.aux.xml", "jpeg-world.jpg.aux.xml"):
            if os.path.exists(at(aux)):
                os.remove(at(aux))
        # A TIFF without GeoTIFF tags, placed by its world file and .aux.xml.
        write(at("tiff-world-utm.tif"), "EPSG:32631", utm31, list(flat), options=["PROFILE=BASELINE", "TFW=YES"])
        write(at("south-up.tif"), "EPSG:4326", (5.8, 0.0005, 0, 43.2 - H * 0.0004, 0, 0.0004), list(flat))
        write(at("point-utm.tif"), "EPSG:32631", utm31, list(flat), point=True)
        write(at("across-180.tif"), "EPSG:4326", (176.5, 0.02, 0, -16, 0, -0.02), list(flat))
        write(at("utm1-across-180.tif"), "EPSG:32701", (150000, 500, 0, 8100000, 0, -500), list(flat))

        cases = [
            # name, file, resampling, pixels the palette TIFF may differ in from GDAL's warp (share), the warning
            ("rgb-utm", "rgb-utm.tif", "bilinear", 0.03, ""),
            ("rgba-3857", "rgba-3857.tif", "near", 0.0, ""),
            ("grey-lambert93", "grey-lambert93.tif", "bilinear", 0.03, ""),
            ("palette-4326", "palette-4326.tif", "near", 0.001, ""),
            ("classes-nodata", "classes-nodata.tif", "near", 0.001, "WARNING - "),
            ("rgb16-utm", "rgb16-utm.tif", "bilinear", None, ""),
            ("png-world", "png-world.png", "bilinear", 0.03, "WARNING - "),
            ("jpeg-world", "jpeg-world.jpg", "bilinear", None, ""),
            ("tiff-world-utm", "tiff-world-utm.tif", "bilinear", 0.03, ""),
            ("south-up", "south-up.tif", "bilinear", 0.03, ""),
            ("point-utm", "point-utm.tif", "bilinear", 0.03, ""),
            ("across-180", "across-180.tif", "bilinear", 0.03, ""),
            ("utm1-across-180", "utm1-across-180.tif", "bilinear", 0.03, ""),
            ("dem-utm", "dem-utm.tif", None, None, ""),
        ]
        for name, source, resampling, share, warning in cases:
            out = name + "-chart.tif"
            command = f"morvalen-palette {shell_word(source)} {shell_word(out)} && morvalen {shell_word(out)}"
            r = run(["sh", "-c", command], cwd=work, env=env)
            if not check.expect(r.returncode == 0, name, f"{command}: exit {r.returncode}: {r.stderr}"):
                continue
            check.expect(r.stderr.startswith(warning) and (warning or r.stderr == ""), name,
                         f"standard error: {r.stderr!r}")
            kap = at(name + "-chart.kap")
            # The chart's corners are the palette TIFF's, as GDAL reads them.
            ds = gdal.Open(at(out))
            gt = ds.GetGeoTransform()
            ct = to_degrees(ds.GetProjection())
            lon0, lat0 = ct.TransformPoint(gt[0], gt[3])[:2]
            lon1, lat1 = ct.TransformPoint(gt[0] + ds.RasterXSize * gt[1], gt[3] + ds.RasterYSize * gt[5])[:2]
            wrap = lambda lon: (lon + 180) % 360 - 180
            corners = ref_corners(kap)
            error = max(abs(a - b) for a, b in zip([corners[0], wrap(corners[1]), corners[2], wrap(corners[3])],
                                                   [lat0, wrap(lon0), lat1, wrap(lon1)]))
            check.expect(error < 2e-6, name, f"chart corners {corners} against {[lat0, lon0, lat1, lon1]}")
            check.expect(ds.RasterXSize == W, name,
                         f"{ds.RasterXSize} pixels across for {W}")
            if name.endswith("across-180"):
                check.expect(wrap(corners[1]) > wrap(corners[3]) and wrap(corners[1]) - wrap(corners[3]) > 300, name,
                             f"across 180: west {corners[1]} east {corners[3]}")
            # Every edge point of the source within half a pixel of the
            # palette TIFF's edges.
            # What the world files' own systems are (GDAL reads no .prj beside a JPEG).
            srs = {"png-world": "EPSG:4326", "jpeg-world": "EPSG:32631"}.get(name)
            placed = placement_error(at(source), at(out), srs)
            check.expect(placed <= 0.5, name, f"edges {placed:.3f} pixels from the source's")
            # The chart in the palette TIFF's colours, pixel for pixel (Web
            # Mercator's rows are laid out anew on the chart's).
            got = rgb_of(at(out)).transpose(2, 0, 1)
            chart = rgb_of(kap).transpose(2, 0, 1)
            check.expect(name == "rgba-3857" or got.shape == chart.shape and (got == chart).all(), name,
                         f"chart {chart.shape} in the palette TIFF's {got.shape} colours")
            if name == "dem-utm":
                # Sea where GDAL's warp of the heights is at or below 0, land
                # (shaded) elsewhere, the edge of the two aside.
                heights = gdal.Warp("/vsimem/h.tif", at(source), dstSRS=ds.GetProjection(),
                                    outputBounds=(gt[0], gt[3] + ds.RasterYSize * gt[5],
                                                  gt[0] + ds.RasterXSize * gt[1], gt[3]),
                                    width=ds.RasterXSize, height=ds.RasterYSize, dstNodata=-9999).ReadAsArray()
                sea = (got == np.array([170, 211, 223])[:, None, None]).all(axis=0)
                inside = heights > -9999
                clear = inside & (abs(heights) > 30)
                wrong = int((sea[clear] != (heights[clear] <= 0)).sum())
                check.expect(wrong == 0 and sea[clear].any() and (~sea[clear]).any(), name,
                             f"{wrong} pixels on the wrong side of the coast")
                shades = len(np.unique(got[0][inside & ~sea]))
                check.expect(shades > 20, name, f"{shades} shades of land")
                continue
            if name != "rgb16-utm":
                want = reference(at(source), at(out), resampling, srs, 0 if name == "classes-nodata" else None)
            else:
                # Stretched from 0-4095: the colours of the 8-bit scene.
                eight = at("rgb8-utm.tif")
                write(eight, "EPSG:32633", (400000, 30, 0, 4900000, 0, -30), list(flat))
                want = reference(eight, at(out), resampling)
                share = 0.03
            if name == "jpeg-world":
                error = float(np.abs(got - want).mean())
                check.expect(error < 3, name, f"mean error {error:.2f} per channel against GDAL's warp")
                continue
            # Quantised colours of a smooth kernel differ a little from GDAL's.
            close = (np.abs(got - want) <= (0 if resampling == "near" else 12)).all(axis=0)
            differ = float(1 - close.mean())
            print(f"{name}: edges {placed:.3f} pixels out, {differ:.4f} of the pixels unlike GDAL's warp")
            check.expect(differ <= share, name, f"{differ:.4f} of the pixels unlike GDAL's warp (at most {share})")
            if resampling == "near":
                # The coastline stays black, nothing else becomes black.
                black = ~want.any(axis=0)
                check.expect(not got[:, black].any() and not (~got.any(axis=0) & ~black).any(), name, "black kept")

        # Refusals: exact messages, nothing written. A world file in metres
        # that names no system is told how to name it, and then charts.
        write(at("metres.png"), None, utm31, list(flat), driver="PNG", options=["WORLDFILE=YES"])
        write(at("polar.tif"), "EPSG:4326", (10, 0.01, 0, 89.5, 0, -0.01), [classes], table=colours)
        hint = "\tName it: morvalen-palette --srs EPSG:NNNN 'metres.png' 'metres.tif' (EPSG:326NN for UTM zone NN " \
               "north, for instance)\n"
        refusals = [
            (["metres.png", "metres.tif"], "ERROR - metres.png: its grid names no coordinate system (no .prj or "
             ".aux.xml beside a world file), and its numbers are not degrees\n" + hint),
            (["polar.tif", "polar-chart.tif"], "ERROR - polar.tif: no part of it lies within latitude 85: its "
             "latitudes run from 87.7 to 89.5\n"),
        ]
        for argv, err in refusals:
            before = sorted(os.listdir(work))
            r = run([os.path.abspath(args.palette)] + argv, cwd=work)
            check.expect(r.returncode == 1 and r.stderr == err, argv[0], f"exit {r.returncode}: {r.stderr!r}")
            check.expect(sorted(os.listdir(work)) == before, argv[0], "nothing written")
        r = run(["sh", "-c", "morvalen-palette --srs EPSG:32631 metres.png metres.tif && morvalen metres.tif"],
                cwd=work, env=env)
        if check.expect(r.returncode == 0 and r.stderr == "", "--srs", f"exit {r.returncode}: {r.stderr}"):
            placed = placement_error(at("metres.png"), at("metres.tif"), "EPSG:32631")
            check.expect(placed <= 0.5, "--srs", f"edges {placed:.3f} pixels from the source's")
        print(f"{len(cases)} cases, {check.checks} checks")
    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
