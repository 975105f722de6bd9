#!/usr/bin/python3
"""Charts named and labelled as their makers name them, opened by GDAL.

Converts the sample map under long and odd names (commas, '=', control
characters, UTF-8, names past what GDAL takes) and with the title, number,
depth units and sounding datum options, and checks through GDAL that each
chart opens as the chart of the plain name does: the same size, pixels and
ground control points, and the KNP record as the header has it. Then runs the
commands morvalen prints for an image on a latitude/longitude grid and for a
GeoTIFF whose datum is shifted from WGS 84, and reads the charts they make.
"""
import argparse
import os
import shutil
import sys
import tempfile

import numpy as np
from osgeo import gdal

from interop_support import (Checker, colour_zero_warning, gdal_corners, printed_command, ref_corners, run,
                             with_programs)

gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")

# GDAL opens a chart only when RA= begins within this many bytes of "BSB/",
# found by trial: 100 opens, 101 is "not recognized as a supported file format".
RA_WITHIN = 100


def header(kap):
    data = open(kap, "rb").read()
    return data[: data.index(b"\x1a\x00")].split(b"\r\n")[:-1]


def record(lines, keyword):
    """A record's text as GDAL gives it in its metadata: its continuation
    lines joined with commas."""
    at = next(i for i, line in enumerate(lines) if line.startswith(keyword))
    text = lines[at][len(keyword):]
    for line in lines[at + 1:]:
        if not line.startswith(b"    "):
            break
        text += b"," + line.strip()
    return text


