// Draws the ten skin images of the editor and writes them as PNG files:
//   halvorine_skin OUTPUT_FOLDER
// Everything is placed from editor/EditorGeometry.h, so the art cannot drift
// away from where the editor draws and hits its controls.
//
// The pictures are rasterised here, pixel by pixel, with our own sine, cosine
// and arc tangent: the framework's path renderer and the C library's
// trigonometry can differ in the last bit between machines, and the committed
// PNGs must come out byte for byte the same wherever the test regenerates them.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "editor/EditorGeometry.h"

namespace {

using namespace halvorine::geometry;

// --- deterministic math --------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// Brings an angle into -pi..pi by adding or taking off whole turns, so the number of loops grows
// with the size of the input. It suits finite angles a few turns at most from zero, such as knob
// angles; an infinite one would never leave the loop.
double reduceAngle(double a)
{
    while (a > kPi)
        a -= 2.0 * kPi;
    while (a < -kPi)
        a += 2.0 * kPi;
    return a;
}

// Sums the Taylor series from a up to a^27/27!. The reduction comes first because the series
// settles quickly only for small angles: within -pi..pi the factorials outrun the powers long
// before the last term.
double sine(double a)
{
    a = reduceAngle(a);
    double term = a, sum = a;
    for (int n = 1; n < 14; ++n)
    {
        // Each term is made from the one before, so no power or factorial is ever formed whole.
        // For n = 1 the factor is -a*a / (2 * 3), which turns a into -a^3/6.
        term *= -a * a / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

// A cosine is a sine a quarter turn ahead. The sum may pass pi, as with 135 + 90 = 225 degrees,
// and sine() folds it back to -135.
double cosine(double a) { return sine(a + kPi * 0.5); }

// Folds the input in three stages, sums a series on the small remainder, then undoes the folds in
// reverse order. The square root may come from the library because IEEE 754 fixes its rounding,
// which it does not do for the trigonometric functions.
double arcTangent(double x) // any x
{
    bool invert = false;
    double sign = 1.0;
    if (x < 0.0)
    {
        x = -x;
        sign = -1.0;
    }
    // Large inputs use atan(x) = pi/2 - atan(1/x), so what enters the half-angle steps is at most
    // 1. The flag has the subtraction done at the end.
    if (x > 1.0)
    {
        x = 1.0 / x;
        invert = true;
    }
    // Two half-angle steps bring x below tan(pi/16), where the series is quick.
    x = x / (1.0 + std::sqrt(1.0 + x * x));
    // Each step replaces x by the tangent of half its angle. For x = 1 the two steps give 0.4142
    // and then 0.1989, which is tan(pi/16).
    x = x / (1.0 + std::sqrt(1.0 + x * x));
    double term = x, sum = x;
    for (int n = 1; n < 20; ++n)
    {
        // Here term holds the bare alternating power of x, and the odd divisor is applied to the
        // summand alone. Folding the division into term, as sine() does with its factorials, would
        // give a different series.
        term *= -x * x;
        sum += term / double(2 * n + 1);
    }
    // Two halvings are undone by a factor of four, and this must happen before the reciprocal is
    // undone. For x = 1 the sum 0.19635 becomes 0.7854, which is pi/4.
    sum *= 4.0;
    if (invert)
        sum = kPi * 0.5 - sum;
    return sign * sum;
}

// Angle of (dx, dy) measured clockwise from straight up, -pi..pi.
double clockAngle(double dx, double dy)
{
    // straight up is (0, -1)
    const double x = dx, y = -dy;
    // Screen y grows downwards, so it was negated above to make up positive. In the upper half x /
    // y is directly the tangent of the angle from straight up.
    if (y > 0.0)
        return arcTangent(x / y);
    // In the lower half the arc tangent is half a turn off, and the side of x decides which way to
    // correct it. One pixel right and one down gives x = 1, y = -1, so pi - pi/4 = 135 degrees
    // clockwise. Straight down counts as +pi.
    if (y < 0.0)
        return x >= 0.0 ? kPi + arcTangent(x / y) : -kPi + arcTangent(x / y);
    // On the horizontal axis the division is impossible, so the quarter turns are given outright.
    // The centre point itself, which has no direction, yields 0.
    return x > 0.0 ? kPi * 0.5 : (x < 0.0 ? -kPi * 0.5 : 0.0);
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// --- colours and canvas ----------------------------------------------------------------

struct Rgb
{
    // Channels run on a 0 to 255 scale but stay fractional. They may stray slightly outside it
    // while drawing, since toImage() clamps and rounds at the very end.
    double r, g, b;
};

// Linear blend: t = 0 gives a and t = 1 gives b. t is not clamped, so the caller keeps it in 0..1.
Rgb mix(Rgb a, Rgb b, double t) { return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t }; }

// Palette: a dark anthracite panel with recessed sections, amber for values
// and lights, pale grey print.
const Rgb kBase { 30, 31, 34 };
const Rgb kBaseBottom { 21, 22, 24 };
// This is both the face of a section and the ground of each knob frame, so a square knob frame
// pasted onto a section leaves no visible border. Change it for both or the squares will show.
const Rgb kInset { 43, 45, 49 };
const Rgb kInsetEdgeDark { 15, 16, 18 };
const Rgb kInsetEdgeLight { 64, 66, 71 };
const Rgb kPrint { 178, 182, 190 };
const Rgb kTitle { 236, 150, 52 };
const Rgb kAmber { 240, 146, 44 };
const Rgb kWell { 19, 20, 22 };
const Rgb kLcdField { 11, 23, 19 }; // behind text cells: one step off the font's ground
const Rgb kLcdGround { 12, 24, 20 };
const Rgb kLcdInk { 126, 228, 196 };
// Shared by the digit sprites and the plates laid behind them in makeBackground(), so the pasted
// digit cells merge with their window.
const Rgb kDigitGround { 20, 9, 8 };

// A picture held as four row-major planes of doubles, pixel (x, y) at index y * w + x. Alpha runs
// 0..1 and the colours are not multiplied by it. Keeping fractions until output means overlapping
// soft edges do not add up rounding errors.
struct Canvas
{
    int w, h;
    std::vector<double> r, g, b, a;

    // The planes are sized from w and h, which works because those two are declared, and therefore
    // initialised, before the vectors. Canvases are opaque unless an alpha is given.
    Canvas(int width, int height, Rgb fill, double alpha = 1.0)
        : w(width), h(height), r(size_t(w * h), fill.r), g(size_t(w * h), fill.g), b(size_t(w * h), fill.b),
          a(size_t(w * h), alpha)
    {
    }

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }

    // Overwrites colour and alpha without mixing. Pixels off the canvas are dropped silently, so
    // callers may draw across an edge.
    void set(int x, int y, Rgb c, double alpha = 1.0)
    {
        if (!inside(x, y))
            return;
        const size_t i = size_t(y * w + x);
        r[i] = c.r;
        g[i] = c.g;
        b[i] = c.b;
        a[i] = alpha;
    }

    Rgb get(int x, int y) const
    {
        const size_t i = size_t(y * w + x);
        return { r[i], g[i], b[i] };
    }

    // Source-over with straight alpha.
    void blend(int x, int y, Rgb c, double t)
    {
        // fillShape() walks a padded box around each shape, so many calls arrive with no coverage
        // or off the canvas and end here.
        if (!inside(x, y) || t <= 0.0)
            return;
        t = clamp01(t);
        const size_t i = size_t(y * w + x);
        // Colours are stored unmultiplied, so the weighted sums below are divided by the new
        // alpha. On an opaque ground this is 1 and the result is a plain mix. On an empty pixel
        // with t = 0.4 the alpha becomes 0.4 and the colour is exactly c, so edges on a
        // transparent strip get no dark fringe.
        const double outA = t + a[i] * (1.0 - t);
        if (outA <= 0.0)
            return;
        r[i] = (c.r * t + r[i] * a[i] * (1.0 - t)) / outA;
        g[i] = (c.g * t + g[i] * a[i] * (1.0 - t)) / outA;
        b[i] = (c.b * t + b[i] * a[i] * (1.0 - t)) / outA;
        a[i] = outA;
    }

    // The far edges are exclusive and the sides are hard. A width or height of zero or less paints
    // nothing.
    void fillRect(int x0, int y0, int width, int height, Rgb c)
    {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                set(x, y, c);
    }

    // Copies a block with its alpha, replacing what was there instead of blending over it.
    void paste(const Canvas& src, int sx, int sy, int width, int height, int dx, int dy)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The destination is clipped pixel by pixel, but the source is not: the caller
                // must name a block that lies wholly inside src.
                const size_t i = size_t((sy + y) * src.w + sx + x);
                if (inside(dx + x, dy + y))
                    set(dx + x, dy + y, { src.r[i], src.g[i], src.b[i] }, src.a[i]);
            }
    }

