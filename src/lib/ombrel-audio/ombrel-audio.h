// What the table objects of ombrel-audio (fetchcub~, wavecub~, wavefilt~)
// share: the binding of a named array, the four-point cubic and the phase
// accumulator of the two oscillators.  All of it is small enough to inline
// into the perform loops.
#pragma once

#include "ombrel.h"
#include "ombrel-lanes.h"

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Binding a named array.
//
// Each table object keeps x_arrayname (the name as last given, kept even when
// no array has it, so the next DSP build looks again) and x_vec (first element
// word, null while unbound).  apply_size(count) receives the array's word
// count, stores the object's own point fields and says whether the array is
// usable; the array is marked for the DSP chain in either case, so that
// resizing a refused array rebuilds the chain and binds it again.
template <class Object, class SizeRule>
void ombrel_table_bind(Object *x, t_symbol *s, const char *classname,
                       SizeRule &&apply_size)
{
    x->x_arrayname = s;
    x->x_vec = nullptr;
    t_garray *array = reinterpret_cast<t_garray *>(pd_findbyclass(s, garray_class));
    if (!array)
    {
        // An object made without a name is simply unbound, in silence.
        if (*s->s_name)
            pd_error(x, "%s: %s: no such array", classname, s->s_name);
        return;
    }
    int count = 0;
    t_word *vec = nullptr;
    if (!garray_getfloatwords(array, &count, &vec))
    {
        pd_error(x, "%s: bad template for %s", s->s_name, classname);
        return;
    }
    if (apply_size(count))
        x->x_vec = vec;
    garray_usedindsp(array);
}

