// wavefilt~: plays any named array as one period of a waveform, with the
// four-point cubic, `upsample` oscillator steps per output sample and a
// second-order lowpass at the oversampled rate; the outlet keeps the lowpass
// output of the last step of each sample.
//
// The period is the largest power of two of the array's points, and each of
// the four window points is wrapped into it on its own, so the array needs
// no guard points and words past the period are never read.  Periods are
// capped at 2^19 points, the most the phase accumulator resolves exactly:
// a larger array plays its first 2^19 points.
//
// A multichannel frequency gives as many oscillators on the one table, each
// with its own phase and lowpass state; the cutoff and the oversampling are
// the box's.  Channel 1 is the one-channel object.
//
// For Pd64 (t_float and t_sample double) every step that is single
// precision here is double: the increment in[i] * conv / upsample, the
// cubic, the coefficients and the lowpass step, its sums still left to
// right; the fraction of the phase keeps its 32 bits.  The period cap stays
// 2^19 points, since it belongs to the accumulator, which is a double in
// both builds; no guard points are needed in either.  The lowpass's angle
// limit is double's own (ombrel-lowpass.h), and state below DBL_MIN is
// flushed.

#include "ombrel-audio.h"
#include "ombrel-lowpass.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

// Longest period the phase accumulator addresses exactly.
constexpr int wavefilt_maxpoints = 1 << 19;
// Most oscillator steps per output sample: far past any audible gain, and it
// keeps a block's cost bounded whatever factor a message asks for.
constexpr int wavefilt_maxupsample = 32;

// What each channel plays on: its phase, in periods, in [0, 1) after every
// block that played, and its lowpass state, direct form I.
struct wavefilt_channel
{
    double phase;
    t_sample prev_in;
    t_sample last_in;
    t_sample prev_out;
    t_sample last_out; // also the value written to the outlet
};

typedef struct _wavefilt_tilde
{
    t_object x_obj;
    t_float x_fnpoints;    // points per period, a power of two
    t_float x_finvnpoints; // 1 / x_fnpoints
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // frequency while no signal is connected
    ombrel_channels<wavefilt_channel> x_chan;
    t_float x_conv;        // 1 / sample rate
    t_float x_fa1;         // lowpass coefficients, leading feedback 1
    t_float x_fa2;
    t_float x_fb1;
    t_float x_fb2;
    t_float x_fb3;
    t_float cutoff;        // Hz as last given; 0 passes through
    t_int upsample;        // oscillator steps per output sample, at least 1
    t_float x_sr;          // sample rate of the last DSP build; 0 before
} t_wavefilt_tilde;

OMBREL_EXPORT void wavefilt_tilde_cutoff(t_wavefilt_tilde *x, t_floatarg cut)
{
    x->cutoff = cut;
    const ombrel_lowpass c = ombrel_lowpass_design(
        cut, static_cast<double>(x->upsample) * x->x_sr);
    x->x_fa1 = c.fa1;
    x->x_fa2 = c.fa2;
    x->x_fb1 = c.fb1;
    x->x_fb2 = c.fb2;
    x->x_fb3 = c.fb3;
    // A new cutoff goes on from the state without a jump; the pass-through
    // starts clean.
    if (ombrel_lowpass_is_bypass(cut))
        for (wavefilt_channel &c : x->x_chan)
            c.prev_in = c.last_in = c.prev_out = c.last_out = 0;
}

OMBREL_EXPORT void wavefilt_tilde_upsample(t_wavefilt_tilde *x, t_floatarg up)
{
    // NaN and everything below 1 give 1; 2.9 gives 2; above 32, 32
    x->upsample = ombrel_float_to_index(up, 1, wavefilt_maxupsample);
    wavefilt_tilde_cutoff(x, x->cutoff);
}

OMBREL_EXPORT void wavefilt_tilde_set(t_wavefilt_tilde *x, t_symbol *s)
{
    ombrel_table_bind(x, s, "wavefilt~", [x](int pointsinarray) {
        // the host keeps arrays at one point or more; never read an empty one
        if (pointsinarray < 1)
            return false;
        int npoints = 1 << ilog2(pointsinarray);
        if (npoints > wavefilt_maxpoints)
            npoints = wavefilt_maxpoints;
        x->x_fnpoints = static_cast<t_float>(npoints);
        x->x_finvnpoints = static_cast<t_float>(1.0 / npoints);
        return true;
    });
}

