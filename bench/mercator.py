"""Mercator ordinates on WGS 84 as morvalen works them out, for benchmark corners."""
import math


def mercator(lat):
    """ln(tan(pi/4 + phi/2) * ((1 - e sin phi) / (1 + e sin phi))^(e/2)), lat in degrees."""
    e = 0.081819
    phi = math.radians(lat)
    s = e * math.sin(phi)
    return math.log(math.tan(math.pi / 4 + phi / 2) * ((1 - s) / (1 + s)) ** (e / 2))


def latitude_of(y):
    """The latitude whose Mercator ordinate is y (bisection)."""
    lo, hi = -85.9, 85.9
    for _ in range(200):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if mercator(mid) < y else (lo, mid)
    return (lo + hi) / 2
