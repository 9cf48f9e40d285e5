// The output lowpass of wavefilt~: its coefficient design and the flushing
// of its state.
#pragma once

#include "ombrel.h"

#include <cfloat>
#include <cmath>
#include <limits>

// The cookbook biquad lowpass (bilinear transform, prewarped angle) with a
// fixed bandwidth term, normalised so that the leading feedback coefficient
// is 1.
struct ombrel_lowpass
{
    t_float fa1, fa2, fb1, fb2, fb3;
};

// Cutoff 0 passes the signal through; so do a negative cutoff, whose design
// would be unstable, and a NaN, which no design could use.
inline bool ombrel_lowpass_is_bypass(t_float cut)
{
    return !(cut > 0);
}

// The largest design angle (radians per step) up to which every design is
// stable: just below pi, the Nyquist frequency of the filter's rate.  Above
// it cos(w) rounds to -1 or within a few units in the last place of it in
// single precision, and the rounded coefficients put a pole on or just
// outside the unit circle at z = -1; beyond pi sin(w) turns negative and the
// filter blows up.
//
// In a build for Pd64 (t_float double) the design runs in double and the
// limit is the same rule's for double coefficients: the double just below
// the first angle (scanning up from pi - 1e-6) whose design puts a pole on
// or outside the unit circle, 3.14159263542909 (pi - 1.8e-8).
#if PD_FLOATSIZE == 64
constexpr t_float ombrel_lowpass_maxangle = 0x1.921fb51d42ddcp+1; // 3.14159263542909
#else
constexpr t_float ombrel_lowpass_maxangle = 0x1.9211ecp+1f; // 3.14117193
#endif

constexpr ombrel_lowpass ombrel_lowpass_bypass = {0, 0, 1, 0, 0};

// Coefficients for a cutoff in Hz at rate (upsample times the sample rate).
// The precision of every step is fixed, so that each build designs the same
// filter: the angle in double, then single-precision intermediates, with the
// double sin, cos and sinh of the C library.  The angle is limited to
// ombrel_lowpass_maxangle; a cutoff is never negative here.  For Pd64 the
// intermediates are t_float, double: every step in double, sqrt(2)/2 too,
// and the C library's functions unrounded.
inline ombrel_lowpass ombrel_lowpass_design(t_float cut, double rate)
{
    if (ombrel_lowpass_is_bypass(cut))
        return ombrel_lowpass_bypass;
    // Before the first DSP build the rate is 0: the angle is infinite, so a
    // cutoff lands on the limit (and is designed again at the build).
    const double angle = rate > 0 ? static_cast<double>(cut) * 2 * 3.1415926 / rate
                                  : HUGE_VAL;
    // The limit is tested before the conversion, which a double beyond the
    // float range would make undefined; the result is the one of limiting
    // the float.
    const t_float w = angle > ombrel_lowpass_maxangle ? ombrel_lowpass_maxangle
                                                      : static_cast<t_float>(angle);
    // sinh(sqrt(2)/2), the square root taken in single precision: 0x3F447C65
    // (for Pd64 in double: 0x1.88f8cb2e7abe2p-1)
#if PD_FLOATSIZE == 64
    const t_float sh = std::sinh(0.70710678118654752);
#else
    const t_float sh = static_cast<t_float>(std::sinh(static_cast<double>(0.70710677f)));
#endif
    const t_float alpha = static_cast<t_float>(sh * std::sin(static_cast<double>(w)));
    const t_float cs = static_cast<t_float>(std::cos(static_cast<double>(w)));
    const t_float a0 = 1 + alpha;
    ombrel_lowpass c;
    c.fb1 = (1 - cs) / 2 / a0;
    c.fb2 = (1 - cs) / a0;
    c.fb3 = (1 - cs) / 2 / a0;
    c.fa1 = -2 * cs / a0;
    c.fa2 = (1 - alpha) / a0;
    return c;
}

// Filter state that has sunk below the normal range is set to zero at the end
// of a block, as the host's own filters do: where the CPU does not flush
// denormals, a decaying filter would otherwise keep cycling through them at
// many times the cost of normal arithmetic.  NaN and infinities are kept.
// The normal range is the sample type's: below FLT_MIN in single precision,
// below DBL_MIN for Pd64.
inline t_sample ombrel_flush_denormal(t_sample v)
{
    return std::fabs(v) < std::numeric_limits<t_sample>::min() ? 0 : v;
}