namespace {

t_class *wavefilt_tilde_class;

void *wavefilt_tilde_new(t_symbol *s)
{
    auto *x = reinterpret_cast<t_wavefilt_tilde *>(pd_new(wavefilt_tilde_class));
    ombrel_oscillator_init(x, s);
    x->x_chan.init();
    x->cutoff = 0;
    x->upsample = 1;
    x->x_sr = 0;
    wavefilt_tilde_cutoff(x, 0);
    return x;
}

void wavefilt_tilde_free(t_wavefilt_tilde *x)
{
    x->x_chan.release();
}

void wavefilt_tilde_ft1(t_wavefilt_tilde *x, t_floatarg f)
{
    // any value, every channel: the end of the next block reduces it to one
    // period
    for (wavefilt_channel &c : x->x_chan)
        c.phase = f;
}

// What a block needs of the instance, read at its start.
struct wavefilt_block
{
    const t_word *tab;
    // Unsigned, so that adding 1 to 3 to a high word that is all ones (the
    // phase of a NaN with a full payload) wraps instead of overflowing.
    std::uint32_t mask;
    t_float conv; // points per sample at 1 Hz
    int upsample;
    t_float fupsample;
    t_float fa1, fa2, fb1, fb2, fb3;
};

// The lowpass delay values, direct form I.
struct wavefilt_state
{
    t_sample prev_in, last_in, prev_out, last_out;
};

// One sub-step's filter input: the cubic on the window around a biased
// phase, each index wrapped into the period on its own.
inline t_sample wavefilt_read(const wavefilt_block &b, std::uint32_t hi, t_sample frac)
{
    const t_word *tab = b.tab;
    return ombrel_cubic(tab[hi & b.mask].w_float, tab[(hi + 1) & b.mask].w_float,
                        tab[(hi + 2) & b.mask].w_float, tab[(hi + 3) & b.mask].w_float, frac);
}

// The lowpass step; the terms are summed left to right.
inline t_sample wavefilt_filter(const wavefilt_block &b, wavefilt_state &s, t_sample temp)
{
    const t_sample filter_out = b.fb1 * temp + b.fb2 * s.last_in + b.fb3 * s.prev_in -
                                b.fa1 * s.last_out - b.fa2 * s.prev_out;
    s.prev_in = s.last_in;
    s.last_in = temp;
    s.prev_out = s.last_out;
    s.last_out = filter_out;
    return filter_out;
}

// One output sample of the plain loop: upsample sub-steps on the one
// input, the outlet keeps the last.
[[gnu::always_inline]] inline t_sample wavefilt_sample(const wavefilt_block &b,
                                                       ombrel_phase_accumulator &acc,
                                                       wavefilt_state &s, t_sample in)
{
    const t_float increment = in * b.conv / b.fupsample;
    for (int k = 0; k < b.upsample; k++)
    {
        t_sample frac;
        const auto hi = static_cast<std::uint32_t>(acc.step(increment, frac));
        wavefilt_filter(b, s, wavefilt_read(b, hi, frac));
    }
    return s.last_out;
}

// The plain loop.  The phase and the delay values live in local copies,
// which the output stores cannot alias, so that they stay in registers.
void wavefilt_kernel_scalar(const wavefilt_block &block, ombrel_phase_accumulator &phase,
                            wavefilt_state &state, const t_sample *in, t_sample *out, int n)
{
    const wavefilt_block b = block;
    ombrel_phase_accumulator acc = phase;
    wavefilt_state s = state;
    // in[i] is read before out[i] is written: the host may pass one vector
    // for both
    for (int i = 0; i < n; i++)
        out[i] = wavefilt_sample(b, acc, s, in[i]);
    phase = acc;
    state = s;
}

#if defined(OMBREL_LANES_VECTOR)
// The lanes work through a block in chunks of whole samples, at most this
// many sub-steps, whose increments wait in a local array.
constexpr int wavefilt_chunk = 256;
static_assert(wavefilt_chunk >= wavefilt_maxupsample, "a chunk holds a whole sample's sub-steps");

// The phases of the W sub-steps from dphase on, summed one after the other
// with the sub-steps' own increments (already widened to double), and split
// at once: the raw high words (returned) and the fractions.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
wavefilt_phases_lanes(double &dphase, const double *increment, typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
    double phase[W];
    for (int k = 0; k < W; k++)
    {
        phase[k] = dphase;
        dphase += increment[k];
    }
    return ombrel_phase_split_lanes<W>(L::template from<typename L::d>(phase), frac);
}

// Whether none of the windows from the first points i0 wraps around the
// period's end: i0 <= mask - 3, written as the one comparison SSE2 has (the
// mask is below 2^19, so the indices compare as signed ints, and a period
// of one or two points, mask - 2 below 1, always wraps).
template <int W>
[[gnu::always_inline]] inline bool wavefilt_none_wrap(const wavefilt_block &b,
                                                      typename ombrel_lanes<W>::ui i0)
{
    using L = ombrel_lanes<W>;
    return L::all(static_cast<int>(b.mask) - 2 > std::bit_cast<typename L::i>(i0));
}

// The four window points of W sub-steps from their split phases.
template <int W>
[[gnu::always_inline]] inline void
wavefilt_read_lanes(const wavefilt_block &b, typename ombrel_lanes<W>::i raw,
                    typename ombrel_lanes<W>::f &a, typename ombrel_lanes<W>::f &bb,
                    typename ombrel_lanes<W>::f &c, typename ombrel_lanes<W>::f &d)
{
    using U = typename ombrel_lanes<W>::ui;
    const U hi = std::bit_cast<U>(raw);
    const U i0 = hi & b.mask;
    // Where no window of the group wraps, each is four words in a row;
    // otherwise each point is wrapped on its own.  Marked likely (3 windows
    // in a period wrap): the chunk loop ran 1 to 3 % faster with either
    // compiler (clang's 4 lanes at upsample 4: 48.7 to 47.2 cycles a
    // sample).
    if (wavefilt_none_wrap<W>(b, i0)) [[likely]]
    {
        const t_word *window[W];
        for (int k = 0; k < W; k++)
            window[k] = b.tab + i0[k];
        ombrel_window_lanes<W>(window, a, bb, c, d);
    }
    else
    {
        const U i1 = (hi + 1) & b.mask, i2 = (hi + 2) & b.mask, i3 = (hi + 3) & b.mask;
        for (int k = 0; k < W; k++)
        {
            a[k] = b.tab[i0[k]].w_float;
            bb[k] = b.tab[i1[k]].w_float;
            c[k] = b.tab[i2[k]].w_float;
            d[k] = b.tab[i3[k]].w_float;
        }
    }
}

// The six words around the period's end in a row: its last three points,
// then its first three (of a period of one or two points, its points
// repeated).  A window that wraps, from i0 = mask - 2 to mask, is four
// words in a row here, from i0 + 2 - mask on.
struct wavefilt_seam
{
    t_word words[6];