// Registers a table object's class: one optional symbol (the array's name),
// the float that stands in for the main signal inlet, "dsp" and "set", and a
// free method where the object has one.
template <class Object>
t_class *ombrel_table_class_new(const char *name, void *(*newmethod)(t_symbol *),
                                void (*dsp)(Object *, t_signal **),
                                void (*set)(Object *, t_symbol *),
                                void (*freemethod)(Object *) = nullptr)
{
    t_class *c = class_new(gensym(name), ombrel_newmethod(newmethod),
                           freemethod ? ombrel_method(freemethod) : nullptr,
                           sizeof(Object), 0, A_DEFSYM, A_NULL);
    class_domainsignalin(c, static_cast<int>(offsetof(Object, x_f)));
    // A_CANT: the host calls dsp with its signals; a "dsp" typed into a patch
    // is refused instead of being handed a bogus signal list.
    class_addmethod(c, ombrel_method(dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(c, ombrel_method(set), gensym("set"), A_SYMBOL, A_NULL);
    return c;
}

// Writes n zeros: what every table object outputs while unbound.
inline void ombrel_zero_block(t_sample *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = 0;
}

// ---------------------------------------------------------------------------
// Four-point cubic (Catmull-Rom) between b and c, frac in [0, 1].
//
// The precision of each step is fixed so that every build and every object
// agrees sample for sample: the differences and their products with 0.5 and
// 1.5 in single precision, 2.5*b and the sums of a2 in double, Horner in
// double, one rounding at the end.  Keep the expressions in this form; the
// float literals are what keep those products single.
inline t_sample ombrel_cubic(t_sample a, t_sample b, t_sample c, t_sample d,
                             t_sample frac)
{
    const double a1 = 0.5f * (c - a);
    const double a2 = a - 2.5 * b + 2.f * c - 0.5f * d;
    const double a3 = 0.5f * (d - a) + 1.5f * (b - c);
    return static_cast<t_sample>(((a3 * frac + a2) * frac + a1) * frac + b);
}

#if defined(OMBREL_LANES_VECTOR)
// The same cubic in W lanes, step for step.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::f
ombrel_cubic_lanes(typename ombrel_lanes<W>::f a, typename ombrel_lanes<W>::f b,
                   typename ombrel_lanes<W>::f c, typename ombrel_lanes<W>::f d,
                   typename ombrel_lanes<W>::f frac)
{
    using L = ombrel_lanes<W>;
    using D = typename L::d;
    const D a1 = L::template convert<D>(0.5f * (c - a));
    const D a2 = L::template convert<D>(a) - 2.5 * L::template convert<D>(b) +
                 L::template convert<D>(2.f * c) - L::template convert<D>(0.5f * d);
    const D a3 = L::template convert<D>(0.5f * (d - a) + 1.5f * (b - c));
    const D f = L::template convert<D>(frac);
    return L::template convert<typename L::f>(((a3 * f + a2) * f + a1) * f +
                                              L::template convert<D>(b));
}
#endif

// ---------------------------------------------------------------------------
// Phase accumulator of the oscillators.
//
// Inside a block the phase is a double holding the phase in table points plus
// PHASE_BIAS = 3 * 2^19.  For a phase v in [-2^19, 2^19) points the sum lies in
// [2^20, 2^21), where one unit in the last place is 2^-32: the low 20 bits of
// the high word hold 2^19 + floor(v) and the low word holds the fraction
// times 2^32.  So the integer part and the fraction come out of the bits with
// no float-to-int conversion per sample.  Exact while the phase stays within
// +-2^19 points during a block and periods have at most 2^19 points.
//
// The words are taken from the double's 64-bit pattern by shifts and masks,
// so the same code holds whatever the order of the words in memory.
constexpr double PHASE_BIAS = 1572864.0;      // 3 * 2^19, bits 0x4138000000000000
constexpr std::int32_t normhipart = 0x41380000; // high word of PHASE_BIAS
constexpr std::uint64_t ombrel_low_word = 0xffffffffu;
constexpr std::uint64_t ombrel_normhibits = static_cast<std::uint64_t>(normhipart) << 32;

// One block's run of the accumulator.  Construct at the start of the block
// from the stored phase (in periods), call step() once per table read, and
// finish() at the end to get the phase back, reduced to [0, 1) periods.
class ombrel_phase_accumulator
{
public:
    ombrel_phase_accumulator(double phase, t_float fnpoints)
        : dphase(static_cast<double>(fnpoints) * phase + PHASE_BIAS)
    {
    }

    // Reads at the phase before this step's increment: returns the raw high
    // word (2^19 + integer part in its low bits, to be masked by the caller)
    // and sets frac, then advances by increment points.
    std::int32_t step(double increment, t_sample &frac)
    {
        const auto bits = std::bit_cast<std::uint64_t>(dphase);
        dphase += increment;
        frac = static_cast<t_sample>(
            std::bit_cast<double>((bits & ombrel_low_word) | ombrel_normhibits) - PHASE_BIAS);
        return static_cast<std::int32_t>(bits >> 32);
    }

    // At the scale PHASE_BIAS * 2^k one unit in the last place is 2^(k-32),
    // so the low word of the biased sum holds the phase modulo 2^k points:
    // replacing the high word and subtracting the bias leaves that remainder.
    double finish(t_float fnpoints, t_float finvnpoints) const
    {
        const double period_bias = PHASE_BIAS * fnpoints;
        const std::uint64_t normalising_word =
            std::bit_cast<std::uint64_t>(period_bias) & ~ombrel_low_word;
        const auto bits = std::bit_cast<std::uint64_t>(dphase + (period_bias - PHASE_BIAS));
        return (std::bit_cast<double>((bits & ombrel_low_word) | normalising_word) -
                period_bias) * finvnpoints;
    }

    // The kernels that read several samples at a time take the sum itself.
    double &sum() { return dphase; }

private:
    double dphase;
};

#if defined(OMBREL_LANES_VECTOR)
// step() in W lanes, for phases already summed one after the other: the
// raw high words and the fractions.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
ombrel_phase_split_lanes(typename ombrel_lanes<W>::d phase, typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
    const auto bits = std::bit_cast<typename L::u>(phase);
    const typename L::u fraction_bits = (bits & ombrel_low_word) | ombrel_normhibits;
    frac = L::template convert<typename L::f>(std::bit_cast<typename L::d>(fraction_bits) -
                                              PHASE_BIAS);
    return L::template convert<typename L::i>(bits >> 32);
}
#endif

// What both oscillators start with: unbound, a period of 512 points until
// an array is bound, the signal outlet, and the phase inlet on the right,
// whose floats arrive as "ft1".
template <class Object>
void ombrel_oscillator_init(Object *x, t_symbol *s)
{
    x->x_arrayname = s;
    x->x_vec = nullptr;
    x->x_fnpoints = 512;
    x->x_finvnpoints = 1.f / 512;
    outlet_new(&x->x_obj, gensym("signal"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("ft1"));
    x->x_f = 0;
}

// Index mask of a period of fnpoints (a power of two) points.  The 1 is taken
// off after the conversion: from 2^25 points on, fnpoints - 1 is not a float,
// rounds back up to fnpoints, and a mask of that single bit could let an
// index past the table.
inline int ombrel_phase_mask(t_float fnpoints)
{
    return ombrel_float_to_int(fnpoints) - 1;
}

// ---------------------------------------------------------------------------
// Output lowpass of wavefilt~: the cookbook biquad lowpass (bilinear transform,
// prewarped angle) with a fixed bandwidth term, normalised so that the leading
// feedback coefficient is 1.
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
constexpr t_float ombrel_lowpass_maxangle = 0x1.9211ecp+1f; // 3.14117193

constexpr ombrel_lowpass ombrel_lowpass_bypass = {0, 0, 1, 0, 0};

// Coefficients for a cutoff in Hz at rate (upsample times the sample rate).
// The precision of every step is fixed, so that each build designs the same
// filter: the angle in double, then single-precision intermediates, with the
// double sin, cos and sinh of the C library.  The angle is limited to
// ombrel_lowpass_maxangle; a cutoff is never negative here.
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
    const t_float sh = static_cast<t_float>(std::sinh(static_cast<double>(0.70710677f)));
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
inline t_sample ombrel_flush_denormal(t_sample v)
{
    return std::fabs(v) < FLT_MIN ? 0 : v;
}
