"""What the GDAL interoperability scripts share: a tally of checks, and the
text header of a chart."""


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


def header_lines(path):
    """The chart's header lines, without their CR LF."""
    data = open(path, "rb").read()
    return data[: data.index(b"\x1a\x00")].decode("ascii").split("\r\n")[:-1]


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


def to_degrees(ds):
    """The transformation from a GDAL dataset's grid to longitude, latitude on WGS 84."""
    from osgeo import osr
    srs = osr.SpatialReference(wkt=ds.GetProjection())
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    geographic = osr.SpatialReference()
    geographic.ImportFromEPSG(4326)
    geographic.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(srs, geographic)