    explicit wavefilt_seam(const wavefilt_block &b)
    {
        for (std::uint32_t k = 0; k < 6; k++)
            words[k] = b.tab[(b.mask - 2 + k) & b.mask];
    }
};

// wavefilt_read_lanes for the pass-through's loop: a lane whose window
// wraps reads it whole from the seam, so that the test only picks the
// windows' addresses and one read follows both outcomes.  With the points
// of the wrapped windows gathered on a path of their own, the loop took
// 0.2 to 0.4 cycles a sample more (both compilers, 4 and 8 lanes).  The
// chunk loop keeps that path: with the seam, GCC's ran 5 to 7 % slower.
template <int W>
[[gnu::always_inline]] inline void
wavefilt_read_seamed_lanes(const wavefilt_block &b, const wavefilt_seam &seam,
                           typename ombrel_lanes<W>::i raw, typename ombrel_lanes<W>::f &a,
                           typename ombrel_lanes<W>::f &bb, typename ombrel_lanes<W>::f &c,
                           typename ombrel_lanes<W>::f &d)
{
    using U = typename ombrel_lanes<W>::ui;
    const U i0 = std::bit_cast<U>(raw) & b.mask;
    const t_word *window[W];
    if (wavefilt_none_wrap<W>(b, i0)) [[likely]]
        for (int k = 0; k < W; k++)
            window[k] = b.tab + i0[k];
    else
        for (int k = 0; k < W; k++)
            window[k] = static_cast<int>(b.mask) - 2 > static_cast<int>(i0[k])
                            ? b.tab + i0[k]
                            : seam.words + (i0[k] + 2 - b.mask);
    ombrel_window_lanes<W>(window, a, bb, c, d);
}

// The filter inputs of W sub-steps from their split phases: the four window
// points and the cubic, in lanes.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::f
wavefilt_draw_lanes(const wavefilt_block &b, typename ombrel_lanes<W>::i raw,
                    typename ombrel_lanes<W>::f frac)
{
    typename ombrel_lanes<W>::f a, bb, c, d;
    wavefilt_read_lanes<W>(b, raw, a, bb, c, d);
    return ombrel_cubic_lanes<W>(a, bb, c, d, frac);
}

// The feed-forward sums of W sub-steps, x the group's filter inputs and
// before the group before it (whose last two lanes are the two inputs
// before x): the lowpass step's first three terms, left to right.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::f
wavefilt_feedforward_lanes(const wavefilt_block &b, typename ombrel_lanes<W>::f before,
                           typename ombrel_lanes<W>::f x)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    const F x2 = L::template shift_in<2>(before, x);
    F x1;
    // of four lanes, x1 is lanes 1 and 2 of x2 then of x: one shuffle of
    // SSE2's once x2 is made, where a shift by one on its own takes two
    if constexpr (W == 4)
        x1 = __builtin_shufflevector(x2, x, 1, 2, 5, 6);
    else
        x1 = L::template shift_in<1>(before, x);
    return b.fb1 * x + b.fb2 * x1 + b.fb3 * x2;
}

// The rest of the lowpass step, one sub-step after the other: the two
// feedback terms taken from each feed-forward sum.  This is the filter's
// chain (a multiply and two subtractions from output to output), and the
// loop holds nothing else: the sums it starts from were formed in lanes.
[[gnu::always_inline]] inline void wavefilt_feedback(const wavefilt_block &b,
                                                     const t_sample *feedforward, t_sample *y_out,
                                                     int count, t_sample &y1, t_sample &y2)
{
    for (int s = 0; s < count; s++)
    {
        const t_sample y = feedforward[s] - b.fa1 * y1 - b.fa2 * y2;
        y2 = y1;
        y1 = y;
        y_out[s] = y;
    }
}

