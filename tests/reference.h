// References for the arithmetic that the table objects promise, written from
// its definition rather than from the objects' code, so that a wrong
// coefficient or a wrong rounding step in the product cannot pass a test by
// agreeing with itself.
#pragma once

#include "pdfloat.h"

#include <cmath>
#include <cstdint>

namespace reference {

// The Catmull-Rom segment between b and c in closed form,
//     p(t) = b + t (c - a)/2 + t^2 (a - 5b/2 + 2c - d/2) + t^3 ((d - a)/2 + 3(b - c)/2),
// with the precision of each step as promised: the differences and their
// halves (and 3/2 of b - c), 2c and d/2, and the sum of the t^3 coefficient
// in single precision; 5b/2 and the sums of the t^2 coefficient in double,
// left to right; the polynomial in double by Horner's rule; one rounding.
inline pdfloat catmull_rom(pdfloat a, pdfloat b, pdfloat c, pdfloat d, pdfloat t)
{
    const pdfloat slope_b = (c - a) * 0.5f;
    const pdfloat cubic = (d - a) * 0.5f + (b - c) * 1.5f;
    const double k1 = slope_b;
    const double k2 = ((static_cast<double>(a) - static_cast<double>(b) * 2.5) +
                       static_cast<double>(c * 2.f)) -
                      static_cast<double>(d * 0.5f);
    const double k3 = cubic;
    const double u = t;
    return static_cast<pdfloat>(static_cast<double>(b) + u * (k1 + u * (k2 + u * k3)));
}

// The oscillators' position in table points, kept as a double offset by
// 3 * 2^19 points: for positions within +-2^19 points of zero the sum has a
// unit in the last place of exactly 2^-32 points, so every increment is
// rounded to that grid.
class Position
{
public:
    static constexpr double offset = 3 * 524288.0;

    Position(double phase_in_periods, pdfloat npoints)
        : sum_(static_cast<double>(npoints) * phase_in_periods + offset)
    {
    }

    // The point under the position, wrapped into [0, npoints), and the
    // fraction beyond it rounded to single precision; then moves on.
    int read(int npoints, pdfloat &frac, double increment)
    {
        const double points = sum_ - offset; // exact
        const double whole = std::floor(points);
        frac = static_cast<pdfloat>(points - whole);
        sum_ += increment;
        const auto n = static_cast<long long>(npoints);
        return static_cast<int>(((static_cast<long long>(whole) % n) + n) % n);
    }

    // The position as a fraction of the period in [0, 1): first rounded to
    // the grid of the offset scaled to the period (3 * 2^19 * npoints), then
    // wrapped to one period and multiplied by the stored reciprocal.
    double phase(pdfloat npoints, pdfloat inverse) const
    {
        const double scaled_offset = offset * npoints;
        const double points = (sum_ + (scaled_offset - offset)) - scaled_offset;
        const double wrapped = points - npoints * std::floor(points / npoints);
        return wrapped * static_cast<double>(inverse);
    }

private:
    double sum_;
};

// wavefilt~'s lowpass, normalised so that the leading feedback coefficient
// is 1: y = fb1 x + fb2 x1 + fb3 x2 - fa1 y1 - fa2 y2.
struct Lowpass
{
    pdfloat fa1, fa2, fb1, fb2, fb3;
};

constexpr Lowpass lowpass_bypass = {0, 0, 1, 0, 0};

// The cookbook's biquad lowpass in double precision, with the bandwidth term
// fixed at sinh(sqrt(2)/2): alpha = sin(w) sinh(sqrt(2)/2), w = 2 pi f / rate.
struct CookbookLowpass
{
    double fa1, fa2, fb1, fb2, fb3;

    CookbookLowpass(double cutoff, double rate)
    {
        const double w = 2 * 3.14159265358979323846 * cutoff / rate;
        const double alpha = std::sin(w) * std::sinh(0.70710678118654752440);
        const double a0 = 1 + alpha;
        fb1 = (1 - std::cos(w)) / 2 / a0;
        fb2 = (1 - std::cos(w)) / a0;
        fb3 = fb1;
        fa1 = -2 * std::cos(w) / a0;
        fa2 = (1 - alpha) / a0;
    }
};

// The same design with the precision wavefilt~ promises for it, so that a
// model of the object can run bit for bit: the angle 2 * 3.1415926 * f / rate
// in double, limited to the largest stable angle (the float just below pi
// below which every rounded design is stable); sin, cos and sinh in double,
// each rounded to single precision, and the coefficients formed in single
// precision.  A cutoff that is not positive passes the signal through.
inline Lowpass lowpass(pdfloat cutoff, double rate)
{
    if (!(cutoff > 0))
        return lowpass_bypass;
#if PD_FLOATSIZE == 64
    // for Pd64 every step in double, sqrt(2)/2 too, and the double limit
    constexpr double largest_angle = 0x1.921fb51d42ddcp+1;
    const double sh = std::sinh(0.70710678118654752);
#else
    constexpr pdfloat largest_angle = 0x1.9211ecp+1f;
    const pdfloat sh = static_cast<pdfloat>(std::sinh(static_cast<double>(0.70710677f)));
#endif
    const double angle = rate > 0 ? cutoff * 2 * 3.1415926 / rate : HUGE_VAL;
    const pdfloat w = angle > largest_angle ? largest_angle : static_cast<pdfloat>(angle);
    const pdfloat alpha = static_cast<pdfloat>(sh * std::sin(static_cast<double>(w)));
    const pdfloat cs = static_cast<pdfloat>(std::cos(static_cast<double>(w)));
    const pdfloat a0 = 1 + alpha;
    return {-2 * cs / a0, (1 - alpha) / a0, (1 - cs) / 2 / a0, (1 - cs) / a0,
            (1 - cs) / 2 / a0};
}

} // namespace reference
