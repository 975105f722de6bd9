// Mercator ordinates on the WGS 84 ellipsoid and great-circle distances.
#pragma once

constexpr double pi = 3.141592653589793;
constexpr double eccentricity = 0.081819;
constexpr double half_eccentricity = 0.0409095; // a constant of its own, as charts have always used
constexpr double quarter_pi = 0.7853981633974483;
constexpr double nm_per_radian_doubled = 6875.493541569879; // 21600 / pi

inline double radians(double degrees) { return degrees * pi / 180; }

// ln(tan(pi/4 + phi/2) * ((1 - e sin phi) / (1 + e sin phi))^(e/2)), lat in degrees.
double mercator_y(double lat);

// The latitude, degrees, whose mercator_y is y: found by halving an interval
// of latitudes until it holds no double between its ends, so that it is the
// inverse of the chart's own ordinate. Beyond +-89.999 degrees, that limit.
double mercator_latitude(double y);

// Haversine distance in nautical miles on a sphere whose arc minute is one mile.
double distance_nm(double latA, double lonA, double latB, double lonB);

// The WGS 84 ellipsoid itself, for coordinates that GIS software computed:
// not the rounded eccentricity that mercator_y keeps for the chart's own sizes.
constexpr double wgs84_semi_major = 6378137;             // metres
constexpr double wgs84_flattening = 1 / 298.257223563;
constexpr double wgs84_semi_minor = wgs84_semi_major * (1 - wgs84_flattening);

// Isometric latitude on WGS 84, phi in radians: the Mercator ordinate of a
// unit-radius, unit-scale grid. psi = asinh(tan phi) - e atanh(e sin phi).
double wgs84_isometric_latitude(double phi);

// Its inverse, radians: phi = pi/2 - 2 atan(t ((1 - e sin phi) / (1 + e sin phi))^(e/2)),
// t = exp(-psi), iterated from the spherical value until phi no longer changes.
double wgs84_latitude(double psi);

// The same on a sphere (Web Mercator): psi = asinh(tan phi), phi = atan(sinh psi).
double sphere_isometric_latitude(double phi);
double sphere_latitude(double psi);