// The bypass (cutoff 0) gives y = 1 * x + 0 * x1 + 0 * x2 - 0 * y1 - 0 * y2:
// exactly x whenever x is a normal number (not zero, whose sign the zero
// terms may change, nor infinite or NaN; nor subnormal, which a host or
// another external that set flush-to-zero would have the product flush)
// and the delay values are finite.  For a chunk whose filter inputs are
// all such, and whose delay values are finite at its start (they are then
// its own inputs), the filter's arithmetic can be skipped without changing
// an output word.  Normal is from the smallest to the largest normal
// t_sample (FLT_MIN to FLT_MAX, or DBL_MIN to DBL_MAX for double samples,
// whose comparisons give masks of 64-bit lanes).  The mask of the lanes of
// x that are such:
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::m
wavefilt_regular_lanes(typename ombrel_lanes<W>::f x)
{
    using L = ombrel_lanes<W>;
    using Bits = std::conditional_t<sizeof(t_sample) == 4, typename L::ui, typename L::u>;
    using Word = std::remove_cvref_t<decltype(Bits{}[0])>;
    // The exponent field, one added (the largest wraps to 0, its carry
    // running out past the sign): normal numbers have fields 1 to the
    // largest but one, which become 2 and more.  Three integer operations
    // where the magnitude's two comparisons took five.
    constexpr Word unit = Word{1} << (std::numeric_limits<t_sample>::digits - 1);
    constexpr Word exponent = std::bit_cast<Word>(std::numeric_limits<t_sample>::infinity());
    const Bits field = (std::bit_cast<Bits>(x) + unit) & exponent;
    return field > unit;
}

inline bool wavefilt_finite(t_sample x2, t_sample x1, t_sample y2, t_sample y1)
{
    constexpr t_sample largest = std::numeric_limits<t_sample>::max();
    return std::fabs(x2) <= largest && std::fabs(x1) <= largest && std::fabs(y2) <= largest &&
           std::fabs(y1) <= largest;
}

// The delay values after a run of sets passed through: the last two
// inputs, which were also the last two outputs.
template <int W>
[[gnu::always_inline]] inline wavefilt_state
wavefilt_passed_state(typename ombrel_lanes<W>::f last)
{
    return {last[W - 2], last[W - 1], last[W - 2], last[W - 1]};
}

// One set of the bypass loop below, its filter inputs x: written out as
// they are where the filter would give them unchanged, otherwise run
// through the filter's steps.  clean: the delay values at the set's start
// are finite.  through: the sets before passed through, and the delay
// values are the last one's (wavefilt_passed_state of last), finite
// because every input passed was a normal number; s holds them otherwise.
template <int W>
[[gnu::always_inline]] inline void
wavefilt_bypass_set(typename ombrel_lanes<W>::f x, t_sample *out, wavefilt_state &s,
                    const wavefilt_block &b, bool &clean, bool &through,
                    typename ombrel_lanes<W>::f &last)
{
    using L = ombrel_lanes<W>;
    if (clean && L::all(wavefilt_regular_lanes<W>(x))) [[likely]]
    {
        L::store(out, x);
        last = x;
        through = true;
        return;
    }
    if (through)
        s = wavefilt_passed_state<W>(last);
    through = false;
    for (int k = 0; k < W; k++)
        out[k] = wavefilt_filter(b, s, x[k]);
    clean = wavefilt_finite(s.prev_in, s.last_in, s.prev_out, s.last_out);
}

