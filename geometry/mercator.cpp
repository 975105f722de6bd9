/*
 * Converts latitudes to Mercator ordinates and back, and measures great-circle distances, with no
 * changing state. An ordinate must go back through the inverse of its own pair: mercator_y and
 * mercator_latitude take degrees and the rounded eccentricity, the wgs84 and sphere pairs radians.
 */
#include "geometry/mercator.h"

#include <cmath>

double mercator_y(double lat)
{
    const double phi = radians(lat);
    const double t = std::tan(lat * pi / 360 + quarter_pi);
    const double esin = eccentricity * std::sin(phi);
    const double q = std::pow((1 - esin) / (1 + esin), half_eccentricity);
    return std::log(t * q);
}

double mercator_latitude(double y)
{
    double south = -89.999;
    double north = 89.999;
    // Both tests are negated so that a NaN, which fails every comparison, returns the south limit
    // here instead of entering the loop.
    if (!(y > mercator_y(south)))
        return south;
    if (!(y < mercator_y(north)))
        return north;
    for (;;) {
        const double middle = (south + north) / 2;
        if (middle == south || middle == north)
            return middle;
        (mercator_y(middle) < y ? south : north) = middle;
    }
}

double distance_nm(double latA, double lonA, double latB, double lonB)
{
    const double phiA = radians(latA);
    const double lambdaA = radians(lonA);
    const double phiB = radians(latB);
    const double lambdaB = radians(lonB);
    const double dphi = std::sin((phiA - phiB) / 2);
    const double dlambda = std::sin((lambdaA - lambdaB) / 2);
    // Squared sines make wrapping needless: longitudes 179 and -179 give sin(179°)², the same as
    // sin(1°)² for two degrees apart.
    const double a = dphi * dphi + std::cos(phiA) * std::cos(phiB) * dlambda * dlambda;
    // The factor already holds haversine's doubling: one degree along a meridian gives 0.0087266 *
    // 6875.49 = 60 miles.
    return std::asin(std::sqrt(a)) * nm_per_radian_doubled;
}

namespace {

const double wgs84_eccentricity = std::sqrt(wgs84_flattening * (2 - wgs84_flattening));

} // namespace

double wgs84_isometric_latitude(double phi)
{
    const double e = wgs84_eccentricity;
    return std::asinh(std::tan(phi)) - e * std::atanh(e * std::sin(phi));
}

double wgs84_latitude(double psi)
{
    const double e = wgs84_eccentricity;
    const double t = std::exp(-psi);
    double phi = sphere_latitude(psi);
    // Each step shrinks the error by about e^2; a few dozen steps are far more
    // than any latitude needs, and bound the loop should it ever oscillate in
    // the last bit.
    for (int step = 0; step < 40; ++step) {
        const double esin = e * std::sin(phi);
        const double next = pi / 2 - 2 * std::atan(t * std::pow((1 - esin) / (1 + esin), e / 2));
        // Exact equality is reachable: psi 0 starts at phi 0, and pi/2 - 2 atan(1) gives 0 again.
        if (next == phi)
            break;
        phi = next;
    }
    return phi;
}

double sphere_isometric_latitude(double phi) { return std::asinh(std::tan(phi)); }

double sphere_latitude(double psi) { return std::atan(std::sinh(psi)); }
