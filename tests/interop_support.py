"""What the GDAL interoperability scripts share: a tally of checks, running a
program, the text header of a chart, colour tables and corners through GDAL."""
import math
import os
import subprocess


class Checker:
    """Counts checks and prints each one that fails."""

    def __init__(self):
        self.failures = 0
        self.checks = 0

    def expect(self, ok, name, what):
        self.checks += 1
        if not ok:
            self.failures += 1
            print(f"FAIL {name}: {what}")
        return ok


def run(cmd, **kw):
    """A program's run, its output and standard error kept as text."""
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def with_programs(folders):
    """The environment with `folders` first on PATH, as once installed."""
    return dict(os.environ, PATH=folders + os.pathsep + os.environ.get("PATH", ""))


def printed_command(stderr, *leads):
    """The command after the first of `leads` that begins a whole line of
    standard error (after a tab), or None."""
    for line in stderr.splitlines(keepends=True):
        for lead in leads:
            if line.startswith("\t" + lead) and line.endswith("\n"):
                return line[len(lead) + 1:-1]
    return None


def header_lines(path):
    """The chart's header lines, without their CR LF."""
    data = open(path, "rb").read()
    return data[: data.index(b"\x1a\x00")].decode("ascii").split("\r\n")[:-1]


def ref_corners(kap):
    """lat0 lon0 lat1 lon1 from the chart's REF lines 1 and 3."""
    refs = {}
    for line in header_lines(kap):
        if line.startswith("REF/"):
            n, _, _, lat, lon = line[4:].split(",")
            refs[int(n)] = (float(lat), float(lon))
    return [refs[1][0], refs[1][1], refs[3][0], refs[3][1]]


def mercator_y(lat, e):
    """The Mercator ordinate of a latitude in degrees on an ellipsoid of
    eccentricity e (0: a sphere), in radii."""
    s = e * math.sin(math.radians(lat))
    return math.log(math.tan(math.pi / 4 + math.radians(lat) / 2) * ((1 - s) / (1 + s)) ** (e / 2))


def fill_bands(ds, bands, nodata=None, table=None):
    """Writes arrays `bands` into dataset `ds`, each with no-data value
    `nodata` when given, and `table`'s colours (opaque) as the first band's
    colour table."""
    from osgeo import gdal
    for i, b in enumerate(bands):
        ds.GetRasterBand(i + 1).WriteArray(b)
        if nodata is not None:
            ds.GetRasterBand(i + 1).SetNoDataValue(nodata)
    if table is not None:
        t = gdal.ColorTable()
        for i, c in enumerate(table):
            t.SetColorEntry(i, tuple(int(v) for v in c) + (255,))
        ds.GetRasterBand(1).SetRasterColorTable(t)


def colour_table(band):
    """A band's colour table as rows of red, green, blue."""
    import numpy as np
    table = band.GetColorTable()
    return np.array([table.GetColorEntry(i)[:3] for i in range(table.GetCount())], dtype=np.int64)


def rgb_of(path):
    """An image's pixels as GDAL shows them, rows of pixels of colours: a
    palette image through its colour table, any other its bands' samples."""
    import numpy as np
    from osgeo import gdal
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    if ds.RasterCount == 1 and band.GetColorTable() is not None:
        return colour_table(band)[band.ReadAsArray()]
    return np.dstack([ds.GetRasterBand(b + 1).ReadAsArray() for b in range(ds.RasterCount)]).astype(np.int64)


def shell_word(name):
    """A file name as morvalen prints it in a command: single-quoted."""
    return "'" + ("./" if name.startswith("-") else "") + name.replace("'", "'\\''") + "'"


def colour_zero_warning(tif, pixels):
    """What morvalen prints after a chart whose pixels use colour 0 (empty
    when none does)."""
    if not (pixels == 0).any():
        return ""
    base = tif.rfind("/") + 1
    dot = tif.rfind(".")
    palette = (tif[:dot] if dot > base else tif) + "-palette.tif"
    return (f'WARNING - Tiff file "{tif}" has pixels of palette entry 0: GDAL and QGIS show them in entry 1\'s '
            f"colour\n\tmorvalen-palette leaves entry 0 free: morvalen-palette {shell_word(tif)} {shell_word(palette)}\n")


def lon_lat():
    """Longitude, latitude on WGS 84, in that order."""
    from osgeo import osr
    geographic = osr.SpatialReference()
    geographic.ImportFromEPSG(4326)
    geographic.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return geographic


def to_degrees(wkt):
    """The transformation from a grid's coordinates (its system as WKT) to
    longitude, latitude on WGS 84."""
    from osgeo import osr
    srs = osr.SpatialReference(wkt=wkt)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(srs, lon_lat())


def gdal_corners(tif):
    """The outer corners of a GeoTIFF as GDAL places them, lat0 lon0 lat1 lon1,
    and its size."""
    from osgeo import gdal
    ds = gdal.Open(tif)
    gt = ds.GetGeoTransform()
    transform = to_degrees(ds.GetProjection())
    lon0, lat0 = transform.TransformPoint(gt[0], gt[3])[:2]
    lon1, lat1 = transform.TransformPoint(gt[0] + ds.RasterXSize * gt[1], gt[3] + ds.RasterYSize * gt[5])[:2]
    return [lat0, lon0, lat1, lon1], (ds.RasterXSize, ds.RasterYSize)