// The bypass at one sub-step a sample, in wavecub~'s form: no chunks and
// no buffer of increments, Sets x W samples a turn.  Each turn sums and
// splits the next sets' phases, draws the cubics of the sets whose window
// points the turn before read (wavefilt_bypass_set), then reads the next
// sets' windows.  The increments are the plain loop's (its division by an
// upsample of 1 leaves them as they are).  The inputs of the next sets are
// read before these sets' outputs are written, so one vector may be both.
// Returns the samples done; the caller does the rest.  Two sets a turn, as
// in wavecub~, let the processor work through one set's cubic while the
// other's waits on its chain: 5 to 15 % faster on every kernel, once the
// loops over the sets are unrolled (the pragmas, for loops of at most two
// turns).  GCC kept them as loops, with the sets' vectors in arrays on the
// stack: a sixth more instructions, and its 32-byte lanes ran slower at
// two sets a turn than at one.
template <int W, int Sets>
[[gnu::always_inline]] inline int wavefilt_bypass_lanes(const wavefilt_block &b,
                                                        const wavefilt_seam &seam,
                                                        double &phase, wavefilt_state &state,
                                                        const t_sample *in, t_sample *out,
                                                        int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    constexpr int turn = Sets * W;
    if (n < turn)
        return 0;
    // local copies, which the output stores cannot alias
    double dphase = phase;
    wavefilt_state s = state;
    bool clean = wavefilt_finite(s.prev_in, s.last_in, s.prev_out, s.last_out), through = false;
    F last{}, frac[Sets], p0[Sets], p1[Sets], p2[Sets], p3[Sets];
#pragma GCC unroll 2
    for (int k = 0; k < Sets; k++)
        wavefilt_read_seamed_lanes<W>(
            b, seam, ombrel_phase_sum_lanes<W>(dphase, in + k * W, b.conv, frac[k]), p0[k], p1[k],
            p2[k], p3[k]);
    int i = 0;
    for (; i + 2 * turn <= n; i += turn)
    {
        F next_frac[Sets];
        typename L::i next_raw[Sets];
#pragma GCC unroll 2
        for (int k = 0; k < Sets; k++)
            next_raw[k] =
                ombrel_phase_sum_lanes<W>(dphase, in + i + turn + k * W, b.conv, next_frac[k]);
#pragma GCC unroll 2
        for (int k = 0; k < Sets; k++)
            wavefilt_bypass_set<W>(ombrel_cubic_lanes<W>(p0[k], p1[k], p2[k], p3[k], frac[k]),
                                   out + i + k * W, s, b, clean, through, last);
#pragma GCC unroll 2
        for (int k = 0; k < Sets; k++)
        {
            wavefilt_read_seamed_lanes<W>(b, seam, next_raw[k], p0[k], p1[k], p2[k], p3[k]);
            frac[k] = next_frac[k];
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < Sets; k++)
        wavefilt_bypass_set<W>(ombrel_cubic_lanes<W>(p0[k], p1[k], p2[k], p3[k], frac[k]),
                               out + i + k * W, s, b, clean, through, last);
    phase = dphase;
    state = through ? wavefilt_passed_state<W>(last) : s;
    return i + turn;
}

// The feedback runs this many groups behind the draw.
constexpr int wavefilt_lag = 1;

// One group of the pass below, drawn from its split phases: the filter
// inputs x, then the feed-forward sums and the feedback of the group before
// (Filter), or the inputs written as the outputs and their regular lanes
// kept in the mask.
template <int W, bool Filter>
[[gnu::always_inline]] inline void
wavefilt_group(const wavefilt_block &b, int s, typename ombrel_lanes<W>::i raw,
               typename ombrel_lanes<W>::f frac, t_sample *feedforward, t_sample *y_out,
               typename ombrel_lanes<W>::f &previous, t_sample &y1, t_sample &y2,
               typename ombrel_lanes<W>::m &regular)
{
    using L = ombrel_lanes<W>;
    const typename L::f x = wavefilt_draw_lanes<W>(b, raw, frac);
    if constexpr (Filter)
    {
        L::store(feedforward + s, wavefilt_feedforward_lanes<W>(b, previous, x));
        if (s >= wavefilt_lag * W)
            wavefilt_feedback(b, feedforward + s - wavefilt_lag * W,
                              y_out + s - wavefilt_lag * W, W, y1, y2);
    }
    else
    {
        L::store(y_out + s, x);
        regular &= wavefilt_regular_lanes<W>(x);
    }
    previous = x;
}

// One pass of the lanes over the groups of a chunk's sub-steps, lanes_end
// of them (a multiple of W, at least W), from the phase dphase and the two
// filter inputs before the chunk (lanes W-2 and W-1 of previous); left
// with the chunk's last inputs in previous.  Each group's phases are
// summed and split while the group before is drawn (the window read and
// the cubic in lanes); the last group, whose draw has no sums beside it,
// is the loop's last turn written out.  Then either (Filter) the
// feed-forward sums formed in lanes and the feedback run a group behind,
// so that the filter's chain works through one group while the next is
// drawn; or the inputs written as the outputs, and the mask of the regular
// lanes returned (all lanes when filtering).
template <int W, bool Filter>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::m
wavefilt_groups(const wavefilt_block &b, double &phase, const double *inc, int lanes_end,
                t_sample *feedforward, t_sample *y_out, typename ombrel_lanes<W>::f &last,
                t_sample &last_y1, t_sample &last_y2)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    using I = typename L::i;
    using M = typename L::m;
    // local copies, which GCC keeps in registers (through the references
    // it kept the phase sum in memory, a store and a load on its chain)
    double dphase = phase;
    F previous = last;
    t_sample y1 = last_y1, y2 = last_y2;
    M regular = ~M{};
    F frac;
    I raw = wavefilt_phases_lanes<W>(dphase, inc, frac);
    int s = 0;
    for (; s + W < lanes_end; s += W)
    {
        const I draw_raw = raw;
        const F draw_frac = frac;
        raw = wavefilt_phases_lanes<W>(dphase, inc + s + W, frac);
        wavefilt_group<W, Filter>(b, s, draw_raw, draw_frac, feedforward, y_out, previous, y1,
                                  y2, regular);
    }
    wavefilt_group<W, Filter>(b, s, raw, frac, feedforward, y_out, previous, y1, y2, regular);
    if constexpr (Filter)
    {
        const int fed = lanes_end > wavefilt_lag * W ? lanes_end - wavefilt_lag * W : 0;
        wavefilt_feedback(b, feedforward + fed, y_out + fed, lanes_end - fed, y1, y2);
    }
    else
    {
        y2 = previous[W - 2];
        y1 = previous[W - 1];
    }
    phase = dphase;
    last = previous;
    last_y1 = y1;
    last_y2 = y2;
    return regular;
}

