// What the signal objects of ombrel-audio share: multichannel signals on
// hosts that have them and per-channel state; and for the table objects
// (fetchcub~, wavecub~, wavefilt~) the binding of a named array, the
// four-point cubic and the phase accumulator of the two oscillators.  All of
// it is small enough to inline into the perform loops.  wavefilt~'s output
// lowpass is in ombrel-lowpass.h.
#pragma once

#include "ombrel.h"
#include "ombrel-lanes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// ---------------------------------------------------------------------------
// Multichannel signals.
//
// From Pd 0.54 on a signal connection may carry several channels, one block
// after the other in s_vec.  A class flagged multichannel reads each input's
// count in its dsp method and must give every outlet its count with
// signal_setmultiout, which also allocates the outlet's vectors.  The objects
// are built against older headers too, and the same binary must load in
// Pd 0.53, whose t_signal has no channel count and which has no
// signal_setmultiout: so the flag is set, the function looked up and the
// count read only when the running host is 0.54 or later.

// The leading fields of the host's t_signal from 0.54 on (as in 0.55's
// m_pd.h); only s_nchans is read through it, and only on such a host.
struct ombrel_signal_054
{
    union
    {
        int s_length; // samples per channel
        int s_n;
    };
    t_sample *s_vec; // s_nchans blocks of s_length samples
    t_float s_sr;
    int s_nchans;
};

// class_new's flag of a class that takes multichannel inputs.
constexpr int ombrel_class_multichannel = 0x10;

struct ombrel_multichannel_host
{
    void (*setmultiout)(t_signal **sig, int nchans) = nullptr; // null: one channel only
};

// One per external (each is its own shared library), filled by the setup.
inline ombrel_multichannel_host ombrel_multichannel;

// Called by each signal class's setup: asks the host for its version and,
// from 0.54 on, finds signal_setmultiout in it.  Returns the class_new flag
// to use: the multichannel flag where the host has all of it, else 0.
inline int ombrel_multichannel_setup()
{
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    ombrel_multichannel.setmultiout = nullptr;
    if (major == 0 && minor < 54)
        return 0;
#if defined(_WIN32)
    HMODULE pd = GetModuleHandleA("pd.dll");
    FARPROC f = pd ? GetProcAddress(pd, "signal_setmultiout") : nullptr;
#else
    void *f = dlsym(RTLD_DEFAULT, "signal_setmultiout");
#endif
    ombrel_multichannel.setmultiout =
        reinterpret_cast<void (*)(t_signal **, int)>(reinterpret_cast<void (*)()>(f));
    return ombrel_multichannel.setmultiout ? ombrel_class_multichannel : 0;
}

// The channel count of an input signal: 1 on a host without multichannel
// signals.  Never below 1.
inline int ombrel_signal_nchans(const t_signal *s)
{
    if (!ombrel_multichannel.setmultiout)
        return 1;
    const int n = reinterpret_cast<const ombrel_signal_054 *>(s)->s_nchans;
    return n > 1 ? n : 1;
}

// Gives an outlet its channel count; on a host without multichannel signals
// the outlet has its one channel already.
inline void ombrel_signal_setout(t_signal **sig, int nchans)
{
    if (ombrel_multichannel.setmultiout)
        ombrel_multichannel.setmultiout(sig, nchans);
}

// Per-channel state of a signal object.  Channel 1 lives in the object
// itself, so that a one-channel object allocates nothing; more channels get
// an array, made or resized by the dsp method (never by perform), in which
// the channels kept from the last build keep their state and new ones start
// at rest (State{}).  init() in the new method, release() in the free method.
template <class State>
struct ombrel_channels
{
    State first;
    State *all; // count states: &first, or an array from getbytes
    int count;

    void init()
    {
        first = State{};
        all = &first;
        count = 1;
    }
    void release()
    {
        if (all != &first)
            freebytes(all, sizeof(State) * static_cast<std::size_t>(count));
        all = &first;
        count = 1;
    }
    void resize(int n)
    {
        if (n < 1)
            n = 1;
        if (n == count)
            return;
        if (n == 1)
        {
            first = all[0];
            release();
            return;
        }
        auto *states = static_cast<State *>(getbytes(sizeof(State) * static_cast<std::size_t>(n)));
        for (int c = 0; c < n; c++)
            states[c] = c < count ? all[c] : State{};
        release();
        all = states;
        count = n;
    }
    State *begin() { return all; }
    State *end() { return all + count; }
};

#if defined(OMBREL_LANES_VECTOR)
// Lanes across channels.  The host lays a multichannel signal out channel
// after channel, so a kernel that runs W channels in W lanes loads W samples
// of each of W channels (a W x W tile, one row per channel) and transposes
// the tile into one vector per sample, lane k for channel k; and back again
// for the outputs.  Only moves: no word changes.

