#include "kap/night_palette.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Linear-light sRGB components, 0 to 1.
struct LinearRgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// D65 white of sRGB, in XYZ.
constexpr double white_x = 0.95047;
constexpr double white_z = 1.08883;

// Below this, CIELAB's cube root is replaced by a straight line.
constexpr double lab_epsilon = 216.0 / 24389.0;
constexpr double lab_kappa = 24389.0 / 27.0;

double linear_of(uint8_t component)
{
    const double c = component / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t component_of(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    const double c = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(c * 255));
}

// linear_of for every component value, worked out once.
struct LinearTable {
    double value[256];
    LinearTable()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = linear_of(static_cast<uint8_t>(i));
    }
};

const double* linear_table()
{
    static const LinearTable table;
    return table.value;
}

LinearRgb linear_of(Rgb8 colour)
{
    const double* linear = linear_table();
    return {linear[colour.r], linear[colour.g], linear[colour.b]};
}

Rgb8 colour_of(const LinearRgb& c)
{
    return {component_of(c.r), component_of(c.g), component_of(c.b)};
}

double luminance_of(const LinearRgb& c)
{
    return 0.2126729 * c.r + 0.7151522 * c.g + 0.0721750 * c.b;
}

double lab_f(double t)
{
    return t > lab_epsilon ? std::cbrt(t) : (lab_kappa * t + 16) / 116;
}

double lab_f_inverse(double f)
{
    const double t = f * f * f;
    return t > lab_epsilon ? t : (116 * f - 16) / lab_kappa;
}

CieLab lab_of(const LinearRgb& c)
{
    const double x = (0.4124564 * c.r + 0.3575761 * c.g + 0.1804375 * c.b) / white_x;
    const double y = luminance_of(c);
    const double z = (0.0193339 * c.r + 0.1191920 * c.g + 0.9503041 * c.b) / white_z;
    const double fy = lab_f(y);
    return {116 * fy - 16, 500 * (lab_f(x) - fy), 200 * (fy - lab_f(z))};
}

LinearRgb linear_of(const CieLab& lab)
{
    const double fy = (lab.l + 16) / 116;
    const double x = white_x * lab_f_inverse(fy + lab.a / 500);
    const double y = lab_f_inverse(fy);
    const double z = white_z * lab_f_inverse(fy - lab.b / 200);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool displayable(const LinearRgb& c)
{
    constexpr double slack = 1e-9;
    return c.r >= -slack && c.r <= 1 + slack && c.g >= -slack && c.g <= 1 + slack && c.b >= -slack &&
           c.b <= 1 + slack;
}

// How a day palette becomes one for the dark. The day lightness range, 0 to
// 100, is turned over onto darkest..lightest: white becomes the darkest
// colour, black the brightest. Chroma shrinks by `chroma`, and further where
// the colour would leave the sRGB gamut at its new lightness; hue stays.
// Colours that differ by day by at least `dayseparation` are kept at least
// `separation` apart, where chroma cannot do it by wider lightness steps.
struct DarkScheme {
    double darkest = 0;  // CIELAB L* of a white day colour
    double lightest = 0; // L* of a black one; kept below the luminance limit
    double chroma = 0;
    bool lowblue = false; // blue never the strongest component, except of blue
    double dayseparation = 0;
    double separation = 0; // with room for rounding to 8 bits
    double maxluminance = 0; // no colour brighter, whatever the rounding
};

// L* 44 is Y 0.138, L* 19.5 is Y 0.0287: the limits of 0.15 and 0.03 with
// room for rounding to 8 bits. The darkest colours, L* 5 (Y 0.0055) and 3.5
// (Y 0.0039), show as black, yet hold enough colour to keep pale tints of the
// day palette apart.
constexpr DarkScheme dusk_scheme = {5.0, 44.0, 0.6, false, 10, 3.6, dusk_max_luminance};
constexpr DarkScheme night_scheme = {3.5, 19.5, 0.5, true, 15, 2.4, night_max_luminance};

bool blue_colour(Rgb8 day)
{
    return day.b > day.r && day.b > day.g;
}

// The colour a day colour becomes at lightness `l`, before it is rounded to
// 8 bits.
CieLab darken(const CieLab& day, double l, bool blue, const DarkScheme& scheme)
{
    CieLab dark = {l, day.a * scheme.chroma, day.b * scheme.chroma};
    if (!displayable(linear_of(dark))) {
        // The most chroma this hue holds at this lightness.
        double inside = 0;
        double outside = 1;
        for (int i = 0; i < 40; ++i) {
            const double mid = (inside + outside) / 2;
            (displayable(linear_of(CieLab {dark.l, dark.a * mid, dark.b * mid})) ? inside : outside) = mid;
        }
        dark = {dark.l, dark.a * inside, dark.b * inside};
    }
    if (scheme.lowblue && !blue) {
        LinearRgb c = linear_of(dark);
        c.b = std::min(c.b, std::max(c.r, c.g));
        dark = lab_of(c);
        dark.l = l;
    }
    return dark;
}

// How far an 8-bit colour is from the one meant: the squared CIE 1976
// colour difference, lightness counting twice.
double rounding_cost(const CieLab& got, const CieLab& meant)
{
    const double dl = 2 * (got.l - meant.l);
    const double da = got.a - meant.a;
    const double db = got.b - meant.b;
    return dl * dl + da * da + db * db;
}

// What a colour may be when it is rounded: no darker than `floor`, no
// lighter than `ceiling` (both L*), and with `lowblue`, its blue no more than
// its red or green.
struct RoundingBounds {
    double floor = 0;
    double ceiling = 0;
    bool lowblue = false;
};

// The 8-bit colour nearest `meant` within `bounds` among those next to
// `start` (each component at most `reach` lower or higher). Returns false
// when none is.
bool nearest_colour(Rgb8 start, const CieLab& meant, const RoundingBounds& bounds, int reach, Rgb8& best)
{
    double bestcost = INFINITY;
    for (int dr = -reach; dr <= reach; ++dr) {
        for (int dg = -reach; dg <= reach; ++dg) {
            for (int db = -reach; db <= reach; ++db) {
                const int r = start.r + dr;
                const int g = start.g + dg;
                const int b = start.b + db;
                if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255 ||
                    (bounds.lowblue && b > std::max(r, g)))
                    continue;
                const Rgb8 c = {uint8_t(r), uint8_t(g), uint8_t(b)};
                const CieLab lab = lab_of(linear_of(c));
                const double cost = rounding_cost(lab, meant);
                if (lab.l >= bounds.floor && lab.l <= bounds.ceiling && cost < bestcost) {
                    bestcost = cost;
                    best = c;
                }
            }
        }
    }
    return bestcost < INFINITY;
}