    // Coverage from a signed distance (negative inside), one pixel of soft edge.
    template <typename Distance>
    void fillShape(int x0, int y0, int x1, int y1, Rgb c, double alpha, Distance distance)
    {
        // Both ends of the box are inclusive. The shapes below pad it by two pixels, which takes
        // up the truncation of their int() casts and leaves room for the soft edge.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                // The distance is measured at the pixel's centre, hence the half. Half a pixel or
                // more inside gives full coverage, exactly on the edge gives 0.5, and half a pixel
                // or more outside gives none.
                const double d = distance(x + 0.5, y + 0.5);
                blend(x, y, c, alpha * clamp01(0.5 - d));
            }
    }

    void circle(double cx, double cy, double radius, Rgb c, double alpha = 1.0)
    {
        fillShape(int(cx - radius - 2), int(cy - radius - 2), int(cx + radius + 2), int(cy + radius + 2), c, alpha,
                  [&](double x, double y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - radius; });
    }

    void roundRect(double x, double y, double width, double height, double radius, Rgb c, double alpha = 1.0)
    {
        // Works from the centre and the half sizes, so that one quadrant serves all four by
        // symmetry.
        const double hx = width * 0.5, hy = height * 0.5, cx = x + hx, cy = y + hy;
        fillShape(int(x - 2), int(y - 2), int(x + width + 2), int(y + height + 2), c, alpha,
                  [&](double px, double py) {
                      // qx and qy measure how far the point lies beyond the centre of the nearest
                      // corner's circle; negative means it has not reached it on that axis.
                      const double qx = std::fabs(px - cx) - (hx - radius);
                      const double qy = std::fabs(py - cy) - (hy - radius);
                      const double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
                      const double inner = qx > qy ? qx : qy;
                      // Past both corner centres the root gives the true corner distance;
                      // otherwise the larger of the two offsets decides. At the centre of a 10 x
                      // 10 box with radius 2, both offsets are -3 and the result is -3 - 2 = -5,
                      // the distance to the side.
                      return std::sqrt(ox * ox + oy * oy) + (inner < 0 ? inner : 0) - radius;
                  });
    }

    // The distance is taken to the nearest point of the segment, so the stroke has round ends
    // reaching half its width beyond both end points. Callers shorten their segments where that
    // overhang matters.
    void line(double x0, double y0, double x1, double y1, double width, Rgb c, double alpha = 1.0)
    {
        const double minX = (x0 < x1 ? x0 : x1) - width - 2, maxX = (x0 > x1 ? x0 : x1) + width + 2;
        const double minY = (y0 < y1 ? y0 : y1) - width - 2, maxY = (y0 > y1 ? y0 : y1) + width + 2;
        const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        fillShape(int(minX), int(minY), int(maxX), int(maxY), c, alpha, [&](double px, double py) {
            // t is the position along the segment, 0 at the start and 1 at the end before
            // clamping. When both ends coincide it stays 0 and the stroke becomes a dot, avoiding
            // a division by zero.
            double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
            t = clamp01(t);
            const double ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
            return std::sqrt(ex * ex + ey * ey) - width * 0.5;
        });
    }

    // A ring between two radii, from angle a0 to a1 (clockwise from up).
    void arc(double cx, double cy, double r0, double r1, double a0, double a1, Rgb c, double alpha = 1.0)
    {
        // The ring is treated as a band around its middle radius. For radii 9.1 and 12.0 that is
        // 10.55 with 1.45 to either side.
        const double mid = (r0 + r1) * 0.5, half = (r1 - r0) * 0.5;
        fillShape(int(cx - r1 - 2), int(cy - r1 - 2), int(cx + r1 + 2), int(cy + r1 + 2), c, alpha,
                  [&](double x, double y) {
                      const double dx = x - cx, dy = y - cy;
                      const double rad = std::sqrt(dx * dx + dy * dy);
                      const double radial = std::fabs(rad - mid) - half;
                      // Lies in -pi..pi, so a0 and a1 must too, with a0 below a1. A ring running
                      // across straight down cannot be expressed; the knobs leave their bottom
                      // quarter open and never need it.
                      const double ang = clockAngle(dx, dy);
                      // Distance along the ring to the nearer end, negative inside.
                      const double toStart = (ang - a0) * rad, toEnd = (a1 - ang) * rad;
                      // Multiplying an angle by the radius turns it into a length in pixels, so
                      // the cut ends get the same one-pixel softness as the round edges.
                      const double angular = -(toStart < toEnd ? toStart : toEnd);
                      // The larger distance wins, which keeps just the part that is inside both
                      // the ring and the angle range.
                      return radial > angular ? radial : angular;
                  });
    }

    // Fills with a top-to-bottom gradient.
    void gradientRect(int x0, int y0, int width, int height, Rgb top, Rgb bottom)
    {
        for (int y = y0; y < y0 + height; ++y)
        {
            // Dividing by height - 1 makes the last row exactly the bottom colour. A single row
            // would divide by zero, so it takes the top colour.
            const Rgb c = mix(top, bottom, height > 1 ? double(y - y0) / double(height - 1) : 0.0);
            for (int x = x0; x < x0 + width; ++x)
                set(x, y, c);
        }
    }

    juce::Image toImage(bool withAlpha) const
    {
        // The software image type is asked for by name so that the pixels live in plain memory
        // instead of a native platform image, whose handling could vary between machines.
        juce::Image image(withAlpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true, juce::SoftwareImageType());
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        // Rounds to the nearest whole value and clamps first, because converting an out-of-range
        // double to uint8_t is undefined. Thus -3 becomes floor(0.5) = 0 and 300 becomes
        // floor(255.5) = 255.
        auto byte = [](double v) { return uint8_t(std::floor(v < 0 ? 0.5 : (v > 255 ? 255.5 : v + 0.5))); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const size_t i = size_t(y * w + x);
                const uint8_t alpha = withAlpha ? byte(a[i] * 255.0) : 255;
                // Pixels with no alpha are written as zero in all channels, so whatever colour the
                // canvas held under them does not reach the file.
                const juce::Colour c = alpha == 0 ? juce::Colour(0u)
                                                  : juce::Colour::fromRGBA(byte(r[i]), byte(g[i]), byte(b[i]), alpha);
                data.setPixelColour(x, y, c);
            }
        return image;
    }
};

// --- the bitmap font -------------------------------------------------------------------
// 95 glyphs of 5 x 10 for codes 32 to 126: capitals on rows 1 to 7, descenders
// down to row 9. "<" and ">" are solid arrows (the bank and bend steppers).

