// The float text of bank files, directly: the fast way (shortest digits, and
// the slow way only where the host's double rounding may differ) gives the
// very text that the slow way (printf and atof, precision after precision)
// gives.  Checked once over every positive float; here over a spread of bit
// patterns of both signs and the floats where the shortest digits alone
// would be wrong.

#include "memgrid/floattext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace memgrid_text;

namespace {

float from_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string fast(float f)
{
    char buf[float_text_max];
    const std::size_t n = float_text(buf, f);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

std::string slow(float f)
{
    char buf[float_text_max];
    float_text_slow(buf, f);
    return buf;
}

std::string shortest_alone(float f)
{
    char buf[float_text_max];
    float_layout(buf, float_digits(f));
    return buf;
}

} // namespace

TEST(MemgridFloatText, SpecialValues)
{
    EXPECT_EQ(fast(0.0f), "0");
    EXPECT_EQ(fast(-0.0f), "-0");
    EXPECT_EQ(fast(from_bits(0x7f800000u)), "1e+39");
    EXPECT_EQ(fast(from_bits(0xff800000u)), "-1e+39");
    EXPECT_EQ(fast(from_bits(0x7fc00000u)), "nan");
    EXPECT_EQ(fast(from_bits(0xffc00001u)), "nan");
}

TEST(MemgridFloatText, LaidOutAsPrintfG)
{
    for (const auto &[f, text] : std::initializer_list<std::pair<float, const char *>>{
             {0.5f, "0.5"},           {100000.0f, "100000"},       {1e6f, "1e+06"},
             {123456.7f, "123456.7"}, {1234567.0f, "1234567"},     {12345678.0f, "12345678"},
             {0.0001f, "0.0001"},     {0.00001f, "1e-05"},         {-2.5e-7f, "-2.5e-07"},
             {3.4028235e38f, "3.4028235e+38"}, {1.17549435e-38f, "1.1754944e-38"},
             {0.1f, "0.1"},           {16777217.0f, "16777216"},  {1e10f, "1e+10"}})
        EXPECT_EQ(fast(f), text) << text;
}

TEST(MemgridFloatText, SameAsTheSlowWay)
{
    // a spread over every exponent, subnormals and both signs included
    for (std::uint64_t bits = 1; bits < 0x100000000ull; bits += 16381)
    {
        const float f = from_bits(static_cast<std::uint32_t>(bits));
        if (std::isfinite(f))
        {
            ASSERT_EQ(fast(f), slow(f)) << std::hex << bits;
        }
    }
    // every power of two and its neighbours
    for (int e = -149; e <= 127; e++)
        for (const float f : {std::ldexp(1.0f, e), std::nextafter(std::ldexp(1.0f, e), 0.0f),
                              std::nextafter(std::ldexp(1.0f, e), INFINITY)})
            if (std::isfinite(f))
            {
                ASSERT_EQ(fast(f), slow(f)) << e;
            }
}

TEST(MemgridFloatText, WhereDoubleRoundingDiffers)
{
    // The only two positive floats where the shortest digits alone read back
    // through a double as the other float: the slow way must catch them.
    for (const std::uint32_t bits : {0x15ae43fdu, 0x15ae43feu})
    {
        const float f = from_bits(bits);
        EXPECT_NE(shortest_alone(f), slow(f)) << std::hex << bits;
        EXPECT_EQ(fast(f), slow(f)) << std::hex << bits;
        EXPECT_EQ(static_cast<float>(std::atof(fast(f).c_str())), f) << std::hex << bits;
    }
}

// The cells of a build for Pd64 are doubles, which the host reads in one
// rounding: the shortest "%.<p>g" (p >= 6) that reads back as the same
// double, the same text as the slow way's.
TEST(MemgridFloatText, DoublesReadBackAsTheSameDouble)
{
    const auto text = [](double d) {
        char buf[float_text_max];
        const std::size_t n = float_text(buf, d);
        EXPECT_EQ(n, std::strlen(buf));
        return std::string(buf);
    };
    EXPECT_EQ(text(0.0), "0");
    EXPECT_EQ(text(-0.0), "-0");
    EXPECT_EQ(text(HUGE_VAL), "1e+309");
    EXPECT_EQ(text(-HUGE_VAL), "-1e+309");
    EXPECT_EQ(text(NAN), "nan");
    for (const auto &[d, want] : std::initializer_list<std::pair<double, const char *>>{
             {0.1, "0.1"},                  {1.0 / 3, "0.3333333333333333"},
             {100000.0, "100000"},          {1e6, "1e+06"},
             {16777217.0, "16777217"},      {9007199254740993.0, "9007199254740992"},
             {1e100, "1e+100"},             {-2.5e-300, "-2.5e-300"},
             {1.7976931348623157e308, "1.7976931348623157e+308"},
             {2.2250738585072014e-308, "2.2250738585072014e-308"},
             {4.9406564584124654e-324, "4.94066e-324"}, {0.0001, "0.0001"}})
        EXPECT_EQ(text(d), want) << want;
    // a spread over every exponent, subnormals and both signs included
    for (std::uint64_t k = 1; k < 200000; k++)
    {
        const std::uint64_t bits = k * 0x00014f8b588e368full;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        char slow[float_text_max];
        float_text_slow(slow, d);
        const std::string fast = text(d);
        ASSERT_EQ(fast, slow) << std::hex << bits;
        ASSERT_EQ(std::atof(fast.c_str()), d) << fast;
    }
}
