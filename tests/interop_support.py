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