const char* const kGlyphRows[95] = {
    ".....|.....|.....|.....|.....|.....|.....|.....|.....|.....", // space
    ".....|..#..|..#..|..#..|..#..|..#..|.....|..#..|.....|.....", // !
    ".....|.#.#.|.#.#.|.....|.....|.....|.....|.....|.....|.....", // "
    ".....|.#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#.|.....|.....", // #
    ".....|..#..|.####|#.#..|.###.|..#.#|####.|..#..|.....|.....", // $
    ".....|##...|##..#|...#.|..#..|.#...|#..##|...##|.....|.....", // %
    ".....|.##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#|.....|.....", // &
    ".....|..#..|..#..|.#...|.....|.....|.....|.....|.....|.....", // '
    ".....|...#.|..#..|.#...|.#...|.#...|..#..|...#.|.....|.....", // (
    ".....|.#...|..#..|...#.|...#.|...#.|..#..|.#...|.....|.....", // )
    ".....|.....|..#..|#.#.#|.###.|#.#.#|..#..|.....|.....|.....", // *
    ".....|.....|..#..|..#..|#####|..#..|..#..|.....|.....|.....", // +
    ".....|.....|.....|.....|.....|.....|.##..|..#..|.#...|.....", // ,
    ".....|.....|.....|.....|#####|.....|.....|.....|.....|.....", // -
    ".....|.....|.....|.....|.....|.....|.##..|.##..|.....|.....", // .
    ".....|....#|....#|...#.|..#..|.#...|#....|#....|.....|.....", // /
    ".....|.###.|#...#|#..##|#.#.#|##..#|#...#|.###.|.....|.....", // 0
    ".....|..#..|.##..|..#..|..#..|..#..|..#..|.###.|.....|.....", // 1
    ".....|.###.|#...#|....#|...#.|..#..|.#...|#####|.....|.....", // 2
    ".....|#####|...#.|..#..|...#.|....#|#...#|.###.|.....|.....", // 3
    ".....|...#.|..##.|.#.#.|#..#.|#####|...#.|...#.|.....|.....", // 4
    ".....|#####|#....|####.|....#|....#|#...#|.###.|.....|.....", // 5
    ".....|..##.|.#...|#....|####.|#...#|#...#|.###.|.....|.....", // 6
    ".....|#####|....#|...#.|..#..|.#...|.#...|.#...|.....|.....", // 7
    ".....|.###.|#...#|#...#|.###.|#...#|#...#|.###.|.....|.....", // 8
    ".....|.###.|#...#|#...#|.####|....#|...#.|.##..|.....|.....", // 9
    ".....|.....|.##..|.##..|.....|.##..|.##..|.....|.....|.....", // :
    ".....|.....|.##..|.##..|.....|.##..|..#..|.#...|.....|.....", // ;
    ".....|....#|...##|..###|.####|..###|...##|....#|.....|.....", // < solid arrow
    ".....|.....|.....|#####|.....|#####|.....|.....|.....|.....", // =
    ".....|#....|##...|###..|####.|###..|##...|#....|.....|.....", // > solid arrow
    ".....|.###.|#...#|....#|...#.|..#..|.....|..#..|.....|.....", // ?
    ".....|.###.|#...#|....#|.##.#|#.#.#|#.#.#|.###.|.....|.....", // @
    ".....|.###.|#...#|#...#|#####|#...#|#...#|#...#|.....|.....", // A
    ".....|####.|#...#|#...#|####.|#...#|#...#|####.|.....|.....", // B
    ".....|.###.|#...#|#....|#....|#....|#...#|.###.|.....|.....", // C
    ".....|###..|#..#.|#...#|#...#|#...#|#..#.|###..|.....|.....", // D
    ".....|#####|#....|#....|####.|#....|#....|#####|.....|.....", // E
    ".....|#####|#....|#....|####.|#....|#....|#....|.....|.....", // F
    ".....|.###.|#...#|#....|#.###|#...#|#...#|.####|.....|.....", // G
    ".....|#...#|#...#|#...#|#####|#...#|#...#|#...#|.....|.....", // H
    ".....|.###.|..#..|..#..|..#..|..#..|..#..|.###.|.....|.....", // I
    ".....|..###|...#.|...#.|...#.|...#.|#..#.|.##..|.....|.....", // J
    ".....|#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#|.....|.....", // K
    ".....|#....|#....|#....|#....|#....|#....|#####|.....|.....", // L
    ".....|#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#|.....|.....", // M
    ".....|#...#|#...#|##..#|#.#.#|#..##|#...#|#...#|.....|.....", // N
    ".....|.###.|#...#|#...#|#...#|#...#|#...#|.###.|.....|.....", // O
    ".....|####.|#...#|#...#|####.|#....|#....|#....|.....|.....", // P
    ".....|.###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#|.....|.....", // Q
    ".....|####.|#...#|#...#|####.|#.#..|#..#.|#...#|.....|.....", // R
    ".....|.####|#....|#....|.###.|....#|....#|####.|.....|.....", // S
    ".....|#####|..#..|..#..|..#..|..#..|..#..|..#..|.....|.....", // T
    ".....|#...#|#...#|#...#|#...#|#...#|#...#|.###.|.....|.....", // U
    ".....|#...#|#...#|#...#|#...#|#...#|.#.#.|..#..|.....|.....", // V
    ".....|#...#|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#.|.....|.....", // W
    ".....|#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#|.....|.....", // X
    ".....|#...#|#...#|.#.#.|..#..|..#..|..#..|..#..|.....|.....", // Y
    ".....|#####|....#|...#.|..#..|.#...|#....|#####|.....|.....", // Z
    ".....|.###.|.#...|.#...|.#...|.#...|.#...|.###.|.....|.....", // [
    ".....|#....|#....|.#...|..#..|...#.|....#|....#|.....|.....", // backslash
    ".....|.###.|...#.|...#.|...#.|...#.|...#.|.###.|.....|.....", // ]
    ".....|..#..|.#.#.|#...#|.....|.....|.....|.....|.....|.....", // ^
    ".....|.....|.....|.....|.....|.....|.....|.....|#####|.....", // _
    ".....|.#...|..#..|...#.|.....|.....|.....|.....|.....|.....", // `
    ".....|.....|.....|.###.|....#|.####|#...#|.####|.....|.....", // a
    ".....|#....|#....|#.##.|##..#|#...#|#...#|####.|.....|.....", // b
    ".....|.....|.....|.###.|#....|#....|#...#|.###.|.....|.....", // c
    ".....|....#|....#|.##.#|#..##|#...#|#...#|.####|.....|.....", // d
    ".....|.....|.....|.###.|#...#|#####|#....|.###.|.....|.....", // e
    ".....|..##.|.#..#|.#...|###..|.#...|.#...|.#...|.....|.....", // f
    ".....|.....|.....|.####|#...#|#...#|.####|....#|#...#|.###.", // g
    ".....|#....|#....|#.##.|##..#|#...#|#...#|#...#|.....|.....", // h
    ".....|..#..|.....|.##..|..#..|..#..|..#..|.###.|.....|.....", // i
    ".....|...#.|.....|..##.|...#.|...#.|...#.|...#.|#..#.|.##..", // j
    ".....|#....|#....|#..#.|#.#..|##...|#.#..|#..#.|.....|.....", // k
    ".....|.##..|..#..|..#..|..#..|..#..|..#..|.###.|.....|.....", // l
    ".....|.....|.....|##.#.|#.#.#|#.#.#|#...#|#...#|.....|.....", // m
    ".....|.....|.....|#.##.|##..#|#...#|#...#|#...#|.....|.....", // n
    ".....|.....|.....|.###.|#...#|#...#|#...#|.###.|.....|.....", // o
    ".....|.....|.....|#.##.|##..#|#...#|#...#|####.|#....|#....", // p
    ".....|.....|.....|.##.#|#..##|#...#|#...#|.####|....#|....#", // q
    ".....|.....|.....|#.##.|##..#|#....|#....|#....|.....|.....", // r
    ".....|.....|.....|.###.|#....|.###.|....#|####.|.....|.....", // s
    ".....|.#...|.#...|###..|.#...|.#...|.#..#|..##.|.....|.....", // t
    ".....|.....|.....|#...#|#...#|#...#|#..##|.##.#|.....|.....", // u
    ".....|.....|.....|#...#|#...#|#...#|.#.#.|..#..|.....|.....", // v
    ".....|.....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.|.....|.....", // w
    ".....|.....|.....|#...#|.#.#.|..#..|.#.#.|#...#|.....|.....", // x
    ".....|.....|.....|#...#|#...#|#...#|#...#|.####|....#|.###.", // y
    ".....|.....|.....|#####|...#.|..#..|.#...|#####|.....|.....", // z
    ".....|...#.|..#..|..#..|.#...|..#..|..#..|...#.|.....|.....", // {
    ".....|..#..|..#..|..#..|..#..|..#..|..#..|..#..|..#..|.....", // |
    ".....|.#...|..#..|..#..|...#.|..#..|..#..|.#...|.....|.....", // }
    ".....|.....|.....|.#...|#.#.#|...#.|.....|.....|.....|.....", // ~
};

// Answers whether one dot of a glyph is inked. The drawing code in this program reaches the font
// through it, so its range check covers them all.
bool glyphPixel(int code, int x, int y)
{
    // Characters outside the table come out blank instead of reading past it. The printing loops
    // still move on by a cell for them.
    if (code < 32 || code > 126 || x < 0 || x >= 5 || y < 0 || y >= 10)
        return false;
    // A row takes six characters in the string, five dots and a bar, so dot x = 2 of row 3 is at 3
    // * 6 + 2 = 20.
    return kGlyphRows[code - 32][y * 6 + x] == '#';
}

