// The text of a float in a bank file: the shortest "%.<p>g" with p >= 6 that
// the host's reader (atof, then a cast to float) turns back into the same
// float.  Infinities are written as numbers that overflow to them; a NaN, which
// has no such text, as "nan".
//
// The digits come from std::to_chars: the shortest that read back as the same
// float when a decimal is rounded to float in one step.  The host rounds twice
// (to double, then to float), which differs from one rounding only for a
// decimal within half a double's unit of a midpoint between two floats.  So
// the slow way (printf and atof, precision after precision) is taken only by
// a float whose neighbouring midpoints lie that close to a decimal of up to
// nine digits, by a power of two (its gap below is half the gap above, so the
// nearest decimal of a length may lie outside while a farther one lies
// inside) and by a subnormal (six digits may differ from the fewer that tell
// it).
//
// In a build for Pd64 (t_float double) the cells are doubles, and the
// host's reader turns a text into a double in one rounding (atof).  So the
// shortest digits of std::to_chars are exactly the shortest text that reads
// back as the same double, laid out as "%.<p>g" with p >= 6 as for floats;
// only a subnormal takes the slow way (six digits may again differ from the
// fewer that tell it).  Infinities are written as numbers that overflow a
// double, "1e+309".  A file written by the single-precision object reads
// there as the nearest doubles of its texts.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace memgrid_text {

constexpr std::size_t float_text_max = 32; // room for any float's or double's text

// The slow way, as the text was always found.
template <class Float>
inline std::size_t float_text_slow(char *buf, Float f)
{
    for (int precision = 6; precision <= 17; precision++)
    {
        std::snprintf(buf, float_text_max, "%.*g", precision, static_cast<double>(f));
        if (static_cast<Float>(std::atof(buf)) == f)
            break;
    }
    return std::strlen(buf);
}

struct t_digits
{
    char d_digits[18]; // significant digits, no trailing zeros (17 at most)
    int d_count;
    int d_exponent;    // of the first digit
    bool d_negative;
};

// The shortest digits of a finite float or double.
template <class Float>
inline t_digits float_digits(Float f)
{
    char sci[float_text_max];
    // d.ddde[+-]xx; the buffer holds any float
    char *end = std::to_chars(sci, sci + sizeof sci - 1, f, std::chars_format::scientific).ptr;
    *end = 0;
    t_digits d{};
    const char *p = sci;
    d.d_negative = *p == '-';
    p += d.d_negative;
    for (; *p != 'e'; p++)
        if (*p != '.')
            d.d_digits[d.d_count++] = *p;
    d.d_exponent = std::atoi(p + 1);
    return d;
}

// The digits laid out as "%.<p>g" lays them out, p = max(6, their count):
// fixed notation for exponents from -4 to p - 1, else d.ddde+xx.
inline std::size_t float_layout(char *buf, const t_digits &d)
{
    const int k = d.d_count, exponent = d.d_exponent;
    const int precision = k > 6 ? k : 6;
    char *o = buf;
    if (d.d_negative)
        *o++ = '-';
    if (exponent < -4 || exponent >= precision)
    {
        *o++ = d.d_digits[0];
        if (k > 1)
        {
            *o++ = '.';
            std::memcpy(o, d.d_digits + 1, static_cast<std::size_t>(k - 1));
            o += k - 1;
        }
        const int e = exponent < 0 ? -exponent : exponent;
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        if (e >= 100) // doubles only
            *o++ = static_cast<char>('0' + e / 100);
        *o++ = static_cast<char>('0' + e / 10 % 10);
        *o++ = static_cast<char>('0' + e % 10);
    }
    else if (exponent < 0)
    {
        *o++ = '0';
        *o++ = '.';
        for (int i = -1; i > exponent; i--)
            *o++ = '0';
        std::memcpy(o, d.d_digits, static_cast<std::size_t>(k));
        o += k;
    }
    else
    {
        for (int i = 0; i <= exponent; i++)
            *o++ = i < k ? d.d_digits[i] : '0';
        if (k > exponent + 1)
        {
            *o++ = '.';
            std::memcpy(o, d.d_digits + exponent + 1, static_cast<std::size_t>(k - exponent - 1));
            o += k - exponent - 1;
        }
    }
    *o = 0;
    return static_cast<std::size_t>(o - buf);
}

