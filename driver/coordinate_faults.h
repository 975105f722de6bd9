// What is wrong with a corner argument that is not acceptable, said so that
// the user can type the right one.
#pragma once

#include <string>

// For a coordinate argument `text` that parse_coordinate refuses, what
// follows its name and the text read: "not a decimal number: write 38.5".
// Degrees and minutes (38°30', "38 30") and hemisphere letters (38.5N, 5W)
// are given the decimal form they stand for; `bound` is 85 for latitudes,
// 180 for longitudes.
std::string coordinate_fault(const std::string& text, int bound);

// A latitude and a longitude typed in each other's place: the latitude
// argument past 90 but within 180, the longitude within 85.
bool looks_swapped(const std::string& lat, const std::string& lon);
