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

double distance_nm(double latA, double lonA, double latB, double lonB)
{
    const double phiA = radians(latA);
    const double lambdaA = radians(lonA);
    const double phiB = radians(latB);
    const double lambdaB = radians(lonB);
    const double dphi = std::sin((phiA - phiB) / 2);
    const double dlambda = std::sin((lambdaA - lambdaB) / 2);
    const double a = dphi * dphi + std::cos(phiA) * std::cos(phiB) * dlambda * dlambda;
    return std::asin(std::sqrt(a)) * nm_per_radian_doubled;
}