// Four sub-steps' increments from step on, the pair each written twice
// (both its lanes one sample's increment): up to 4 sub-steps a sample
// without a loop of their own (the words past a sample's own are the next
// sample's, which it writes after).
typedef double wavefilt_pair __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void wavefilt_fill_pair(double *step, wavefilt_pair each)
{
    std::memcpy(step, &each, sizeof each);
    std::memcpy(step + 2, &each, sizeof each);
}

[[gnu::always_inline]] inline void wavefilt_fill_steps(double *step, double one)
{
    wavefilt_fill_pair(step, wavefilt_pair{one, one});
}

// The sub-steps of the samples whose increments are the lanes of wide, up
// words apart.  Each lane is doubled by a shuffle: taken out one by one,
// the lanes led clang to do the samples' products and widening one lane at
// a time as well, 9 more instructions a group of 4 samples.
template <class D, std::size_t... K>
[[gnu::always_inline]] inline void wavefilt_fill_lanes(double *step, int up, D wide,
                                                       std::index_sequence<K...>)
{
    (wavefilt_fill_pair(step + K * up, __builtin_shufflevector(wide, wide, K, K)), ...);
}

inline bool wavefilt_is_bypass(const wavefilt_block &b)
{
    return b.fb1 == 1 && b.fb2 == 0 && b.fb3 == 0 && b.fa1 == 0 && b.fa2 == 0;
}

// The case wavefilt_pass_lanes plays: the bypass at one sub-step a sample.
inline bool wavefilt_passes_through(const wavefilt_block &b)
{
    return wavefilt_is_bypass(b) && b.upsample == 1;
}

// The bypass at one sub-step a sample: its own loop, then one set if W
// samples or more are left, then the plain loop's samples.
template <int W>
[[gnu::always_inline]] inline void wavefilt_pass_lanes(const wavefilt_block &block,
                                                       ombrel_phase_accumulator &acc,
                                                       wavefilt_state &st, const t_sample *in,
                                                       t_sample *out, int n)
{
    // a local copy, which the output stores cannot alias
    const wavefilt_block b = block;
    const wavefilt_seam seam(b);
    int done = wavefilt_bypass_lanes<W, 2>(b, seam, acc.sum(), st, in, out, n);
    done +=
        wavefilt_bypass_lanes<W, 1>(b, seam, acc.sum(), st, in + done, out + done, n - done);
    for (int i = done; i < n; i++)
        out[i] = wavefilt_sample(b, acc, st, in[i]);
}

