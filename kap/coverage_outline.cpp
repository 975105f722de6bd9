#include "kap/coverage_outline.h"

#include <cmath>

void note_coverage_row(CoverageRows& rows, const uint8_t* pixels, uint32_t width, uint8_t background)
{
    uint32_t first = 0;
    while (first < width && pixels[first] == background)
        ++first;
    uint32_t end = width;
    while (end > first && pixels[end - 1] == background)
        --end;
    if (first == end)
        first = end = 0;
    rows.first.push_back(first);
    rows.end.push_back(end);
}

namespace {

// Distance from p to the segment from a to b.
double segment_distance(const PixelPoint& p, const PixelPoint& a, const PixelPoint& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Marks the vertices of ring[from..to] (indices taken round the ring) that
// Douglas-Peucker keeps between the two ends, which are kept.
void keep_between(const std::vector<PixelPoint>& ring, size_t from, size_t to, double tolerance,
                  std::vector<bool>& kept)
{
    const size_t n = ring.size();
    // An explicit stack: a staircase edge of many thousand rows would
    // otherwise recurse as deep.
    std::vector<std::pair<size_t, size_t>> spans = {{from, to}};
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        double farthest = -1;
        size_t at = a;
        for (size_t i = (a + 1) % n; i != b; i = (i + 1) % n) {
            const double d = segment_distance(ring[i], ring[a], ring[b]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (at != a && farthest > tolerance) {
            kept[at] = true;
            spans.push_back({a, at});
            spans.push_back({at, b});
        }
    }
}

// The ring's vertices with every one that lies on the straight line
// between its neighbours dropped.
std::vector<PixelPoint> without_straight(const std::vector<PixelPoint>& ring)
{
    std::vector<PixelPoint> out;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const PixelPoint& p = ring[(i + n - 1) % n];
        const PixelPoint& q = ring[i];
        const PixelPoint& r = ring[(i + 1) % n];
        if ((q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x) != 0)
            out.push_back(q);
    }
    return out;
}

} // namespace

std::vector<PixelPoint> simplify_ring(const std::vector<PixelPoint>& ring, double tolerance)
{
    const size_t n = ring.size();
    if (n <= 3)
        return ring;
    // The first vertex and the one farthest from it split the ring in two.
    size_t far = 0;
    double farthest = -1;
    for (size_t i = 1; i < n; ++i) {
        const double d = std::hypot(ring[i].x - ring[0].x, ring[i].y - ring[0].y);
        if (d > farthest) {
            farthest = d;
            far = i;
        }
    }
    std::vector<bool> kept(n, false);
    kept[0] = kept[far] = true;
    keep_between(ring, 0, far, tolerance, kept);
    keep_between(ring, far, 0, tolerance, kept);
    std::vector<PixelPoint> out;
    for (size_t i = 0; i < n; ++i) {
        if (kept[i])
            out.push_back(ring[i]);
    }
    return out;
}

std::vector<PixelPoint> trace_coverage(const CoverageRows& rows)
{
    const uint32_t height = static_cast<uint32_t>(rows.first.size());
    uint32_t top = 0;
    while (top < height && rows.first[top] == rows.end[top])
        ++top;
    if (top == height)
        return {};
    uint32_t bottom = height;
    while (rows.first[bottom - 1] == rows.end[bottom - 1])
        --bottom;
    // The edges of the covered pixels: down the right side, then up the
    // left, a row's span taking the last one covered across a row without.
    std::vector<uint32_t> first(rows.first.begin() + top, rows.first.begin() + bottom);
    std::vector<uint32_t> end(rows.end.begin() + top, rows.end.begin() + bottom);
    for (size_t r = 1; r < first.size(); ++r) {
        if (first[r] == end[r]) {
            first[r] = first[r - 1];
            end[r] = end[r - 1];
        }
    }
    std::vector<PixelPoint> ring;
    for (size_t r = 0; r < end.size(); ++r) {
        ring.push_back({double(end[r]), double(top + r)});
        ring.push_back({double(end[r]), double(top + r + 1)});
    }
    for (size_t r = first.size(); r-- > 0;) {
        ring.push_back({double(first[r]), double(top + r + 1)});
        ring.push_back({double(first[r]), double(top + r)});
    }
    // Clockwise from the top-left vertex.
    ring.insert(ring.begin(), ring.back());
    ring.pop_back();
    ring = without_straight(ring);
    double tolerance = outline_tolerance;
    std::vector<PixelPoint> outline = simplify_ring(ring, tolerance);
    while (outline.size() > max_outline_vertices) {
        tolerance *= 2;
        outline = simplify_ring(ring, tolerance);
    }
    return outline;
}

bool outline_is_whole(const std::vector<PixelPoint>& outline, uint32_t width, uint32_t height)
{
    const double w = width;
    const double h = height;
    return outline.size() == 4 && outline[0].x == 0 && outline[0].y == 0 && outline[1].x == w &&
           outline[1].y == 0 && outline[2].x == w && outline[2].y == h && outline[3].x == 0 && outline[3].y == h;
}