// The low (Half 0) or high (Half 1) halves of a and b, interleaved.
template <int Half, class V, int... K>
[[gnu::always_inline]] inline V ombrel_interleave_lanes(V a, V b, std::integer_sequence<int, K...>)
{
    constexpr int W = sizeof...(K);
    return __builtin_shufflevector(a, b, ((K % 2) ? W + Half * W / 2 + K / 2
                                                  : Half * W / 2 + K / 2)...);
}

// Transposes a W x W tile in place.  Each round interleaves row j with row
// j + W/2, which rotates the bits of an element's (row, column) index by
// one; log2(W) rounds swap the row and the column.
template <int W>
[[gnu::always_inline]] inline void ombrel_transpose_lanes(typename ombrel_lanes<W>::f (&rows)[W])
{
    using F = typename ombrel_lanes<W>::f;
    constexpr auto lanes = std::make_integer_sequence<int, W>{};
    for (int width = 1; width < W; width *= 2)
    {
        F next[W];
        for (int j = 0; j < W / 2; j++)
        {
            next[2 * j] = ombrel_interleave_lanes<0>(rows[j], rows[j + W / 2], lanes);
            next[2 * j + 1] = ombrel_interleave_lanes<1>(rows[j], rows[j + W / 2], lanes);
        }
        for (int j = 0; j < W; j++)
            rows[j] = next[j];
    }
}
#endif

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
// the float that stands in for the main signal inlet, "dsp" and "set", a
// free method where the object has one, and multichannel signals where the
// host has them.
template <class Object>
t_class *ombrel_table_class_new(const char *name, void *(*newmethod)(t_symbol *),
                                void (*dsp)(Object *, t_signal **),
                                void (*set)(Object *, t_symbol *),
                                void (*freemethod)(Object *) = nullptr)
{
    t_class *c = class_new(gensym(name), ombrel_newmethod(newmethod),
                           freemethod ? ombrel_method(freemethod) : nullptr,
                           sizeof(Object), ombrel_multichannel_setup(), A_DEFSYM, A_NULL);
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
//
// For Pd64 (t_sample double) the same expressions are double throughout:
// the differences and their products with 0.5, 1.5 and 2 in double (the
// float literals are exact and widen), the rest in double as before, and the
// final conversion changes nothing.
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

#if defined(OMBREL_LANES_VECTOR)
// The four points of W windows of four words each (window[k] points at the
// first), one window per lane: the cubic's a, b, c and d.  Where a word holds
// a float and four bytes more (64-bit builds), each window is loaded whole
// (in two 16-byte halves for four lanes) and the lanes are sorted out with
// shuffles, eight for four windows, twelve for eight; filled point by point,
// the lanes would take four loads and four inserts a window.  Where a word
// is a double (Pd64), the windows are loaded whole as tiles of doubles and
// transposed.  Each window is read as the scalar loop reads it, word by word
// in the same array.
template <int W>
[[gnu::always_inline]] inline void
ombrel_window_lanes(const t_word *const (&window)[W], typename ombrel_lanes<W>::f &a,
                    typename ombrel_lanes<W>::f &b, typename ombrel_lanes<W>::f &c,
                    typename ombrel_lanes<W>::f &d)
{
    if constexpr (std::is_same_v<t_float, float> && sizeof(t_word) == 2 * sizeof(float) &&
                  W == 4)
    {
        // Four windows in 16-byte halves (SSE2, NEON: the 32-byte vectors
        // below would be taken apart word by word): a _ b _ and c _ d _.
        using Q = ombrel_lanes<4>::f;
        Q ab[4], cd[4];
        for (int k = 0; k < 4; k++)
        {
            std::memcpy(&ab[k], window[k], sizeof ab[k]);
            std::memcpy(&cd[k], window[k] + 2, sizeof cd[k]);
        }
        // windows k and k+1: a b a' b', and c d c' d' (one shufps each)
        const Q ab01 = __builtin_shufflevector(ab[0], ab[1], 0, 2, 4, 6);
        const Q ab23 = __builtin_shufflevector(ab[2], ab[3], 0, 2, 4, 6);
        const Q cd01 = __builtin_shufflevector(cd[0], cd[1], 0, 2, 4, 6);
        const Q cd23 = __builtin_shufflevector(cd[2], cd[3], 0, 2, 4, 6);
        a = __builtin_shufflevector(ab01, ab23, 0, 2, 4, 6);
        b = __builtin_shufflevector(ab01, ab23, 1, 3, 5, 7);
        c = __builtin_shufflevector(cd01, cd23, 0, 2, 4, 6);
        d = __builtin_shufflevector(cd01, cd23, 1, 3, 5, 7);
    }
    else if constexpr (std::is_same_v<t_float, float> && sizeof(t_word) == 2 * sizeof(float) &&
                       W == 8)
    {
        using P = ombrel_lanes<8>::f; // a window: a _ b _ c _ d _, or two halves
        // windows k and k+1: a b a' b' | c d c' d'  (loaded in place: no
        // helper outside the kernel's inlined ones may pass these vectors)
        P pairs[4];
        for (int k = 0; k < 4; k++)
        {
            P first, second;
            std::memcpy(&first, window[2 * k], sizeof first);
            std::memcpy(&second, window[2 * k + 1], sizeof second);
            pairs[k] = __builtin_shufflevector(first, second, 0, 2, 8, 10, 4, 6, 12, 14);
        }
        // windows k to k+3: a0 a1 a2 a3 | c0 c1 c2 c3, and the same of b and d
        P ac[2], bd[2];
        for (int q = 0; q < 2; q++)
        {
            ac[q] = __builtin_shufflevector(pairs[2 * q], pairs[2 * q + 1], 0, 2, 8, 10, 4, 6,
                                            12, 14);
            bd[q] = __builtin_shufflevector(pairs[2 * q], pairs[2 * q + 1], 1, 3, 9, 11, 5, 7,
                                            13, 15);
        }
        a = __builtin_shufflevector(ac[0], ac[1], 0, 1, 2, 3, 8, 9, 10, 11);
        c = __builtin_shufflevector(ac[0], ac[1], 4, 5, 6, 7, 12, 13, 14, 15);
        b = __builtin_shufflevector(bd[0], bd[1], 0, 1, 2, 3, 8, 9, 10, 11);
        d = __builtin_shufflevector(bd[0], bd[1], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    else if constexpr (std::is_same_v<t_float, double> && sizeof(t_word) == sizeof(double) &&
                       (W == 2 || W == 4))
    {
        // Pd64: a word is one double, a window 32 bytes.  W windows make
        // 4 / W tiles of W x W doubles, each transposed into W points.
        using F = typename ombrel_lanes<W>::f;
        F points[4];
        for (int q = 0; q < 4; q += W)
        {
            F tile[W];
            for (int k = 0; k < W; k++)
                std::memcpy(&tile[k], window[k] + q, sizeof tile[k]);
            ombrel_transpose_lanes<W>(tile);
            for (int j = 0; j < W; j++)
                points[q + j] = tile[j];
        }
        a = points[0];
        b = points[1];
        c = points[2];
        d = points[3];
    }
    else
        for (int k = 0; k < W; k++)
        {
            a[k] = window[k][0].w_float;
            b[k] = window[k][1].w_float;
            c[k] = window[k][2].w_float;
            d[k] = window[k][3].w_float;
        }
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
// The accumulator is a double in every build, so for Pd64 it is the same:
// the same 2^19-point limit, the same 2^-32-point grid.  What changes is what
// enters and leaves it: the increment (frequency times points per sample)
// is a double product instead of a float one, the stored period and its
// reciprocal are doubles (exact powers of two either way), and the fraction
// handed to the cubic keeps all 32 of its bits instead of being rounded to
// a float's 24.
constexpr double PHASE_BIAS = 1572864.0;      // 3 * 2^19, bits 0x4138000000000000
constexpr std::int32_t normhipart = 0x41380000; // high word of PHASE_BIAS

// The high 32-bit word of a double (sign, exponent and the top 20 bits of the
// mantissa), read and replaced through the double's 64-bit pattern: the same
// code holds whatever the order of the two words in memory.
struct tabfudge
{
    static constexpr std::uint64_t low_word = 0xffffffffu;

    static std::int32_t high_word(double d)
    {
        return static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
    }
    static double with_high_word(double d, std::int32_t high)
    {
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(d) & low_word) |
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(high))
                                         << 32);
    }
};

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
        const double phase = dphase;
        dphase += increment;
        return split(phase, frac);
    }

    // The high word and the fraction of a biased sum, as step() gives them.
    static std::int32_t split(double phase, t_sample &frac)
    {
        frac = static_cast<t_sample>(tabfudge::with_high_word(phase, normhipart) - PHASE_BIAS);
        return tabfudge::high_word(phase);
    }

    // At the scale PHASE_BIAS * 2^k one unit in the last place is 2^(k-32),
    // so the low word of the biased sum holds the phase modulo 2^k points:
    // replacing the high word and subtracting the bias leaves that remainder.
    double finish(t_float fnpoints, t_float finvnpoints) const
    {
        const double period_bias = PHASE_BIAS * fnpoints;
        const std::int32_t normalising_word = tabfudge::high_word(period_bias);
        return (tabfudge::with_high_word(dphase + (period_bias - PHASE_BIAS), normalising_word) -
                period_bias) * finvnpoints;
    }

    // The kernels that read several samples at a time take the sum itself.
    double &sum() { return dphase; }

