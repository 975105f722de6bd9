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

// Haversine distance in nautical miles on a sphere whose arc minute is one mile.
double distance_nm(double latA, double lonA, double latB, double lonB);