// The 8-bit colour for `wanted` within `bounds`.
Rgb8 round_colour(const CieLab& wanted, const RoundingBounds& bounds)
{
    // A colour held up by its floor is best just above it.
    const CieLab meant = {std::max(wanted.l, bounds.floor), wanted.a, wanted.b};
    LinearRgb c = linear_of(meant);
    c = {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)};
    const Rgb8 start = colour_of(c);
    Rgb8 best = start;
    // Most colours round to a neighbour above the floor. Where the floor is
    // higher, components two steps away are tried too, to find one just above
    // it (rounded a step too high, each colour would raise the floor of all
    // those after it).
    RoundingBounds anyfloor = bounds;
    anyfloor.floor = -INFINITY;
    if (nearest_colour(start, meant, anyfloor, 1, best) && lab_of(linear_of(best)).l >= bounds.floor)
        return best;
    if (nearest_colour(start, meant, bounds, 2, best))
        return best;
    // Where even they are too dark, the colour is brightened evenly (its
    // components keep their order), by the least factor, found by halving,
    // that makes it as light as the floor.
    if (std::max({c.r, c.g, c.b}) < 1e-6)
        c = {1e-6, 1e-6, 1e-6};
    auto brightened = [&](double k) { return colour_of({c.r * k, c.g * k, c.b * k}); };
    double low = 1;
    double high = 1 / std::max({c.r, c.g, c.b});
    for (int i = 0; i < 30; ++i) {
        const double mid = std::sqrt(low * high);
        (lab_of(linear_of(brightened(mid))).l >= bounds.floor ? high : low) = mid;
    }
    if (nearest_colour(brightened(high), meant, bounds, 2, best))
        return best;
    // The floor is out of reach below the ceiling: only a palette far denser
    // in colour than a chart comes here.
    nearest_colour(brightened(high), meant, anyfloor, 2, best);
    return best;
}

