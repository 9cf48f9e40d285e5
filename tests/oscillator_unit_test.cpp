// Arithmetic of the two oscillators outside the host: the index mask of
// large periods and the design of wavefilt~'s output lowpass.

#include "float.h"
#include "ombrel-audio.h"
#include "ombrel-lowpass.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string six_digits(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(v));
    return buf;
}

struct Coefficients
{
    std::string fb1, fb2, fb3, fa1, fa2;
};

void expect_design(float cut, double rate, const Coefficients &want)
{
    const ombrel_lowpass c = ombrel_lowpass_design(cut, rate);
    EXPECT_EQ(six_digits(c.fb1), want.fb1) << cut << " Hz at " << rate;
    EXPECT_EQ(six_digits(c.fb2), want.fb2) << cut << " Hz at " << rate;
    EXPECT_EQ(six_digits(c.fb3), want.fb3) << cut << " Hz at " << rate;
    EXPECT_EQ(six_digits(c.fa1), want.fa1) << cut << " Hz at " << rate;
    EXPECT_EQ(six_digits(c.fa2), want.fa2) << cut << " Hz at " << rate;
}

void expect_bypass(const ombrel_lowpass &c)
{
    EXPECT_EQ(c.fb1, 1.f);
    EXPECT_EQ(c.fb2, 0.f);
    EXPECT_EQ(c.fb3, 0.f);
    EXPECT_EQ(c.fa1, 0.f);
    EXPECT_EQ(c.fa2, 0.f);
}

} // namespace

TEST(PhaseMask, IsOneBelowThePeriodForEveryPowerOfTwo)
{
    // from 2^25 on, fnpoints - 1 is not a float: the mask must still have
    // every bit below the period set, or an index could leave the table
    for (int k = 0; k <= 30; k++)
        EXPECT_EQ(ombrel_phase_mask(static_cast<t_float>(1 << k)), (1 << k) - 1) << "2^" << k;
}

#if PD_FLOATSIZE == 32
TEST(LowpassDesign, GivesTheWorkedCoefficients)
{
    expect_design(1000, 44100, {"0.00456839", "0.00913679", "0.00456839", "-1.78518", "0.803453"});
    // upsample 4: designed at four times the rate
    expect_design(5000, 4 * 44100.0,
                  {"0.00696188", "0.0139238", "0.00696188", "-1.73276", "0.760609"});
    // beyond the angle's limit, just below pi: the highest stable design
    const Coefficients limit = {"0.999677", "1.99935", "0.999677", "1.99935", "0.999354"};
    for (float cut : {22050.f, 44100.f, 1e6f, 3e38f})
        expect_design(cut, 44100, limit);
    // before the first DSP build the rate is 0: a positive cutoff lands on the limit
    expect_design(1000, 0, limit);
}
#else
TEST(LowpassDesign, GivesTheWorkedCoefficientsInDouble)
{
    // the feed-forward terms within a unit of the sixth digit of the
    // single-precision design's, which the float rounding of cos(w) moves
    expect_design(1000, 44100, {"0.00456838", "0.00913677", "0.00456838", "-1.78518", "0.803453"});
    expect_design(5000, 4 * 44100.0,
                  {"0.00696189", "0.0139238", "0.00696189", "-1.73276", "0.760609"});
    // beyond the angle's limit, just below pi: the highest stable design in
    // double, a pole within 2^-52 or so of z = -1
    const ombrel_lowpass limit = ombrel_lowpass_design(1e6, 44100);
    EXPECT_LT(1 + limit.fa2 - limit.fa1, 1e-14);
    EXPECT_GT(1 + limit.fa2 - limit.fa1, 0.0);
    EXPECT_LT(limit.fa2, 1.0);
    // (22050 Hz, the angle 3.1415926, lies below this limit and is designed
    // as it is: a stable design of its own)
    EXPECT_NE(ombrel_lowpass_design(22050, 44100).fa1, limit.fa1);
    for (double cut : {22051.0, 44100.0, 1e6, 3e38, 1e300})
    {
        const ombrel_lowpass c = ombrel_lowpass_design(cut, 44100);
        EXPECT_EQ(c.fa1, limit.fa1) << cut;
        EXPECT_EQ(c.fa2, limit.fa2) << cut;
        EXPECT_EQ(c.fb1, limit.fb1) << cut;
    }
    EXPECT_EQ(ombrel_lowpass_design(1000, 0).fa1, limit.fa1);
}
#endif