private:
    double dphase;
};

#if defined(OMBREL_LANES_VECTOR)
// The fractions of W biased sums, as step() gives them.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::f
ombrel_phase_fraction_lanes(typename ombrel_lanes<W>::d phase)
{
    using L = ombrel_lanes<W>;
    const auto bits = std::bit_cast<typename L::u>(phase);
    const typename L::u fraction_bits =
        (bits & tabfudge::low_word) | static_cast<std::uint64_t>(normhipart) << 32;
    return L::template convert<typename L::f>(std::bit_cast<typename L::d>(fraction_bits) -
                                              PHASE_BIAS);
}

// ombrel_phase_split_lanes for 8 float lanes whose phases come as two
// halves of 4 doubles (two AVX2 registers, built from scalars): GCC 12
// takes a vector of 8 doubles apart with more moves than it saves.  The
// high words are the odd 32-bit words of the two halves (x86 is
// little-endian): one shuffle picks them, one more puts the 64-bit pairs in
// order, where shifting each double and narrowing took seven instructions.
#if PD_FLOATSIZE == 32
[[gnu::always_inline]] inline ombrel_lanes<8>::i
ombrel_phase_split_halves(ombrel_lanes<4>::d low, ombrel_lanes<4>::d high,
                          ombrel_lanes<8>::f &frac)
{
    static_assert(std::endian::native == std::endian::little);
    using Words = ombrel_lanes<8>::f; // a half's 32-bit words
    frac = __builtin_shufflevector(ombrel_phase_fraction_lanes<4>(low),
                                   ombrel_phase_fraction_lanes<4>(high), 0, 1, 2, 3, 4, 5, 6, 7);
    // per 16 bytes: two high words of the low half, two of the high half
    const auto pairs = std::bit_cast<ombrel_lanes<4>::d>(__builtin_shufflevector(
        std::bit_cast<Words>(low), std::bit_cast<Words>(high), 1, 3, 9, 11, 5, 7, 13, 15));
    return std::bit_cast<ombrel_lanes<8>::i>(__builtin_shufflevector(pairs, pairs, 0, 2, 1, 3));
}
#endif