// The lightness of every colour in the dark. The day colours fall into
// levels of equal lightness, lightest first; each level is one step darker
// by day than the one before and becomes one step lighter, in proportion to
// the day's step. Where two colours far apart by day come too close (pale
// and deep yellow both near black, where little chroma fits), the steps
// between their levels widen and all steps shrink to fit the range again.
std::vector<double> dark_lightness(const std::vector<Rgb8>& day, const std::vector<CieLab>& lab,
                                   const std::vector<size_t>& lightestfirst, const DarkScheme& scheme)
{
    std::vector<size_t> level(day.size());
    std::vector<double> daylevel;
    for (size_t k = 0; k < lightestfirst.size(); ++k) {
        const size_t i = lightestfirst[k];
        if (k == 0 || lab[i].l != daylevel.back())
            daylevel.push_back(lab[i].l);
        level[i] = daylevel.size() - 1;
    }
    const double scale = (scheme.lightest - scheme.darkest) / 100;
    const double base = scheme.darkest + scale * (100 - std::clamp(daylevel.empty() ? 100 : daylevel[0], 0.0, 100.0));
    std::vector<double> step(daylevel.size(), 0.0); // step[k]: from level k - 1 to level k
    for (size_t k = 1; k < daylevel.size(); ++k)
        step[k] = scale * (daylevel[k - 1] - daylevel[k]);

    std::vector<double> at(daylevel.size());
    std::vector<CieLab> dark(day.size());
    for (int round = 0; round < 32; ++round) {
        double total = base;
        for (size_t k = 0; k < step.size(); ++k)
            at[k] = total += step[k];
        for (size_t i = 0; i < day.size(); ++i)
            dark[i] = darken(lab[i], at[level[i]], blue_colour(day[i]), scheme);

        std::vector<double> widen(step.size(), 1.0);
        bool tooclose = false;
        for (size_t i = 0; i < day.size(); ++i) {
            for (size_t j = 0; j < day.size(); ++j) {
                if (level[i] >= level[j])
                    continue;
                const double dl = lab[i].l - lab[j].l;
                const double da = lab[i].a - lab[j].a;
                const double db = lab[i].b - lab[j].b;
                if (dl * dl + da * da + db * db < scheme.dayseparation * scheme.dayseparation)
                    continue;
                const double ca = dark[i].a - dark[j].a;
                const double cb = dark[i].b - dark[j].b;
                const double need = scheme.separation * scheme.separation - ca * ca - cb * cb;
                const double have = at[level[j]] - at[level[i]];
                if (need <= 0 || have * have >= need)
                    continue;
                tooclose = true;
                // A little more than enough, so that the shrinking after it
                // does not bring them back together at once.
                const double factor = 1.1 * std::sqrt(need) / std::max(have, 1e-3);
                for (size_t k = level[i] + 1; k <= level[j]; ++k)
                    widen[k] = std::max(widen[k], factor);
            }
        }
        if (!tooclose)
            break;
        double sum = 0;
        for (size_t k = 0; k < step.size(); ++k) {
            step[k] = std::max(step[k] * widen[k], widen[k] > 1 && step[k] == 0 ? 1e-3 : 0.0);
            sum += step[k];
        }
        if (base + sum > scheme.lightest) {
            for (double& s : step)
                s *= (scheme.lightest - base) / sum;
        }
    }
    std::vector<double> result(day.size());
    for (size_t i = 0; i < day.size(); ++i)
        result[i] = at[level[i]];
    return result;
}

std::vector<Rgb8> darken_palette(const std::vector<Rgb8>& day, const std::vector<CieLab>& lab,
                                 const std::vector<size_t>& lightestfirst, const DarkScheme& scheme)
{
    const std::vector<double> lightness = dark_lightness(day, lab, lightestfirst, scheme);
    // Each colour is rounded to the nearest 8-bit one no darker than every
    // colour whose day colour is lighter. Colours of the same day lightness
    // share that floor.
    std::vector<Rgb8> dark(day.size());
    const double ceiling = 116 * std::cbrt(scheme.maxluminance) - 16;
    double floor = 0;
    for (size_t k = 0; k < lightestfirst.size();) {
        size_t end = k;
        double next = floor;
        while (end < lightestfirst.size() && lab[lightestfirst[end]].l == lab[lightestfirst[k]].l) {
            const size_t i = lightestfirst[end++];
            const bool blue = blue_colour(day[i]);
            const RoundingBounds bounds = {floor, ceiling, scheme.lowblue && !blue};
            dark[i] = round_colour(darken(lab[i], lightness[i], blue, scheme), bounds);
            next = std::max(next, lab_of(linear_of(dark[i])).l);
        }
        floor = next;
        k = end;
    }
    return dark;
}

} // namespace

double luminance_of(Rgb8 colour)
{
    return luminance_of(linear_of(colour));
}

CieLab lab_of(Rgb8 colour)
{
    return lab_of(linear_of(colour));
}

NightPalettes derive_night_palettes(const std::vector<Rgb8>& day)
{
    std::vector<CieLab> lab(day.size());
    for (size_t i = 0; i < day.size(); ++i)
        lab[i] = lab_of(day[i]);
    std::vector<size_t> lightestfirst(day.size());
    std::iota(lightestfirst.begin(), lightestfirst.end(), size_t(0));
    std::sort(lightestfirst.begin(), lightestfirst.end(), [&](size_t x, size_t y) { return lab[x].l > lab[y].l; });

    NightPalettes palettes;
    palettes.dusk = darken_palette(day, lab, lightestfirst, dusk_scheme);
    palettes.night = darken_palette(day, lab, lightestfirst, night_scheme);
    return palettes;
}