TEST(LowpassDesign, IsTheCookbookLowpassInItsPrecision)
{
    // the object's design and the tests' model of it, against the cookbook
    // biquad in double, across the audible range at several rates; the
    // float rounding of cos(w) costs up to a few units of 2^-24 of the
    // feedback terms
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 4 * 44100.0})
        for (float cut : {50.f, 100.f, 440.f, 1000.f, 3000.f, 5000.f, 9000.f, 15000.f})
        {
            if (cut > 0.45 * rate)
                continue;
            const reference::CookbookLowpass want(cut, rate);
            const ombrel_lowpass got = ombrel_lowpass_design(cut, rate);
            const double tolerance = 1e-6;
            EXPECT_NEAR(got.fa1, want.fa1, tolerance) << cut << " Hz at " << rate;
            EXPECT_NEAR(got.fa2, want.fa2, tolerance) << cut << " Hz at " << rate;
            EXPECT_NEAR(got.fb1, want.fb1, tolerance) << cut << " Hz at " << rate;
            EXPECT_NEAR(got.fb2, want.fb2, tolerance) << cut << " Hz at " << rate;
            EXPECT_NEAR(got.fb3, want.fb3, tolerance) << cut << " Hz at " << rate;
#if PD_FLOATSIZE == 32
            // (in double, the 1e-6 above is the angle's 3.1415926 against pi)
            const reference::Lowpass model = reference::lowpass(cut, rate);
            using Words = std::array<std::uint32_t, 5>;
            EXPECT_EQ(std::bit_cast<Words>(got), std::bit_cast<Words>(model))
                << cut << " Hz at " << rate;
#endif
        }
}

TEST(LowpassDesign, UsesTheBandwidthTermOfItsPrecision)
{
    // alpha = sinh(sqrt(2)/2) sin(w): at w = pi/2, fa2 = (1 - sh) / (1 + sh)
#if PD_FLOATSIZE == 64
    const double sh = 0x1.88f8cb2e7abe2p-1;
    EXPECT_EQ(std::sinh(0.70710678118654752), sh);
#else
    const float sh = std::bit_cast<float>(0x3F447C65u);
    EXPECT_EQ(static_cast<float>(std::sinh(static_cast<double>(0.70710677f))), sh);
#endif
    const ombrel_lowpass c = ombrel_lowpass_design(11025, 44100);
    EXPECT_NEAR(c.fa2, (1 - sh) / (1 + sh), 1e-6);
    EXPECT_NEAR(c.fa1, 0, 1e-6);
}

TEST(LowpassDesign, ZeroAndNaNPassThrough)
{
    expect_bypass(ombrel_lowpass_design(0, 44100));
    expect_bypass(ombrel_lowpass_design(-0.f, 44100));
    expect_bypass(ombrel_lowpass_design(NAN, 44100));
    expect_bypass(ombrel_lowpass_design(0, 0));
    EXPECT_TRUE(ombrel_lowpass_is_bypass(NAN));
    EXPECT_FALSE(ombrel_lowpass_is_bypass(1e-30f));
}

TEST(LowpassDesign, TinyCutoffFreezesOnTheLineOfTheLastTwoOutputs)
{
    // cos(w) is 1 and 1 + alpha is 1 in single precision (in double, from a
    // far smaller cutoff): no feed-forward, y = 2 y1 - y2
#if PD_FLOATSIZE == 64
    const ombrel_lowpass c = ombrel_lowpass_design(1e-13, 44100);
#else
    const ombrel_lowpass c = ombrel_lowpass_design(0.0001f, 44100);
#endif
    EXPECT_EQ(c.fb1, 0.f);
    EXPECT_EQ(c.fb2, 0.f);
    EXPECT_EQ(c.fb3, 0.f);
    EXPECT_EQ(c.fa1, -2.f);
    EXPECT_EQ(c.fa2, 1.f);
}