// The loop of the lanes, for every case but one (the bypass at one sub-step a
// sample: wavefilt_pass_lanes), a chunk of the block at
// a time: the chunk's increments first (per sample, then per sub-step, widened
// to double), then its groups of W sub-steps (wavefilt_groups), then the
// sub-steps left over, as the scalar loop takes them.  The floor is the
// longer of two chains from sub-step to sub-step: the filter's multiply and
// two subtractions (about 8 cycles here; the bypass has none) and the phase's
// double add (about 3).  Beside the filter's chain runs the draw of the
// groups, some 150 instructions for 8 lanes and a latency near a group's worth
// of the chain: hence the feedback a group behind the draw, and the phases a
// group ahead of it.  Drawn for a whole chunk, then filtered, the two took
// the sum of their times.
template <int W>
[[gnu::always_inline]] inline void wavefilt_lanes(const wavefilt_block &block,
                                                  ombrel_phase_accumulator &acc,
                                                  wavefilt_state &st, const t_sample *in,
                                                  t_sample *out, int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    using D = typename L::d;
    // a local copy, which the output stores cannot alias: the table, the
    // mask and the coefficients stay in registers
    const wavefilt_block b = block;
    const bool bypass = wavefilt_is_bypass(b);
    // the increments of the chunk's samples, and those of its sub-steps
    // widened to double: the phase's adds take them from memory, and the
    // conversions run in lanes before the sums
    alignas(64) t_sample increment[wavefilt_chunk];
    // (three more: a sample's sub-steps are written four at a time, the
    // last four reaching past them into the next sample's, which overwrites
    // them)
    alignas(64) double inc[wavefilt_chunk + 3];
    // the feed-forward sums of the sub-steps, and their outputs where there
    // are several sub-steps a sample
    alignas(64) t_sample feedforward[wavefilt_chunk];
    alignas(64) t_sample step_out[wavefilt_chunk];
    const int up = b.upsample;
    const int samples_per_chunk = wavefilt_chunk / up; // upsample is at most 32
    const bool power_of_two = (up & (up - 1)) == 0;
    const t_float reciprocal = 1 / b.fupsample;
    // At two or four sub-steps a sample the lanes also widen the increments
    // and write each sample's sub-steps into inc themselves; the others wait
    // in increment, and so do a chunk's last samples, fewer than W.
    const bool steps_laned = up > 1 && up <= 4 && power_of_two;
    double dphase = acc.sum();
    for (int i0 = 0; i0 < n; i0 += samples_per_chunk)
    {
        const int m = n - i0 < samples_per_chunk ? n - i0 : samples_per_chunk;
        // every input of the chunk is read before any of its outputs is
        // written: the host may pass one vector for both
        // x / upsample: by a power of two the quotient is the product with
        // the exact reciprocal, and by 1 it is x itself, bit for bit
        int i = 0;
        if (up == 1)
            for (; i + W <= m; i += W)
            {
                const D wide = L::template convert<D>(L::load(in + i0 + i) * b.conv);
                std::memcpy(inc + i, &wide, sizeof wide);
            }
        else if (steps_laned)
            for (; i + W <= m; i += W)
            {
                const D wide =
                    L::template convert<D>(L::load(in + i0 + i) * b.conv * reciprocal);
                wavefilt_fill_lanes(inc + i * up, up, wide, std::make_index_sequence<W>{});
            }
        else if (power_of_two)
            for (; i + W <= m; i += W)
                L::store(increment + i, L::load(in + i0 + i) * b.conv * reciprocal);
        else
            for (; i + W <= m; i += W)
                L::store(increment + i, L::load(in + i0 + i) * b.conv / b.fupsample);
        for (; i < m; i++)
            increment[i] = in[i0 + i] * b.conv / b.fupsample;
        if (up == 1)
            for (i = m - m % W; i < m; i++)
                inc[i] = static_cast<double>(increment[i]);
        else
        {
            i = steps_laned ? m - m % W : 0;
            double *step = inc + i * up;
            for (; i < m; i++, step += up)
            {
                const double one = static_cast<double>(increment[i]);
                wavefilt_fill_steps(step, one);
                for (int k = 4; k < up; k += 4)
                    wavefilt_fill_steps(step + k, one);
            }
        }
        // with one sub-step a sample, the filter's outputs are the outlet's
        t_sample *const y_out = up == 1 ? out + i0 : step_out;
        const int steps = m * up;
        const int lanes_end = steps - steps % W;
        // lanes W-2 and W-1: the two filter inputs before the group
        F previous = F{};
        previous[W - 2] = st.prev_in;
        previous[W - 1] = st.last_in;
        t_sample y1 = st.last_out, y2 = st.prev_out;
        if (lanes_end > 0)
        {
            // The bypass passes the inputs through, and where that was not
            // exact, the chunk is drawn again from its start, filtered.
            bool exact = false;
            if (bypass)
            {
                const double start = dphase;
                exact = wavefilt_finite(st.prev_in, st.last_in, y2, y1) &&
                        L::all(wavefilt_groups<W, false>(b, dphase, inc, lanes_end, feedforward,
                                                         y_out, previous, y1, y2));
                if (!exact)
                {
                    dphase = start;
                    previous[W - 2] = st.prev_in;
                    previous[W - 1] = st.last_in;
                    y1 = st.last_out;
                    y2 = st.prev_out;
                }
            }
            if (!exact)
                wavefilt_groups<W, true>(b, dphase, inc, lanes_end, feedforward, y_out, previous,
                                         y1, y2);
        }
        st = {previous[W - 2], previous[W - 1], y2, y1};
        // the chunk's last sub-steps, fewer than W: the scalar loop's steps
        for (int s = lanes_end; s < steps; s++)
        {
            t_sample frac;
            const auto hi = static_cast<std::uint32_t>(ombrel_phase_accumulator::split(dphase, frac));
            dphase += inc[s];
            y_out[s] = wavefilt_filter(b, st, wavefilt_read(b, hi, frac));
        }
        // the outlet keeps each sample's last sub-step, W samples a store
        if (up > 1)
        {
            const t_sample *last = step_out + up - 1;
            for (i = 0; i + W <= m; i += W, last += W * up)
            {
                t_sample lasts[W];
                for (int k = 0; k < W; k++)
                    lasts[k] = last[k * up];
                L::store(out + i0 + i, L::template from<F>(lasts));
            }
            for (; i < m; i++, last += up)
                out[i0 + i] = *last;
        }
    }
    acc.sum() = dphase;
}

// The pass-through at one sub-step a sample and the other cases each have a
// function of their own: sharing one, the pass-through's short loop paid
// for the chunk loop's frame (its 5 KB of buffers, the registers it saves),
// 0.4 to 0.5 cycles a sample in GCC's builds at blocks of 64.
[[gnu::noinline]] void wavefilt_pass_vector(const wavefilt_block &b,
                                            ombrel_phase_accumulator &acc, wavefilt_state &s,
                                            const t_sample *in, t_sample *out, int n)
{
    wavefilt_pass_lanes<ombrel_vector_lanes>(b, acc, s, in, out, n);
}

[[gnu::noinline]] void wavefilt_chunks_vector(const wavefilt_block &b,
                                              ombrel_phase_accumulator &acc, wavefilt_state &s,
                                              const t_sample *in, t_sample *out, int n)
{
    wavefilt_lanes<ombrel_vector_lanes>(b, acc, s, in, out, n);
}

