// Dusk and night palettes for a chart, derived from its day colours.
//
// A plotter at night shows its charts dimmed: the light sea and land of the
// day palette become a dark background, the dark coastline, soundings and
// labels the brightest colours, so that the chart still reads the same way.
// Colours keep their hue where their lightness leaves room for it, and the
// night palette keeps blue low for the eyes' night vision.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb8 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

inline bool operator==(const Rgb8& x, const Rgb8& y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b;
}

struct CieLab {
    double l = 0;
    double a = 0;
    double b = 0;
};

struct NightPalettes {
    std::vector<Rgb8> dusk;  // one per day colour, in the same order
    std::vector<Rgb8> night;
};

// Brightest colours allowed, as CIE relative luminance (sRGB white = 1).
constexpr double dusk_max_luminance = 0.15;
constexpr double night_max_luminance = 0.03;

// CIE relative luminance Y of an sRGB colour.
double luminance_of(Rgb8 colour);

// CIELAB (D65 white) of an sRGB colour.
CieLab lab_of(Rgb8 colour);

// The dusk and night colour of every day colour. Equal day colours get equal
// colours, and each result depends on the set of day colours, not on their
// order.
NightPalettes derive_night_palettes(const std::vector<Rgb8>& day);