def read(kap):
    ds = gdal.Open(kap)
    return ds, ds.GetRasterBand(1).ReadAsArray(), [(g.GCPPixel, g.GCPLine, g.GCPX, g.GCPY) for g in ds.GetGCPs()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvalen", required=True)
    parser.add_argument("--sample", required=True)
    args = parser.parse_args()
    args.morvalen = os.path.abspath(args.morvalen)
    check = Checker()
    corners = ["38", "23", "36", "26"]
    greek = "Κυκλάδες – Νάξος, Πάρος και Αντίπαρος (λεπτομερείς προσεγγίσεις)"
    # The name given to the output, the options, whether a field is written
    # otherwise than given (and said), and what the fields read back: NA, NU,
    # then text the KNP record holds.
    cases = [
        ("stem of 58 bytes", "n" * 58 + ".kap", [], False, None),
        ("stem of 59 bytes", "n" * 59 + ".kap", [], True, None),
        ("stem of 200 bytes", "n" * 200 + ".kap", [], True, None),
        ("Cyclades", "Cyclades – Naxos, Paros and Antiparos (detailed approaches).kap", [], True, None),
        ("comma and RA=", "a,RA=50,50.kap", [], True, None),
        ("control characters", "bay\x1a\r\n\x7f.kap", [], True, None),
        ("fields given", "fields.kap",
         ["--title", "Cyclades", "--number", "GR 412", "--depth-units", "fathoms", "--sounding-datum",
          "MEAN LOWER LOW WATER"], False,
         (b"Cyclades", b"GR 412", b"UN=FATHOMS,SD=MEAN LOWER LOW WATER,")),
        ("title and number at their limits", "limits.kap", ["--title", "T" * 59, "--number", "N" * 24], False,
         (b"T" * 59, b"N" * 24, b"UN=METERS,SD=LOWEST LOW WATER,")),
        ("title and number past them", "past.kap", ["--title", "T" * 300, "--number=" + "N" * 100], True,
         (b"T" * 59, b"N" * 24, None)),
        ("a Greek title", "greek.kap", ["--title", greek, "--depth-units=feet"], True,
         (None, b"UNKNOWN", b"UN=FEET,SD=LOWEST LOW WATER,")),
        ("a sounding datum of commas", "datum.kap", ["--sounding-datum", "LAT, " * 30], True,
         (None, None, b"SD=LAT LAT LAT")),
    ]
    with tempfile.TemporaryDirectory() as work:
        tif = os.path.join(work, "in.tif")
        shutil.copy(args.sample, tif)
        plain = os.path.join(work, "plain.kap")
        done = run([args.morvalen, tif] + corners + [plain])
        warning = colour_zero_warning(tif, gdal.Open(tif).ReadAsArray())
        check.expect(done.returncode == 0 and done.stderr == warning, "plain", done.stderr)
        _, want_pixels, want_gcps = read(plain)
        for name, output, options, odd, fields in cases:
            kap = os.path.join(work, output)
            done = run([args.morvalen] + options + [tif] + corners + [kap])
            check.expect(done.returncode == 0 and done.stderr.endswith(warning) and
                         done.stderr.startswith("WARNING - ") == odd, name, f"exit {done.returncode}: {done.stderr}")
            if done.returncode != 0:
                continue
            lines = header(kap)
            bsb = b"\r\n".join(lines)
            start = bsb.index(b"BSB/")
            check.expect(bsb.index(b"RA=", start) - start <= RA_WITHIN, name, "RA= too far from BSB/")
            na = next(l for l in lines if l.startswith(b"BSB/NA="))[7:]
            nu = next(l for l in lines if l.startswith(b"    NU="))[7:].split(b",")[0]
            check.expect(b"," not in na and b"=" not in na and all(c >= 0x20 and c != 0x7f for c in na), name,
                         f"NA={na!r}")
            na.decode("utf-8")  # whole characters only: raises on a cut one
            if fields:
                for got, want in ((na, fields[0]), (nu, fields[1])):
                    check.expect(want is None or got == want, name, f"{got!r}, want {want!r}")
            try:
                ds, pixels, gcps = read(kap)
            except RuntimeError as e:
                check.expect(False, name, f"GDAL does not open it: {e}")
                continue
            check.expect(ds.GetDriver().ShortName == "BSB", name, "opened by the BSB driver")
            check.expect((ds.RasterXSize, ds.RasterYSize) == (1500, 1247), name,
                         f"size {ds.RasterXSize}x{ds.RasterYSize}")
            check.expect(pixels.shape == want_pixels.shape and bool((pixels == want_pixels).all()), name,
                         "pixels differ from the plain chart's")
            check.expect(gcps == want_gcps, name, f"GCPs {gcps}, want {want_gcps}")
            knp = ds.GetMetadata().get("BSB_KNP", "")
            check.expect(knp.encode() == record(lines, b"KNP/"), name, f"BSB_KNP {knp!r}")
            if fields and fields[2]:
                check.expect(fields[2].decode() in knp, name, f"BSB_KNP {knp!r} without {fields[2]!r}")
            ds = None
            print(f"{name}: NA={na.decode()!r} NU={nu.decode()!r}")

        # An image on a latitude/longitude grid, corners typed: the warning's
        # commands make a Mercator GeoTIFF that converts alone, with the same corners.
        latlon = os.path.join(work, "carib.tif")
        src = gdal.Open(args.sample)
        gdal.Translate(latlon, src, width=1000, height=1000, resampleAlg="near")
        src = None
        typed = ["16", "-61", "15", "-60"]
        done = run([args.morvalen, latlon] + typed + [os.path.join(work, "carib.kap")])
        command = printed_command(done.stderr, "Its proportions are those of a latitude/longitude grid")
        check.expect(done.returncode == 0 and command is not None, "latitude/longitude", done.stderr)
        if command:
            command = command[command.index("reproject it first: ") + 20:]
            made = run(["/bin/sh", "-c", command], cwd=work)
            check.expect(made.returncode == 0, "latitude/longitude", f"{command}: {made.stderr}")
            mercator = os.path.join(work, "carib-mercator.tif")
            done = run([args.morvalen, mercator])
            warning = colour_zero_warning(mercator, gdal.Open(mercator).ReadAsArray())
            check.expect(done.returncode == 0 and done.stderr == warning, "latitude/longitude reprojected",
                         done.stderr)
            got = ref_corners(os.path.join(work, "carib-mercator.kap"))
            check.expect(all(abs(g - float(t)) < 1e-6 for g, t in zip(got, typed)), "latitude/longitude reprojected",
                         f"corners {got}")

        # A Mercator grid on WGS 84's ellipsoid shifted from WGS 84: refused
        # without corners, and the chart of the reprojection lies where GDAL
        # puts the file on WGS 84, 100 m or so from where its grid alone would.
        shifted = os.path.join(work, "shifted.tif")
        gdal.Translate(shifted, args.sample, outputSRS="+proj=merc +ellps=WGS84 +towgs84=100,100,100 +units=m",
                       outputBounds=[2560000, 4548000, 2894000, 4290000])
        done = run([args.morvalen, shifted], cwd=work)
        command = printed_command(done.stderr, "Reproject it first: ")
        check.expect(done.returncode == 1 and "TOWGS84 100,100,100" in done.stderr and command is not None,
                     "datum shift", done.stderr)
        if command:
            made = run(["/bin/sh", "-c", command], cwd=work, env=with_programs(os.path.dirname(args.morvalen)))
            check.expect(made.returncode == 0, "datum shift", f"{command}: {made.stderr}")
            mercator = os.path.join(work, "shifted-mercator.tif")
            done = run([args.morvalen, mercator])
            check.expect(done.returncode == 0, "datum shift reprojected", done.stderr)
            got = ref_corners(os.path.join(work, "shifted-mercator.kap"))
            want, _ = gdal_corners(mercator)
            check.expect(all(abs(g - w) < 1e-6 for g, w in zip(got, want)), "datum shift reprojected",
                         f"corners {got}, GDAL's {want}")
            print(f"datum shift: corners {got}")
    print(f"{check.checks - check.failures} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