// step() in W lanes, for phases already summed one after the other: the
// raw high words and the fractions.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
ombrel_phase_split_lanes(typename ombrel_lanes<W>::d phase, typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
    frac = ombrel_phase_fraction_lanes<W>(phase);
    return L::template convert<typename L::i>(std::bit_cast<typename L::u>(phase) >> 32);
}

// ombrel_phase_split_lanes for W sums the loop worked out one after the
// other in scalars; eight lanes of floats take them as two registers of
// doubles (ombrel_phase_split_halves), four lanes as two 16-byte pairs.
// (Built from the four scalars at once, the vector went through the stack
// in GCC's SSE2 loop of wavecub~ at two sets a turn: each half written in
// two 8-byte pieces and loaded whole, a store-to-load forward that fails.)
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
ombrel_phase_split_sums(const double (&phase)[W], typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
#if PD_FLOATSIZE == 32
    if constexpr (W == 8)
    {
        const ombrel_lanes<4>::d low{phase[0], phase[1], phase[2], phase[3]};
        const ombrel_lanes<4>::d high{phase[4], phase[5], phase[6], phase[7]};
        return ombrel_phase_split_halves(low, high, frac);
    }
#endif
    if constexpr (W == 4)
    {
        const ombrel_lanes<2>::d low{phase[0], phase[1]};
        const ombrel_lanes<2>::d high{phase[2], phase[3]};
        return ombrel_phase_split_lanes<W>(__builtin_shufflevector(low, high, 0, 1, 2, 3), frac);
    }
    return ombrel_phase_split_lanes<W>(L::template from<typename L::d>(phase), frac);
}

// The phases of the W samples whose frequencies are at in, summed from
// dphase one after the other as step() sums them (the increment is the
// float product of the frequency and conv, widened), and split: the raw
// high words and the fractions.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
ombrel_phase_sum_lanes(double &dphase, const t_sample *in, t_float conv,
                       typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
    const typename L::f increment = L::load(in) * conv;
    double phase[W];
    for (int k = 0; k < W; k++)
    {
        phase[k] = dphase;
        dphase += static_cast<double>(increment[k]);
    }
    return ombrel_phase_split_sums<W>(phase, frac);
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