void wavefilt_kernel_vector(const wavefilt_block &b, ombrel_phase_accumulator &acc,
                            wavefilt_state &s, const t_sample *in, t_sample *out, int n)
{
    const auto kernel = wavefilt_passes_through(b) ? wavefilt_pass_vector : wavefilt_chunks_vector;
    kernel(b, acc, s, in, out, n);
}
#else
constexpr auto wavefilt_kernel_vector = wavefilt_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
[[gnu::noinline]] OMBREL_WIDE_TARGET void wavefilt_pass_wide(const wavefilt_block &b,
                                                              ombrel_phase_accumulator &acc,
                                                              wavefilt_state &s,
                                                              const t_sample *in, t_sample *out,
                                                              int n)
{
    wavefilt_pass_lanes<ombrel_wide_lanes>(b, acc, s, in, out, n);
    ombrel_wide_leave();
}

[[gnu::noinline]] OMBREL_WIDE_TARGET void wavefilt_chunks_wide(const wavefilt_block &b,
                                                                ombrel_phase_accumulator &acc,
                                                                wavefilt_state &s,
                                                                const t_sample *in,
                                                                t_sample *out, int n)
{
    wavefilt_lanes<ombrel_wide_lanes>(b, acc, s, in, out, n);
    ombrel_wide_leave();
}

void wavefilt_kernel_wide(const wavefilt_block &b, ombrel_phase_accumulator &acc,
                          wavefilt_state &s, const t_sample *in, t_sample *out, int n)
{
    const auto kernel = wavefilt_passes_through(b) ? wavefilt_pass_wide : wavefilt_chunks_wide;
    kernel(b, acc, s, in, out, n);
}
#else
constexpr auto wavefilt_kernel_wide = wavefilt_kernel_vector;
#endif

// chosen at setup for the CPU at hand
void (*wavefilt_kernel)(const wavefilt_block &, ombrel_phase_accumulator &, wavefilt_state &,
                        const t_sample *, t_sample *, int);

t_int *wavefilt_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_wavefilt_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const int nchans = static_cast<int>(w[5]);
    const t_float fnpoints = x->x_fnpoints;

    if (!x->x_vec)
    {
        // the phases and the lowpasses stand still while unbound
        ombrel_zero_block(out, n * nchans);
        return w + 6;
    }

    const wavefilt_block b{x->x_vec,
                           static_cast<std::uint32_t>(ombrel_phase_mask(fnpoints)),
                           fnpoints * x->x_conv,
                           static_cast<int>(x->upsample),
                           static_cast<t_float>(x->upsample),
                           x->x_fa1, x->x_fa2, x->x_fb1, x->x_fb2, x->x_fb3};
    // the dsp method made one state per channel of this chain
    wavefilt_channel *chan = x->x_chan.all;
    for (int ch = 0; ch < nchans; ch++)
    {
        wavefilt_channel &c = chan[ch];
        wavefilt_state s{c.prev_in, c.last_in, c.prev_out, c.last_out};
        ombrel_phase_accumulator acc(c.phase, fnpoints);
        wavefilt_kernel(b, acc, s, in + ch * n, out + ch * n, n);
        c.prev_in = ombrel_flush_denormal(s.prev_in);
        c.last_in = ombrel_flush_denormal(s.last_in);
        c.prev_out = ombrel_flush_denormal(s.prev_out);
        c.last_out = ombrel_flush_denormal(s.last_out);
        c.phase = acc.finish(fnpoints, x->x_finvnpoints);
    }
    return w + 6;
}

void wavefilt_tilde_dsp(t_wavefilt_tilde *x, t_signal **sp)
{
    // the design depends on the rate: redone only when the rate changed
    if (sp[0]->s_sr != x->x_sr)
    {
        x->x_sr = sp[0]->s_sr;
        wavefilt_tilde_cutoff(x, x->cutoff);
        x->x_conv = 1.f / x->x_sr;
    }
    wavefilt_tilde_set(x, x->x_arrayname);
    const int nchans = ombrel_signal_nchans(sp[0]);
    x->x_chan.resize(nchans);
    ombrel_signal_setout(&sp[1], nchans);
    dsp_add(wavefilt_tilde_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n), static_cast<t_int>(nchans));
}

} // namespace

OMBREL_EXPORT void wavefilt_tilde_setup()
{
    wavefilt_kernel = ombrel_pick_kernel("wavefilt~", wavefilt_kernel_scalar,
                                         wavefilt_kernel_vector, wavefilt_kernel_wide);
    wavefilt_tilde_class = ombrel_table_class_new("wavefilt~", wavefilt_tilde_new,
        wavefilt_tilde_dsp, wavefilt_tilde_set, wavefilt_tilde_free);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_cutoff), gensym("cutoff"), A_FLOAT, A_NULL);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_upsample), gensym("upsample"), A_FLOAT, A_NULL);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_ft1), gensym("ft1"), A_FLOAT, A_NULL);
}