// 10^(8 - e) for the decimal exponents e of floats, -45 to 38, each the
// double nearest to it (as the compiler reads the literal).
constexpr double scale_of_exponent[84] = {
    1e53, 1e52, 1e51, 1e50, 1e49, 1e48, 1e47, 1e46, 1e45, 1e44, 1e43, 1e42, 1e41, 1e40,
    1e39, 1e38, 1e37, 1e36, 1e35, 1e34, 1e33, 1e32, 1e31, 1e30, 1e29, 1e28, 1e27, 1e26,
    1e25, 1e24, 1e23, 1e22, 1e21, 1e20, 1e19, 1e18, 1e17, 1e16, 1e15, 1e14, 1e13, 1e12,
    1e11, 1e10, 1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0, 1e-1, 1e-2, 1e-3, 1e-4,
    1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17,
    1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27, 1e-28, 1e-29,
    1e-30};

// True when `m` lies within a few units of 2^-52 of m from a decimal of at
// most nine significant digits, other than m itself: `scale` brings m's
// decade (or the one above) to [1e8, 1e10), where such decimals are whole
// numbers.  The rounding errors of this test (of the scale and of one
// product, each within 2^-53) stay more than ten times inside its margin,
// and it errs only towards the slow way.  With `exact` (a scale of 10^0 to
// 10^11, or ten times that, whose product with m's 25 bits fits a double's
// 53), a whole s is m itself written in decimal, which both roundings read
// alike.
inline bool near_short_decimal(double m, double scale, bool exact)
{
    double s = m * scale;
    if (s < 1e8)
        s *= 10;
    const double off = std::fabs(s - std::nearbyint(s));
    return off < 1e-4 && !(exact && off == 0);
}

// Whether the host's double rounding may turn a short decimal near this
// normal, nonzero float into another float, or into this one when one
// rounding would not.
inline bool double_rounding_may_differ(float f, int exponent)
{
    const double a = std::fabs(static_cast<double>(f));
    const double below = static_cast<double>(std::nextafter(std::fabs(f), 0.0f));
    const double half_gap = (a - below) / 2;
    const double scale = scale_of_exponent[exponent + 45];
    const bool exact = exponent >= -3 && exponent <= 8;
    return near_short_decimal(a - half_gap, scale, exact) ||
           near_short_decimal(a + half_gap, scale, exact);
}

// The texts of a NaN, an infinity (`infinity`, a number that overflows the
// type, and its negative) and a zero, written to buf; 0 for any other value.
template <class Float>
inline std::size_t fixed_text(char *buf, Float f, const char *infinity, const char *minus_infinity)
{
    const char *fixed = nullptr;
    if (std::isnan(f))
        fixed = "nan";
    else if (std::isinf(f))
        fixed = f > 0 ? infinity : minus_infinity;
    else if (f == 0)
        fixed = std::signbit(f) ? "-0" : "0";
    if (!fixed)
        return 0;
    const std::size_t n = std::strlen(fixed);
    std::memcpy(buf, fixed, n + 1);
    return n;
}

// Writes the text and its terminator to buf (float_text_max bytes); returns
// the length.
inline std::size_t float_text(char *buf, float f)
{
    if (const std::size_t n = fixed_text(buf, f, "1e+39", "-1e+39"))
        return n;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if ((bits & 0x7fffffu) == 0 || (bits & 0x7f800000u) == 0)
        return float_text_slow(buf, f);
    const t_digits d = float_digits(f);
    if (double_rounding_may_differ(f, d.d_exponent))
        return float_text_slow(buf, f);
    return float_layout(buf, d);
}

// The same for a double (a build for Pd64).
inline std::size_t float_text(char *buf, double f)
{
    if (const std::size_t n = fixed_text(buf, f, "1e+309", "-1e+309"))
        return n;
    if (std::fpclassify(f) == FP_SUBNORMAL)
        return float_text_slow(buf, f);
    return float_layout(buf, float_digits(f));
}

} // namespace memgrid_text
