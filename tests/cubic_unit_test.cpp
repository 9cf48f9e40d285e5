// The shared arithmetic of the table objects, outside the host: the
// four-point cubic and the phase accumulator.

#include "pdfloat.h"
#include "ombrel-audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// At fraction 0 the result must equal b bit for bit, while at 1 the polynomial's terms have been
// summed with rounding, so the tolerance grows with the size of c.
TEST(Cubic, PassesThroughItsInnerPointsAndReproducesLines)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<pdfloat> value(-100.f, 100.f);
    for (int k = 0; k < 1000; k++)
    {
        const pdfloat a = value(rng), b = value(rng), c = value(rng), d = value(rng);
        EXPECT_EQ(ombrel_cubic(a, b, c, d, 0.f), b);
        EXPECT_NEAR(ombrel_cubic(a, b, c, d, 1.f), c, 1e-4f * (1.f + std::fabs(c)));
    }
    // the line's value rounded once to the sample type (float, or Pd64's double)
    for (t_sample frac : {0.f, 0.125f, 0.3f, 0.5f, 0.77f, 1.f})
        EXPECT_EQ(ombrel_cubic(0, 1, 2, 3, frac), static_cast<t_sample>(1) + frac) << frac;
    // The slopes at both inner points are 0.5 here, and their contributions at the midpoint,
    // +0.0625 and -0.0625, cancel.
    EXPECT_EQ(ombrel_cubic(0, 0, 1, 1, 0.5f), 0.5f);
}

TEST(Cubic, IsTheCatmullRomSpline)
{
    // slopes (c - a) / 2 at b and (d - b) / 2 at c, in long double
    std::mt19937 rng(11);
    std::uniform_real_distribution<pdfloat> value(-1.f, 1.f), fraction(0.f, 1.f);
    for (int k = 0; k < 1000; k++)
    {
        // Widening to long double is exact, so the casts back to pdfloat below hand the function
        // the very values the model used.
        const long double a = value(rng), b = value(rng), c = value(rng), d = value(rng);
        const pdfloat t = fraction(rng);
        const long double m0 = (c - a) / 2, m1 = (d - b) / 2, u = t;
        // The cubic Hermite weights: h00 and h01 blend the two values, h10 and h11 the two slopes.
        const long double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
        const long double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
        const long double want = h00 * b + h10 * m0 + h01 * c + h11 * m1;
        EXPECT_NEAR(ombrel_cubic(pdfloat(a), pdfloat(b), pdfloat(c), pdfloat(d), t), double(want), 2e-6);
    }
}

TEST(PhaseAccumulator, SplitsThePhaseIntoIndexAndFraction)
{
    // The mask is the size minus one, so ANDing wraps negative indices too: -0.25 point is index
    // -1 plus 0.75, and -1 & 511 is 511.
    const int mask = ombrel_phase_mask(512.f);
    EXPECT_EQ(mask, 511);
    struct Case { double phase; int index; pdfloat frac; };
    const Case cases[] = {
        {0.0, 0, 0.f},
        {0.5, 256, 0.f},
        {5.3, int(0.3 * 512), pdfloat(0.3 * 512 - int(0.3 * 512))}, // 5.3 periods read at 0.3
        {-0.25 / 512, 511, 0.75f},                                  // -0.25 point
    };
    for (const auto &c : cases)
    {
        ombrel_phase_accumulator acc(c.phase, 512.f);
        t_sample frac;
        EXPECT_EQ(acc.step(0, frac) & mask, c.index) << c.phase;
        EXPECT_NEAR(frac, c.frac, 1e-6) << c.phase;
    }
}

TEST(PhaseAccumulator, StoresThePhaseReducedToOnePeriod)
{
    const struct { double start, increment; int steps; } cases[] = {
        {0.0, 3.7, 64}, {5.3, 0.0, 1}, {0.9, -11.25, 64}, {-0.25, 100.0, 64}, {123.456, 1e3, 64},
    };
    for (const auto &c : cases)
    {
        ombrel_phase_accumulator acc(c.start, 512.f);
        t_sample frac;
        for (int k = 0; k < c.steps; k++)
            acc.step(c.increment, frac);
        const double phase = acc.finish(512.f, 1.f / 512);
        // The increment counts points, not periods: start 0.9 with 64 steps of -11.25 gives 460.8
        // - 720 = -259.2 points.
        const double points = c.start * 512 + c.increment * c.steps;
        // Subtracting the floor keeps negative phases in [0, 1): -259.2 / 512 = -0.50625 becomes
        // 0.49375.
        const double want = points / 512 - std::floor(points / 512);
        EXPECT_GE(phase, 0.0);
        EXPECT_LT(phase, 1.0);
        EXPECT_NEAR(phase, want, 1e-8) << c.start << " + " << c.increment;
    }
}

TEST(PhaseAccumulator, NonFinitePhaseStillGivesIndicesInsideThePeriod)
{
    // 1e300 is finite but far beyond the range of int, so it belongs with NaN and the infinities.
    for (double phase : {double(NAN), double(INFINITY), -double(INFINITY), 1e300})
    {
        ombrel_phase_accumulator acc(phase, 8.f);
        t_sample frac;
        const int index = acc.step(1.0, frac) & ombrel_phase_mask(8.f);
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 8);
    }
}
