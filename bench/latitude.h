// Corners for the benchmark inputs: latitudes from Mercator ordinates.
#pragma once

#include "geometry/mercator.h"

// The latitude whose Mercator ordinate is y (bisection; mercator_y is monotonic).
inline double latitude_of(double y)
{
    double lo = -85.9, hi = 85.9;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (mercator_y(mid) < y ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}