// Print on a panel: ink pixels only, the panel shows between them.
void print(Canvas& c, int x, int y, const char* text, Rgb ink)
{
    // Cells advance by six pixels, five for the glyph and one as a gap. The cast to unsigned char
    // below keeps bytes above 127 from turning into negative codes; glyphPixel() then rejects them
    // as too large.
    for (int i = 0; text[i] != 0; ++i)
        for (int gy = 0; gy < 10; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (glyphPixel((unsigned char)text[i], gx, gy))
                    c.set(x + i * 6 + gx, y + gy, ink);
}

// The gap after the last glyph is not counted: four letters take 4 * 6 - 1 = 23 pixels. An empty
// string gives -1.
int textWidth(const char* text) { return int(std::strlen(text)) * 6 - 1; }

// The width of a non-empty text is odd, so it has a true middle column. Three letters are 17 wide,
// start 8 to the left of centreX and end 8 to its right.
void printCentred(Canvas& c, int centreX, int y, const char* text, Rgb ink)
{
    print(c, centreX - textWidth(text) / 2, y, text, ink);
}

// Large dot-matrix lettering for the name plate.
void printLarge(Canvas& c, int x, int y, const char* text, int pitch, Rgb ink)
{
    // Same walk as print(), with each dot of the font enlarged to a square of pitch pixels. At
    // pitch 3 a letter advances by 18 pixels and is 30 tall, blank rows included.
    for (int i = 0; text[i] != 0; ++i)
        for (int gy = 0; gy < 10; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (glyphPixel((unsigned char)text[i], gx, gy))
                {
                    // The centre of the enlarged dot. Neighbouring squares touch, and the corner
                    // radius of 0.3 pitch gives the strokes their beaded outline.
                    const double cx = x + (i * 6 + gx) * pitch + pitch * 0.5;
                    const double cy = y + gy * pitch + pitch * 0.5;
                    c.roundRect(cx - pitch * 0.5, cy - pitch * 0.5, pitch, pitch, pitch * 0.3, ink);
                }
}

// Lays the glyphs in one row of six-pixel cells in code order, so a character's cell starts at
// (code - 32) * 6; "A", code 65, starts at 198. Unlike print(), the ground is part of the picture,
// so a cell can be copied over old text and replace it.
Canvas makeFont()
{
    Canvas c(skin::kFontWidth, skin::kGlyphHeight, kLcdGround);
    for (int code = 32; code <= 126; ++code)
        for (int gy = 0; gy < 10; ++gy)
            for (int gx = 0; gx < 5; ++gx)
            {
                const int x = (code - 32) * 6 + gx;
                if (glyphPixel(code, gx, gy))
                    c.set(x, gy, kLcdInk);
            }
    // The sixth column of each cell is never drawn by the editor.
    return c;
}

// --- knobs -----------------------------------------------------------------------------------

constexpr double kKnobTravel = 270.0 * kPi / 180.0;
// The sweep is centred on straight up: it starts at -135 degrees, lower left, and ends at +135,
// lower right.
constexpr double kKnobStart = -kKnobTravel * 0.5;

// Frame 0 is the left stop, frame 64 points straight up and frame 128 is the right stop. The
// divisor is one less than the number of frames, 129, and the two must change together.
double knobAngle(int frame) { return kKnobStart + kKnobTravel * double(frame) / 128.0; }

// Paints one 24 x 24 knob from back to front: ground, track, value arc, shadow, body, cap and
// pointer. Each layer covers part of the one before, so the order shapes the picture.
void drawKnobFrame(Canvas& c, int ox, int oy, int frame)
{
    const double cx = ox + 12.0, cy = oy + 12.0;
    const double angle = knobAngle(frame);
    c.fillRect(ox, oy, 24, 24, kInset);
    // Track and value arc.
    c.arc(cx, cy, 9.1, 12.0, kKnobStart, -kKnobStart, { 14, 15, 17 });
    // Without this test the zero-length arc of frame 0 would still leave a faint amber sliver,
    // since a pixel right at the start angle gets up to half coverage from the soft ends.
    if (frame > 0)
        c.arc(cx, cy, 9.4, 11.8, kKnobStart, angle, { 255, 164, 54 });
    // Body with a soft drop shadow and a light from the top.
    c.circle(cx + 0.5, cy + 0.9, 8.4, { 0, 0, 0 }, 0.55);
    // A dark rim, left showing from radius 7.4 to 8.2 once the lit face below is drawn over it.
    c.circle(cx, cy, 8.2, { 24, 25, 28 });
    // The face is shaded by hand because circle() takes a single colour, while here the colour
    // changes from pixel to pixel.
    for (int y = oy; y < oy + 24; ++y)
        for (int x = ox; x < ox + 24; ++x)
        {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            // The same half-pixel edge rule as fillShape(), for a radius of 7.4.
            const double cover = clamp01(7.4 + 0.5 - d);
            if (cover <= 0)
                continue;
            // Brightness falls mainly from top to bottom and a little from left to right. Seven
            // pixels above the centre it is 0.5 + 7/16 = 0.94, and seven below it is 0.06.
            const double light = clamp01(0.5 - dy / 16.0 - dx / 40.0);
            c.blend(x, y, mix({ 46, 48, 53 }, { 98, 101, 108 }, light), cover);
        }
    // The flat cap hides the middle of the shaded face, which remains visible as a ring from 5.6
    // to 7.4.
    c.circle(cx, cy, 5.6, { 58, 60, 66 });
    // Pointer.
    const double sx = sine(angle), sy = -cosine(angle);
    // sy is a negated cosine because y grows downwards; at frame 64 the direction is (0, -1). One
    // frame moves the tip by only about a quarter of a pixel, so it is the soft edge that lets
    // neighbouring frames differ.
    c.line(cx + sx * 2.2, cy + sy * 2.2, cx + sx * 7.0, cy + sy * 7.0, 1.7, { 240, 240, 236 });
}

// Draws just a short tick on the cell's transparent ground, using knobAngle() so that it agrees
// with the pointer. Its radii, 9.3 to 11.8, lie within the knob's track of 9.1 to 12.0.
void drawMorphFrame(Canvas& c, int ox, int frame)
{
    const double cx = ox + 12.0, cy = 12.0, angle = knobAngle(frame);
    const double sx = sine(angle), sy = -cosine(angle);
    c.line(cx + sx * 9.3, cy + sy * 9.3, cx + sx * 11.8, cy + sy * 11.8, 1.6, { 110, 215, 255 }, 0.8);
}

// --- sprites ----------------------------------------------------------------------------------

void drawButtonSprite(Canvas& c, int ox, int oy, bool pressed, bool lit)
{
    // The well fills the whole 31 x 14 cell, and the key drawn next leaves one pixel of it showing
    // as a border.
    c.fillRect(ox, oy, 31, 14, kWell);
    if (!pressed)
    {
        // Raised look: light above, dark below, with a bright line on top and a dark one at the
        // bottom.
        c.gradientRect(ox + 1, oy + 1, 29, 12, { 104, 107, 114 }, { 60, 62, 67 });
        c.fillRect(ox + 2, oy + 1, 27, 1, { 150, 153, 160 });
        c.fillRect(ox + 1, oy + 12, 29, 1, { 40, 41, 45 });
    }
    else
    {
        // The pressed look turns the light round: the gradient runs from dark to light, and the
        // dark line moves to the top, as in a hollow.
        c.gradientRect(ox + 1, oy + 1, 29, 12, { 44, 46, 50 }, { 70, 72, 78 });
        c.fillRect(ox + 1, oy + 1, 29, 1, { 30, 31, 34 });
        c.fillRect(ox + 2, oy + 12, 27, 1, { 84, 86, 92 });
    }
    if (lit)
    {
        // The lamp is dimmer while pressed and also sits half a pixel lower, so all four
        // combinations of pressed and lit have pixels of their own.
        const Rgb glow = pressed ? Rgb { 170, 96, 30 } : kAmber;
        c.roundRect(ox + 7, oy + 5.5 + (pressed ? 0.5 : 0.0), 17, 3, 1.4, glow);
        c.roundRect(ox + 9, oy + 6.2 + (pressed ? 0.5 : 0.0), 13, 1.6, 0.7, { 255, 214, 150 }, pressed ? 0.4 : 0.8);
    }
    else
    {
        c.roundRect(ox + 7, oy + 5.5 + (pressed ? 0.5 : 0.0), 17, 3, 1.4, pressed ? Rgb { 34, 35, 38 } : Rgb { 48, 50, 54 });
    }
}

// A slide switch of 14 x 31 whose handle, 12 rows tall, rests on rows 3 to 14 when released and 15
// to 26 when pressed. Both values of top are whole numbers, so the casts to int lose nothing.
void drawSwitchSprite(Canvas& c, int ox, bool pressed)
{
    c.fillRect(ox, 0, 14, 31, kWell);
    c.roundRect(ox + 4.5, 2.5, 5, 26, 2.5, { 8, 8, 9 });
    const double top = pressed ? 15.0 : 3.0;
    c.roundRect(ox + 1.5, top, 11, 13, 2.0, { 10, 10, 11 }, 0.6);
    c.gradientRect(ox + 2, int(top), 10, 12, pressed ? Rgb { 62, 64, 70 } : Rgb { 118, 121, 128 },
                   pressed ? Rgb { 40, 42, 46 } : Rgb { 66, 68, 73 });
    // Three grip lines, 3, 6 and 9 rows below the top of the handle, so they travel with it.
    for (int i = 0; i < 3; ++i)
        c.fillRect(ox + 4, int(top) + 3 + i * 3, 6, 1, pressed ? Rgb { 30, 31, 34 } : Rgb { 50, 52, 56 });
}

// Column 90 is fixed here because the LEDs stack in one column right after the second switch,
// which ends at 76 + 14. Only the row varies.
void drawLedSprite(Canvas& c, int oy, Rgb outer, Rgb centre)
{
    c.fillRect(90, oy, 4, 4, outer);
    c.fillRect(91, oy + 1, 2, 2, centre);
    // The four corners are mixed halfway into the well colour, which makes a 4 x 4 square read as
    // round.
    c.set(90, oy, mix(outer, kWell, 0.5));
    c.set(93, oy, mix(outer, kWell, 0.5));
    c.set(90, oy + 3, mix(outer, kWell, 0.5));
    c.set(93, oy + 3, mix(outer, kWell, 0.5));
}

// Seven segments a..g on a 16 x 32 cell.
void drawDigitSprite(Canvas& c, int ox, int digit)
{
    // Bit s of an entry switches segment s of the segs table below, lowest bit first, so the two
    // tables must keep the same order. The digit must be 0 to 9; it is not checked.
    static const uint8_t kSegments[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
    c.fillRect(ox, 0, 16, 32, kDigitGround);
    struct Seg
    {
        double x0, y0, x1, y1;
    };
    // Centre lines of the strokes: left, right, top, middle and bottom. The segments stop 1.6
    // short of where these lines cross, leaving room for the round stroke ends to stay apart.
    const double l = ox + 3.8, r = ox + 12.2, t = 4.0, m = 16.0, b = 28.0;
    const Seg segs[7] = { { l + 1.6, t, r - 1.6, t }, { r, t + 1.6, r, m - 1.6 }, { r, m + 1.6, r, b - 1.6 },
                          { l + 1.6, b, r - 1.6, b }, { l, m + 1.6, l, b - 1.6 }, { l, t + 1.6, l, m - 1.6 },
                          { l + 1.6, m, r - 1.6, m } };
    for (int s = 0; s < 7; ++s)
    {
        const bool on = (kSegments[digit] >> s) & 1;
        if (on)
        {
            // A lit segment is three strokes on one path: a wide faint glow, the red body, and a
            // thin pale core. The widest must go first or it would tint the others.
            c.line(segs[s].x0, segs[s].y0, segs[s].x1, segs[s].y1, 4.4, { 255, 40, 20 }, 0.18);
            c.line(segs[s].x0, segs[s].y0, segs[s].x1, segs[s].y1, 2.3, { 255, 62, 36 });
            c.line(segs[s].x0, segs[s].y0, segs[s].x1, segs[s].y1, 0.8, { 255, 170, 140 }, 0.6);
        }
        else
        {
            // Unlit segments are still drawn, in a red barely above the ground, as on a real
            // display.
            c.line(segs[s].x0, segs[s].y0, segs[s].x1, segs[s].y1, 2.3, { 48, 16, 13 });
        }
    }
}

Canvas makeSpriteSheet()
{
    // The layout of the sheet is fixed by these coordinates: buttons with pressed states to the
    // right and lit states below, then switches, LEDs and digits. buttonPlace(), switchPlace() and
    // the digit pastes in makeBackground() read from the same places and must follow any move.
    Canvas c(skin::kSpriteSheetWidth, skin::kSpriteSheetHeight, kInset);
    drawButtonSprite(c, 0, 0, false, false);
    drawButtonSprite(c, 31, 0, true, false);
    drawButtonSprite(c, 0, 14, false, true);
    drawButtonSprite(c, 31, 14, true, true);
    drawSwitchSprite(c, 62, false);
    drawSwitchSprite(c, 76, true);
    drawLedSprite(c, 0, { 235, 52, 30 }, { 255, 178, 140 }); // lit
    drawLedSprite(c, 4, { 78, 26, 22 }, { 98, 38, 32 });     // unlit
    drawLedSprite(c, 8, { 50, 205, 90 }, { 190, 255, 200 }); // second colour
    for (int d = 0; d < 10; ++d)
        drawDigitSprite(c, skin::kDigitX0 + 16 * d, d);
    return c;
}

// --- strips --------------------------------------------------------------------------------------

Canvas makeKnobStrip()
{
    // One frame per knob position, side by side, frame k starting at x = 24 * k. main() checks the
    // strip with the same cell width and 129 frames.
    Canvas c(24 * skin::kKnobFrames, 24, kInset);
    for (int k = 0; k < skin::kKnobFrames; ++k)
        drawKnobFrame(c, 24 * k, 0, k);
    return c;
}

Canvas makeMorphStrip()
{
    // Starts fully transparent, so the finished strip holds the ticks and their soft edges alone.
    // This is the strip that main() writes with its alpha channel.
    Canvas c(24 * skin::kKnobFrames, 24, { 0, 0, 0 }, 0.0);
    for (int k = 0; k < skin::kKnobFrames; ++k)
        drawMorphFrame(c, 24 * k, k);
    return c;
}

Canvas makePitchStick()
{
    // The frames share one canvas and are not cleared one by one, so whatever is drawn for a frame
    // must stay inside its own width.
    Canvas c(skin::kStickWidth * 129, skin::kStickHeight, kWell);
    for (int k = 0; k < 129; ++k)
    {
        const int ox = skin::kStickWidth * k;
        c.roundRect(ox + 1.5, 6.5, 48, 5, 2.5, { 6, 6, 7 });
        c.fillRect(ox + 25, 2, 1, 3, { 120, 122, 128 });
        c.fillRect(ox + 25, 13, 1, 3, { 120, 122, 128 });
        // Runs from 5.5 through 25.5 at k = 64 to 45.5 at k = 128, so the rest position falls on
        // the middle of column 25, under the two marks above. The handle is 9 wide and its shadow
        // ends at 50.6 in the last frame, just within the 51 columns.
        const double centre = ox + 5.5 + 40.0 * double(k) / 128.0;
        c.roundRect(centre - 4.5 + 0.6, 1.8, 9, 15, 2.5, { 0, 0, 0 }, 0.5);
        c.roundRect(centre - 4.5, 1.0, 9, 15, 2.5, { 96, 99, 106 });
        c.roundRect(centre - 3.5, 2.0, 7, 7, 2.0, { 132, 135, 142 }, 0.7);
        c.line(centre, 4.0, centre, 13.0, 1.2, { 240, 150, 50 });
    }
    return c;
}

Canvas makeModWheel()
{
    Canvas c(skin::kWheelWidth * 129, skin::kWheelHeight, kWell);
    for (int k = 0; k < 129; ++k)
    {
        const int ox = skin::kWheelWidth * k;
        // How far the wheel has turned, in pixels: 0 to 72 over the 129 frames. It drives both the
        // ridges and the amber mark, so they move together.
        const double travel = 72.0 * double(k) / 128.0;
        for (int y = 0; y < skin::kWheelHeight; ++y)
            for (int x = 0; x < 7; ++x)
            {
                // A cylinder seen edge-on: bright in the middle rows, dark at the ends.
                const double v = (y + 0.5 - 41.0) / 41.0;
                // v runs from about -1 in the top row to 1 in the bottom one. The middle is at
                // full brightness and the end rows drop to about 0.17.
                const double shade = 1.0 - v * v * 0.85;
                // The middle of the seven columns gets 1.0 and the outer ones 1 - 3/5 = 0.4.
                const double across = 1.0 - std::fabs(x + 0.5 - 3.5) / 5.0;
                // Ridges repeat every five rows and shift upwards as travel grows. fmod gives an
                // exact result for doubles, so it does not endanger the repeatable output. The
                // first 1.2 pixels of each period become the dark groove.
                double ridge = std::fmod(y + 0.5 + travel * 1.0 + 1000.0, 5.0);
                ridge = ridge < 1.2 ? 0.55 : 1.0;
                const double f = shade * across * ridge;
                // f lies between 0 and 1, so red runs from 30 to at most 110; blue rises a little
                // faster, which cools the highlights.
                c.set(ox + x, y, { 30 + 80 * f, 31 + 82 * f, 34 + 86 * f });
            }
        // The mark climbs from row 77 at rest to row 5 at full travel. It is drawn last, since the
        // shading loop overwrites every pixel of the frame.
        const double mark = 77.0 - travel;
        c.line(ox + 0.5, mark, ox + 6.5, mark, 1.6, kAmber);
    }
    return c;
}

Canvas makeGateCells()
{
    // Two rows of 23 pixels: lit steps above, dark steps below. The fill colour stays visible in
    // each cell's sixth column and in the rows above and below its bar.
    Canvas c(skin::kGateCellsImageWidth, skin::kGateCellsImageHeight, { 22, 22, 24 });
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < skin::kGateCells; ++i)
        {
            const int ox = 6 * i, oy = 23 * row;
            // Every fourth step gets a brighter bar in both rows, so the beats can be counted
            // whether steps are on or off.
            const bool beat = (i % 4) == 0;
            if (row == 0)
            {
                c.gradientRect(ox, oy + 1, 5, 21, beat ? Rgb { 255, 196, 96 } : Rgb { 246, 170, 70 },
                               beat ? Rgb { 214, 120, 36 } : Rgb { 196, 104, 30 });
            }
            else
            {
                c.fillRect(ox, oy + 1, 5, 21, beat ? Rgb { 58, 54, 50 } : Rgb { 44, 42, 40 });
            }
            // Every step a shade of its own in its gap column, so each cell of
            // the sheet can be told from the others.
            c.set(ox + 5, oy + 22, { 22, 22, double(24 + i) });
        }
    return c;
}

// --- panels ---------------------------------------------------------------------------------------

void insetPanel(Canvas& c, int x0, int y0, int x1, int y1)
{
    // Three plates make the bevel. The light one sticks out a pixel on all sides, the dark one
    // covers it except at the right and bottom, and the face goes on last. What remains is dark
    // above and left, light below and right, which looks sunken. The arguments are two corners,
    // not a corner and a size.
    c.roundRect(x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2, 5, kInsetEdgeLight);
    c.roundRect(x0 - 1, y0 - 1, x1 - x0 + 1, y1 - y0 + 1, 5, kInsetEdgeDark);
    c.roundRect(x0, y0, x1 - x0, y1 - y0, 4, kInset);
    // A lighter band under the section's title, fading into the section.
    const Rgb band { 58, 60, 66 };
    for (int row = 0; row < 15; ++row)
    {
        // The first rows are shortened by 4, 3 and 2 pixels so the hard-edged band follows the
        // rounded corners; from the fourth row on, one pixel is enough.
        const int inset = row < 3 ? 4 - row : 1;
        const Rgb col = mix(band, kInset, double(row) / 15.0);
        for (int x = x0 + inset; x < x1 - inset; ++x)
            c.set(x, y0 + row, col);
    }
    c.fillRect(x0 + 4, y0, x1 - x0 - 8, 1, { 74, 76, 82 });
}

// Prints the heading and follows it with a short rule at mid-height, starting four pixels after
// the text. For "MAIN" that is x + 23 + 4.
void title(Canvas& c, int x, int y, const char* text)
{
    print(c, x, y, text, kTitle);
    const int end = x + textWidth(text) + 4;
    c.fillRect(end, y + 5, 18, 1, { 100, 66, 32 });
}

// A dark surround one pixel larger than the control on each side. It must be drawn before the
// control.
void well(Canvas& c, int x, int y, int w, int h) { c.roundRect(x - 1, y - 1, w + 2, h + 2, 1.5, kWell); }

void ledBezel(Canvas& c, Point p)
{
    // p is the top left of the 4 x 4 lamp. The lamp is filled with the same colour as the unlit
    // LED sprite, so the bare background already shows it dark.
    c.roundRect(p.x - 1, p.y - 1, 6, 6, 1.5, kWell);
    c.fillRect(p.x, p.y, 4, 4, { 78, 26, 22 });
}

void lcdWindow(Canvas& c, int x, int y, int w, int h)
{
    // x, y, w and h describe the text area itself. The field reaches three pixels beyond it and
    // the dark rim one more, so neighbours need four free pixels.
    c.roundRect(x - 4, y - 4, w + 8, h + 8, 3, kInsetEdgeDark);
    c.roundRect(x - 3, y - 3, w + 6, h + 6, 2, kLcdField);
}

// 12 is the middle of a 24-pixel knob and 27 puts the text cell three pixels below it.
void labelUnder(Canvas& c, Point knob, const char* text) { printCentred(c, knob.x + 12, knob.y + 27, text, kPrint); }
// Capitals use rows 1 to 7 of a glyph, so starting three rows above the lamp centres them on its
// four rows.
void labelRight(Canvas& c, Point led, const char* text) { print(c, led.x + 7, led.y - 3, text, kPrint); }
void labelUnderButton(Canvas& c, Point b, const char* text) { printCentred(c, b.x + 15, b.y + 17, text, kPrint); }

// Built on first use and kept, because a knob is pasted many times. The background and
// knob_strip.png therefore come from the same pixels. spriteCanvas() works the same way.
const Canvas& knobStripCanvas()
{
    static const Canvas strip = makeKnobStrip();
    return strip;
}

const Canvas& spriteCanvas()
{
    static const Canvas sheet = makeSpriteSheet();
    return sheet;
}

// Pastes frame 0, the knob at its left stop, as an opaque square.
void knobPlace(Canvas& c, Point p) { c.paste(knobStripCanvas(), 0, 0, 24, 24, p.x, p.y); }

// The print under each layer knob of the main panel (glide has its own above).
const char* knobLabel(halvorine::CMorphParam halvorine::CLayer::*field)
{
    using halvorine::CLayer;
    // Pairs a pointer to a layer member with its print. Matching by member, not by position, means
    // kLayerKnobs can be reordered without names landing under the wrong knob.
    struct Label
    {
        halvorine::CMorphParam CLayer::*field;
        const char* text;
    };
    static const Label labels[] = {
        { &CLayer::lfo1Rate, "RATE" },       { &CLayer::lfo1Amt, "AMOUNT" },     { &CLayer::lfo2Rate, "RATE" },
        { &CLayer::lfo2Amt, "AMT" },         { &CLayer::modEnvAttack, "ATTACK" }, { &CLayer::modEnvDecay, "DECAY" },
        { &CLayer::modEnvAmount, "AMOUNT" }, { &CLayer::osc1FmAmt, "FM" },        { &CLayer::osc2Coarse, "COARSE" },
        { &CLayer::osc2Finetune, "FINE" },   { &CLayer::oscPWidth, "PW" },        { &CLayer::oscMix, "MIX" },
        { &CLayer::ampAttack, "ATTACK" },    { &CLayer::ampDecay, "DECAY" },      { &CLayer::ampSustain, "SUSTAIN" },
        { &CLayer::ampRelease, "RELEASE" },  { &CLayer::ampGain, "GAIN" },        { &CLayer::filAttack, "ATTACK" },
        { &CLayer::filDecay, "DECAY" },      { &CLayer::filSustain, "SUSTAIN" },  { &CLayer::filRelease, "RELEASE" },
        { &CLayer::filFreq, "CUTOFF" },      { &CLayer::filResonance, "RESO" },   { &CLayer::filEnvAmt, "ENV" },
    };
    for (const Label& l : labels)
        if (l.field == field)
            return l.text;
    // A field without an entry is no error: the caller draws the knob and leaves out the name.
    return nullptr;
}

void buttonPlace(Canvas& c, Point p)
{
    well(c, p.x, p.y, 31, 14);
    // The top-left sprite is the released, unlit button. The well around it adds a one-pixel rim
    // outside the cell.
    c.paste(spriteCanvas(), 0, 0, 31, 14, p.x, p.y);
}

void switchPlace(Canvas& c, Point p)
{
    well(c, p.x, p.y, 14, 31);
    c.paste(spriteCanvas(), 62, 0, 14, 31, p.x, p.y);
}

void labelledButton(Canvas& c, Point p, const char* text)
{
    buttonPlace(c, p);
    labelUnderButton(c, p, text);
}

// A group of LEDs named to their right: the bezels first, then the print,
// so no name is drawn over by a later bezel.
template <std::size_t N>
void labelledLeds(Canvas& c, const Point (&leds)[N], const char* const (&names)[N])
{
    // Both arrays share the size N, so a list of names that does not match the number of LEDs
    // fails to compile.
    for (const Point& p : leds)
        ledBezel(c, p);
    for (std::size_t i = 0; i < N; ++i)
        labelRight(c, leds[i], names[i]);
}

void labelledLed(Canvas& c, Point led, const char* name)
{
    ledBezel(c, led);
    labelRight(c, led, name);
}

void labelledKnob(Canvas& c, Point p, const char* text)
{
    knobPlace(c, p);
    labelUnder(c, p, text);
}

// Where a window point falls on the effect panel's images.
Point onEffectPanel(Point p) { return { p.x - draw::kDelayPanel.x, p.y - draw::kDelayPanel.y }; }

// The ground both effect-panel views share, with the view's title.
Canvas effectPanelGround(const char* name)
{
    // The panel is a picture of its own, with coordinates starting at 0; positions from the window
    // go through onEffectPanel() first. The dark top line and light bottom line continue the
    // sunken look.
    Canvas c(skin::kPanelWidth, skin::kPanelHeight, kInset);
    c.fillRect(0, 0, skin::kPanelWidth, 1, kInsetEdgeDark);
    c.fillRect(0, skin::kPanelHeight - 1, skin::kPanelWidth, 1, kInsetEdgeLight);
    title(c, 4, 2, name);
    return c;
}

Canvas makeDelayPanel()
{
    using namespace draw;
    Canvas c = effectPanelGround("DELAY");
    // Entry 0 is empty because that knob is the level, which makeBackground() draws outside the
    // panel. The loop starts at 1 to match.
    const char* names[] = { nullptr, "TIME L", "TIME R", "FDBK L", "FDBK R" };
    for (int i = 1; i < 5; ++i)
        labelledKnob(c, onEffectPanel(kDelayKnobs[i].at), names[i]);
    const Point sync = onEffectPanel(kDelaySyncLed);
    ledBezel(c, sync);
    printCentred(c, sync.x + 2, sync.y - 13, "SYNC", kPrint);
    ledBezel(c, onEffectPanel(kCrossFeedLed));
    labelledButton(c, onEffectPanel(kCrossFeedButton), "X-FEED");
    return c;
}

Canvas makeGatePanel()
{
    using namespace draw;
    Canvas c = effectPanelGround("GATE");
    labelledButton(c, onEffectPanel(kGateCopyButton), "COPY");
    labelledButton(c, onEffectPanel(kGatePasteButton), "PASTE");
    const Point cells = onEffectPanel(kGateCells);
    // Eight groups of four six-pixel steps are 192 pixels wide; the dark rim adds two on each side
    // and the inner ground one.
    c.fillRect(cells.x - 2, cells.y - 2, 196, 27, kInsetEdgeDark);
    c.fillRect(cells.x - 1, cells.y - 1, 194, 25, { 22, 22, 24 });
    for (int j = 0; j <= 8; ++j)
    {
        const int x = cells.x + 24 * j;
        // The last tick would fall one pixel past the final step, so it is pulled back by one. The
        // others stand at the first column of their group.
        c.fillRect(x - (j == 8 ? 1 : 0), cells.y + 25, 1, 3, kPrint);
        char text[4];
        // The numbers run 0, 4, 8 up to 32, at most two digits, which fits the four-byte buffer
        // with its terminator.
        std::snprintf(text, sizeof text, "%d", 4 * j);
        printCentred(c, x, cells.y + 29, text, kPrint);
    }
    return c;
}

Canvas makeBackground()
{
    using namespace draw;
    // Painted strictly from back to front: plate, section panels, then controls and print. A panel
    // covers its whole area, so it cannot be added after what stands on it.
    Canvas c(kWindowWidth, kWindowHeight, kBase);
    // Base plate: a slow fall of light and a faint brushed grain.
    uint32_t seed = 0x2545F491u;
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x)
        {
            // A linear congruential generator with a fixed start value; unsigned overflow wraps by
            // definition, so each run gives the same grain. It advances once per pixel, row by
            // row, so changing the loop order would change the picture.
            seed = seed * 1664525u + 1013904223u;
            // Three bits give 0 to 7, scaled to offsets from -1.2 to 1.25. The same offset goes to
            // all three channels, so the grain varies in brightness and not in hue.
            const double grain = double((seed >> 24) & 7) * 0.35 - 1.2;
            const Rgb col = mix(kBase, kBaseBottom, double(y) / double(kWindowHeight - 1));
            c.set(x, y, { col.r + grain, col.g + grain, col.b + grain });
        }
    c.fillRect(0, 0, kWindowWidth, 1, { 60, 62, 66 });
    c.fillRect(0, kWindowHeight - 1, kWindowWidth, 1, { 8, 8, 9 });

    // Sections.
    insetPanel(c, 6, 6, 60, 224);    // master
    insetPanel(c, 64, 6, 306, 224);  // modulation
    insetPanel(c, 6, 228, 285, 325); // program, layers, voice
    insetPanel(c, 288, 262, 307, 394); // wheel
    insetPanel(c, 6, 328, 285, 394); // performance
    insetPanel(c, 312, 6, 492, 244); // oscillators
    insetPanel(c, 312, 248, 492, 329); // auto-pan
    insetPanel(c, 510, 6, 884, 96);  // amplifier
    insetPanel(c, 510, 100, 884, 248); // filter
    insetPanel(c, 510, 252, 884, 336); // effects

    // Master column.
    title(c, 10, 12, "MAIN");
    labelledKnob(c, kMasterKnob, "VOLUME");
    labelledLed(c, kSenseModeLed, "SENS");
    labelledButton(c, kMorphButton, "MORPH");
    labelledButton(c, kPanicButton, "PANIC");
    labelledButton(c, kEditButton, "EDIT");

    // Modulation: LFO 1, LFO 2 / arpeggiator, modulation envelope.
    title(c, 70, 12, "LFO 1");
    title(c, 70, 97, "LFO 2 / ARP");
    title(c, 70, 170, "MOD ENV");
    // A dark line with a light one right below it reads as a groove cut between the parts of the
    // section.
    c.fillRect(68, 94, 234, 1, kInsetEdgeDark);
    c.fillRect(68, 95, 234, 1, kInsetEdgeLight);
    c.fillRect(68, 167, 234, 1, kInsetEdgeDark);
    c.fillRect(68, 168, 234, 1, kInsetEdgeLight);
    ledBezel(c, kLfo1SyncLed);
    printCentred(c, kLfo1SyncLed.x + 2, kLfo1SyncLed.y + 7, "S", kPrint);
    labelledLeds(c, kLfo1WaveLeds, { "STEP", "TRI", "SMTH" });
    labelledButton(c, kLfo1WaveButton, "WAVE");
    labelledLeds(c, kLfo1DestLeds, { "PW", "OSC2", "FM" });
    labelledButton(c, kLfo1DestButton, "DEST");

    ledBezel(c, kLfo2SyncLed);
    printCentred(c, kLfo2SyncLed.x + 2, kLfo2SyncLed.y + 7, "S", kPrint);
    labelledLed(c, kArpLed, "ARP");
    labelledButton(c, kArpButton, "ARP");
    labelledLeds(c, kLfo2Leds, { "CUT", "AMP", "PIT" });
    labelledButton(c, kLfo2Button, "MODE");

    switchPlace(c, kModEnvSwitch);
    labelledLeds(c, kModEnvLeds, { "PIT", "FM" });

    // Program and voice count displays.
    lcdWindow(c, 74, 248, 48, 32);
    lcdWindow(c, 133, 248, 32, 32);
    // Covers exactly the field lcdWindow() has just drawn, from 74 - 3 = 71 and 48 + 6 = 54 wide,
    // with the digits' own ground. The rim stays.
    c.fillRect(71, 245, 54, 38, kDigitGround);
    c.fillRect(130, 245, 38, 38, kDigitGround);
    // The first digit cell on the sheet is "0", so the display shows zeros.
    for (int i = 0; i < 3; ++i)
        c.paste(spriteCanvas(), skin::kDigitX0, 0, 16, 32, kProgramDigitX[i], kDigitsY);
    for (int i = 0; i < 2; ++i)
        c.paste(spriteCanvas(), skin::kDigitX0, 0, 16, 32, kVoiceDigitX[i], kDigitsY);
    printCentred(c, 98, 232, "PROGRAM", kTitle);
    printCentred(c, 149, 232, "VOICE", kTitle);
    buttonPlace(c, kProgramUpButton);
    buttonPlace(c, kProgramDownButton);
    print(c, 12, kProgramUpButton.y + 2, "^", kPrint);
    print(c, 12, kProgramDownButton.y + 1, "v", kPrint);

    // Layers, effects, voice mode, glide.
    const char* layerNames[4] = { "A", "B", "C", "D" };
    for (int i = 0; i < 4; ++i)
    {
        ledBezel(c, kLayerLeds[i]);
        print(c, kLayerLeds[i].x - 8, kLayerLeds[i].y - 3, layerNames[i], kTitle);
        buttonPlace(c, { kLayerButtonX[i], kLayerButtonY });
    }
    printCentred(c, 94, 312, "LAYER  ON / EDIT", kPrint);
    labelledLeds(c, kLayerFxLeds, { "CH", "PH" });
    labelledButton(c, kLayerFxButton, "FX");
    labelledLeds(c, kVoiceModeLeds, { "MON", "LEG", "POL" });
    labelledButton(c, kVoiceModeButton, "VOICE");
    ledBezel(c, kGlideLed);
    labelledButton(c, kGlideButton, "MODE");
    printCentred(c, 268, 240, "GLIDE", kPrint); // above its knob

    // Velocity-to-morph LED and modulation wheel.
    print(c, 289, 268, "VEL", kPrint);
    ledBezel(c, kVelToMorphLed);
    c.roundRect(kModWheel.x - 2, kModWheel.y - 2, 11, 86, 2, { 4, 4, 5 });
    // Frame 0 is shown, with the mark at the bottom. The slot drawn before it is two pixels larger
    // on each side.
    c.paste(makeModWheel(), 0, 0, 7, 82, kModWheel.x, kModWheel.y);
    print(c, 289, 385, "MOD", kPrint);

    // Performance: octave, pitch stick with the bend range, wheel destination.
    const char* octaveNames[5] = { "-2", "-1", "0", "+1", "+2" };
    for (int i = 0; i < 5; ++i)
    {
        ledBezel(c, kOctaveLeds[i]);
        printCentred(c, kOctaveLeds[i].x + 2, kOctaveLeds[i].y - 11, octaveNames[i], kPrint);
    }
    buttonPlace(c, kOctaveDownButton);
    buttonPlace(c, kOctaveUpButton);
    printCentred(c, 75, 373, "OCTAVE", kPrint);
    c.roundRect(kPitchStick.x - 2, kPitchStick.y - 2, 55, 22, 2, { 4, 4, 5 });
    // Frame 64 of the strip is the centred stick, the resting position; frame 0 would show it
    // pushed fully to the left.
    c.paste(makePitchStick(), 51 * 64, 0, 51, 18, kPitchStick.x, kPitchStick.y);
    // Room for eight characters of six pixels, one line of ten rows high.
    lcdWindow(c, kBendText.x, kBendText.y, 48, 10);
    printCentred(c, 156, 380, "BEND", kPrint);
    printCentred(c, 156, 330, "PITCH", kPrint);
    switchPlace(c, kWheelDestSwitch);
    labelledLeds(c, kWheelDestLeds, { "CUT", "PIT", "MRP" });
    printCentred(c, 210, 374, "WHEEL", kPrint);

    // Oscillators.
    title(c, 318, 12, "OSC 1");
    title(c, 438, 12, "OSC 2");
    labelledLeds(c, kOsc1WaveLeds, { "PUL", "SAW", "TRI", "SIN", "SQR" });
    labelledLeds(c, kOsc2WaveLeds, { "PUL", "SAW", "TRI", "NOI", "SQR" });
    labelledButton(c, kOsc1WaveButton, "WAVE");
    labelledButton(c, kOsc2WaveButton, "WAVE");
    labelledLed(c, kOctaveStepLed, "OCT");
    labelledLed(c, kOsc2KeyTrackLed, "KEY");
    labelledButton(c, kKeyTrackButton, "TRACK");
    labelledLeds(c, kSyncRingLeds, { "SYNC", "RING" });
    buttonPlace(c, kSyncRingButton);

    // Auto-pan.
    title(c, 318, 254, "AUTO PAN");
    labelledKnob(c, kPanKnobs[0].at, "POS");
    labelledKnob(c, kPanKnobs[1].at, "RATE");
    labelledKnob(c, kPanKnobs[2].at, "DEPTH");
    ledBezel(c, kPanSyncLed);
    printCentred(c, kPanSyncLed.x + 2, kPanSyncLed.y - 11, "S", kPrint);

    // Status display and name plate.
    c.roundRect(312, 334, 180, 60, 5, kInsetEdgeDark);
    // Room for 26 characters across and two lines of ten rows with a row between them.
    lcdWindow(c, kStatusLine1.x, kStatusLine1.y, 26 * 6, 21);
    printLarge(c, 546, 345, "HALVORINE", 3, { 206, 209, 216 });
    print(c, 546 + 1, 380, "FOUR-LAYER VIRTUAL ANALOG", kTitle);
    c.fillRect(700, 385, 150, 1, { 100, 66, 32 });

    // Amplifier.
    title(c, 518, 12, "AMPLIFIER");
    ledBezel(c, kLimiterLed);
    labelledButton(c, kLimiterButton, "LIMIT");

    // Filter.
    title(c, 518, 106, "FILTER");
    lcdWindow(c, kFilterName.x, kFilterName.y, 96, 10);
    print(c, kFilterName.x, kFilterName.y - 16, "TYPE", kPrint);
    buttonPlace(c, kFilterDownButton);
    buttonPlace(c, kFilterUpButton);
    // These two glyphs are drawn as solid arrows in this font. Thirteen pixels in puts the middle
    // of the five-pixel glyph on column 15, the middle of the 31-pixel button.
    print(c, kFilterDownButton.x + 13, kFilterDownButton.y + 17, "<", kPrint);
    print(c, kFilterUpButton.x + 13, kFilterUpButton.y + 17, ">", kPrint);
    labelledLed(c, kVelToFilterEnvLed, "VEL");
    labelledButton(c, kVelToFilterEnvButton, "VELO");
    labelledLeds(c, kFilterKeyTrackLeds, { "1", "2" });
    labelledButton(c, kFilterKeyTrackButton, "KEYTRK");
    labelledLeds(c, kDistortionLeds, { "1", "2" });
    labelledButton(c, kDistortionButton, "DRIVE");

    // Effects: view choice, level, and the panel's place.
    labelledLed(c, kDelayViewLed, "DLY");
    labelledLed(c, kGateViewLed, "GATE");
    // The first entry of kDelayKnobs belongs to the background; makeDelayPanel() places the other
    // four.
    labelledKnob(c, kDelayKnobs[0].at, "LEVEL");

    // Every layer knob where the panel draws it, named underneath.
    for (const auto& k : kLayerKnobs)
    {
        // All layer knobs are placed from the shared table, so a knob added there appears here
        // without further work; just its name needs an entry in knobLabel().
        knobPlace(c, k.at);
        if (const char* name = knobLabel(k.field))
            labelUnder(c, k.at, name);
    }
    // The delay view is laid in as the picture's initial state of the effects section. The block
    // must not exceed the size of the panel canvas, since paste() does not check its source.
    c.paste(makeDelayPanel(), 0, 0, 308, 62, kDelayPanel.x, kDelayPanel.y);
    return c;
}

// --- output -------------------------------------------------------------------------------------

bool framesDiffer(const Canvas& c, int frameWidth, int frames)
{
    // Collects one frame's pixels in reading order from a sheet whose frames lie side by side.
    // Colours are rounded first, so a difference too small to show in whole values does not count
    // as one.
    auto frameKey = [&](int k) {
        std::vector<int> key;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < frameWidth; ++x)
            {
                const size_t i = size_t(y * c.w + k * frameWidth + x);
                key.push_back(int(std::floor(c.r[i] + 0.5)) * 65536 + int(std::floor(c.g[i] + 0.5)) * 256
                              + int(std::floor(c.b[i] + 0.5)) + int(std::floor(c.a[i] * 255 + 0.5)) * 16777216);
            }
        return key;
    };
    std::vector<std::vector<int>> keys;
    for (int k = 0; k < frames; ++k)
        keys.push_back(frameKey(k));
    // Compares every pair, not just neighbours, so two distant frames that happen to look alike
    // are found too; 129 frames make 8256 pairs. The first match is reported and ends the check.
    for (int a = 0; a < frames; ++a)
        for (int b = a + 1; b < frames; ++b)
            if (keys[size_t(a)] == keys[size_t(b)])
            {
                std::fprintf(stderr, "frames %d and %d are the same\n", a, b);
                return false;
            }
    return true;
}

// The image is encoded in memory first, so a failed encoding leaves the file on disk untouched.
bool writePng(const juce::File& folder, const char* name, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, out))
        return false;
    return folder.getChildFile(name).replaceWithData(out.getData(), out.getDataSize());
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong call returns 2, while failures during the work return 1, so a script can tell them
    // apart.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: halvorine_skin OUTPUT_FOLDER\n");
        return 2;
    }
    // A relative argument is resolved against the working directory; getChildFile() takes an
    // absolute one as it stands.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // Also succeeds when the folder is already there, so the tool can be run again over its own
    // output.
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // These five are kept as canvases because they are needed twice: the frame check reads the
    // unconverted pixels and the output table turns them into images.
    const Canvas font = makeFont();
    const Canvas knobs = knobStripCanvas();
    const Canvas morph = makeMorphStrip();
    const Canvas stick = makePitchStick();
    const Canvas wheel = makeModWheel();
    // Every state must be told apart in pixels, so tests can read what was drawn.
    if (!framesDiffer(font, 6, 95) || !framesDiffer(knobs, 24, 129) || !framesDiffer(morph, 24, 129)
        || !framesDiffer(stick, 51, 129) || !framesDiffer(wheel, 7, 129))
        return 1;

    // Pairs a file name with its finished picture. The table is filled only after the frame checks
    // have passed, so a failed check writes nothing.
    struct Output
    {
        const char* name;
        juce::Image image;
    };
    const Output outputs[] = {
        { "background.png", makeBackground().toImage(false) },
        { "delay_panel.png", makeDelayPanel().toImage(false) },
        { "gate_panel.png", makeGatePanel().toImage(false) },
        { "gate_cells.png", makeGateCells().toImage(false) },
        { "knob_strip.png", knobs.toImage(false) },
        { "morph_indicator.png", morph.toImage(true) },
        { "sprite_sheet.png", spriteCanvas().toImage(false) },
        { "pitch_stick.png", stick.toImage(false) },
        { "mod_wheel.png", wheel.toImage(false) },
        { "bitmap_font.png", font.toImage(false) },
    };
    // Stops at the first file that cannot be written. Files written before it stay in the folder.
    for (const auto& o : outputs)
        if (!writePng(folder, o.name, o.image))
        {
            std::fprintf(stderr, "cannot write %s\n", o.name);
            return 1;
        }
    return 0;
}
