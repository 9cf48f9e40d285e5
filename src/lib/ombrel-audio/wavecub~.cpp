// wavecub~: plays a named array as one period of a waveform, at a signal
// frequency, with the four-point cubic between points.
//
// The array holds N = 2^k points of one period plus three guard words: the
// phase's integer part i reads words i .. i+3 and draws between words i+1 and
// i+2, so one period is words 1 .. N, and words 0, N+1 and N+2 are only outer
// neighbours (the period joins seamlessly when they repeat words N, 1 and 2).
// Because the window never wraps, no index needs masking beyond the first.
//
// A multichannel frequency gives as many oscillators on the one table, each
// with its own phase; channel 1 is the one-channel object.
//
// For Pd64 (t_sample double): the increment (frequency times points per
// sample) is a double product, the fraction keeps the accumulator's 32 bits
// and the cubic runs in double (ombrel-audio.h).  The guard words are the
// same three: they come from the window, not from the type.  The periods
// and what the accumulator resolves of them are as in single precision: it
// is a double in both builds (ombrel-audio.h).

#include "ombrel-audio.h"

typedef struct _wavecub_tilde
{
    t_object x_obj;
    t_float x_fnpoints;    // N, points per period
    t_float x_finvnpoints; // 1 / N, exact
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // frequency while no signal is connected
    // phase of each channel, in periods; in [0, 1) after every block that played
    ombrel_channels<double> x_phase;
    t_float x_conv;        // 1 / sample rate
} t_wavecub_tilde;

namespace {

t_class *wavecub_tilde_class;

void *wavecub_tilde_new(t_symbol *s)
{
    auto *x = reinterpret_cast<t_wavecub_tilde *>(pd_new(wavecub_tilde_class));
    ombrel_oscillator_init(x, s);
    x->x_phase.init();
    return x;
}

void wavecub_tilde_free(t_wavecub_tilde *x)
{
    x->x_phase.release();
}

} // namespace

OMBREL_EXPORT void wavecub_tilde_set(t_wavecub_tilde *x, t_symbol *s)
{
    ombrel_table_bind(x, s, "wavecub~", [x, s](int pointsinarray) {
        // ilog2 gives 0 for counts of 0 or less, so arrays of three words or
        // fewer fail the test as well.
        const int npoints = pointsinarray - 3;
        if (npoints != (1 << ilog2(npoints)))
        {
            pd_error(x, "%s: number of points (%d) not a power of 2 plus three",
                     s->s_name, pointsinarray);
            return false;
        }
        x->x_fnpoints = static_cast<t_float>(npoints);
        x->x_finvnpoints = 1.f / static_cast<t_float>(npoints);
        return true;
    });
}

namespace {

void wavecub_tilde_ft1(t_wavecub_tilde *x, t_floatarg f)
{
    // any value, every channel: the end of the next block reduces it to one
    // period
    for (double &phase : x->x_phase)
        phase = f;
}

// One block's table reading: the table, the index mask and the points per
// sample at 1 Hz.
struct wavecub_block
{
    const t_word *tab;
    int mask;
    t_float conv;
};

// The scalar loop over samples from..n-1; the other kernels run it on the
// samples after their last full set of lanes.
void wavecub_scalar(const wavecub_block &b, ombrel_phase_accumulator &acc, const t_sample *in,
                    t_sample *out, int from, int n)
{
    for (int i = from; i < n; i++)
    {
        // in[i] is read before out[i] is written: the host may pass one
        // vector for both
        const t_float increment = in[i] * b.conv;
        t_sample frac;
        const t_word *p = b.tab + (acc.step(increment, frac) & b.mask);
        out[i] = ombrel_cubic(p[0].w_float, p[1].w_float, p[2].w_float, p[3].w_float, frac);
    }
}

void wavecub_kernel_scalar(const wavecub_block &b, ombrel_phase_accumulator &acc,
                           const t_sample *in, t_sample *out, int n)
{
    wavecub_scalar(b, acc, in, out, 0, n);
}

#if defined(OMBREL_LANES_VECTOR)
// The phases of the W samples at in, summed one after the other from dphase
// as the scalar loop sums them (the only chain from sample to sample), and
// split at once into index and fraction lanes.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::i
wavecub_sum_lanes(const wavecub_block &b, double &dphase, const t_sample *in,
                  typename ombrel_lanes<W>::f &frac)
{
    return ombrel_phase_sum_lanes<W>(dphase, in, b.conv, frac) & b.mask;
}

// The four window points of W lanes from their indices.
template <int W>
[[gnu::always_inline]] inline void
wavecub_read_lanes(const wavecub_block &b, typename ombrel_lanes<W>::i index,
                   typename ombrel_lanes<W>::f &p0, typename ombrel_lanes<W>::f &p1,
                   typename ombrel_lanes<W>::f &p2, typename ombrel_lanes<W>::f &p3)
{
    const t_word *window[W];
    // masked, never negative: unsigned, it widens to an offset for free
    for (int k = 0; k < W; k++)
        window[k] = b.tab + static_cast<std::uint32_t>(index[k]);
    ombrel_window_lanes<W>(window, p0, p1, p2, p3);
}

// The output of W lanes from their indices and fractions: the window reads
// and the cubic.
template <int W>
[[gnu::always_inline]] inline typename ombrel_lanes<W>::f
wavecub_draw_lanes(const wavecub_block &b, typename ombrel_lanes<W>::i index,
                   typename ombrel_lanes<W>::f frac)
{
    typename ombrel_lanes<W>::f p0, p1, p2, p3;
    wavecub_read_lanes<W>(b, index, p0, p1, p2, p3);
    return ombrel_cubic_lanes<W>(p0, p1, p2, p3, frac);
}

// Sets x W samples at a time, software-pipelined: each turn sums and splits
// the phases of the next sets, draws the cubics of the sets whose window
// points and fractions the turn before left, then reads the next sets'
// windows.  Drawn in the turn that sums them, one set's whole latency
// (sums, split, reads, the cubic in double: some hundred cycles) stood
// between a set and the next, and the processor's window held only two
// sets: the loop ran at twice the cost of its instructions.  With the
// reads in the draw's turn (the indices carried, not the points), the
// cubic still waited on them: a tenth slower on 4 lanes (SSE2), both
// compilers, and a little on 8.  One set a turn, the cubic's chain of
// conversions and Horner steps (some forty cycles) still bounded the turn;
// two independent sets a turn fill the wait: a tenth faster, 4 lanes and
// 8, both compilers.  Three were slower again, on 4 lanes: the carried
// vectors no longer fit in SSE2's sixteen registers.  Carried from turn to
// turn are five vectors of floats a set, not the phases' wider doubles,
// which the compiler would keep on the stack.  The inputs of the next sets
// are read before these sets' outputs are written, so one vector may be
// both.  Returns the samples done; the caller does the rest.
template <int W, int Sets>
[[gnu::always_inline]] inline int wavecub_lanes(const wavecub_block &block,
                                                ombrel_phase_accumulator &acc,
                                                const t_sample *in, t_sample *out, int n)
{
    // A copy the stores cannot reach: out may alias the caller's block for
    // all the compiler knows (conv is a float), so it reloaded the table,
    // mask and conv after every store, on the path to the next reads.
    // GCC's 4-lane loop ran 3 to 7 % slower for it.
    const wavecub_block b = block;
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    constexpr int turn = Sets * W;
    if (n < turn)
        return 0;
    double dphase = acc.sum();
    F frac[Sets], p0[Sets], p1[Sets], p2[Sets], p3[Sets];
    for (int s = 0; s < Sets; s++)
        wavecub_read_lanes<W>(b, wavecub_sum_lanes<W>(b, dphase, in + s * W, frac[s]), p0[s],
                              p1[s], p2[s], p3[s]);
    int i = 0;
    for (; i + 2 * turn <= n; i += turn)
    {
        F next_frac[Sets];
        typename L::i next_index[Sets];
        for (int s = 0; s < Sets; s++)
            next_index[s] = wavecub_sum_lanes<W>(b, dphase, in + i + turn + s * W, next_frac[s]);
        for (int s = 0; s < Sets; s++)
            L::store(out + i + s * W, ombrel_cubic_lanes<W>(p0[s], p1[s], p2[s], p3[s], frac[s]));
        for (int s = 0; s < Sets; s++)
        {
            wavecub_read_lanes<W>(b, next_index[s], p0[s], p1[s], p2[s], p3[s]);
            frac[s] = next_frac[s];
        }
    }
    for (int s = 0; s < Sets; s++)
        L::store(out + i + s * W, ombrel_cubic_lanes<W>(p0[s], p1[s], p2[s], p3[s], frac[s]));
    acc.sum() = dphase;
    return i + turn;
}

// Two sets of W lanes a turn, then one set if W samples or more are left:
// the samples done.
template <int W>
[[gnu::always_inline]] inline int wavecub_lanes_all(const wavecub_block &b,
                                                    ombrel_phase_accumulator &acc,
                                                    const t_sample *in, t_sample *out, int n)
{
    const int done = wavecub_lanes<W, 2>(b, acc, in, out, n);
    return done + wavecub_lanes<W, 1>(b, acc, in + done, out + done, n - done);
}

void wavecub_kernel_vector(const wavecub_block &b, ombrel_phase_accumulator &acc,
                           const t_sample *in, t_sample *out, int n)
{
    wavecub_scalar(b, acc, in, out, wavecub_lanes_all<ombrel_vector_lanes>(b, acc, in, out, n),
                   n);
}
#else
constexpr auto wavecub_kernel_vector = wavecub_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void wavecub_kernel_wide(const wavecub_block &b,
                                            ombrel_phase_accumulator &acc,
                                            const t_sample *in, t_sample *out, int n)
{
    const int done = wavecub_lanes_all<ombrel_wide_lanes>(b, acc, in, out, n);
    ombrel_wide_leave();
    wavecub_scalar(b, acc, in, out, done, n);
}
#else
constexpr auto wavecub_kernel_wide = wavecub_kernel_vector;
#endif

// ---------------------------------------------------------------------------
// Several channels.  Channel c's frequency starts at in + c * n, its output
// at out + c * n.

// Channels from..to-1, one after the other, through the one-channel kernel.
void wavecub_channels_each(const wavecub_block &b, double *phase, t_float fnpoints,
                           t_float finvnpoints, const t_sample *in, t_sample *out, int n,
                           int from, int to);

void wavecub_channels_kernel_scalar(const wavecub_block &b, double *phase, t_float fnpoints,
                                    t_float finvnpoints, const t_sample *in, t_sample *out,
                                    int n, int nchans)
{
    wavecub_channels_each(b, phase, fnpoints, finvnpoints, in, out, n, 0, nchans);
}

#if defined(OMBREL_LANES_VECTOR)
// wavecub_sum_lanes for G channels at once, channel g's frequency at
// in + g * n + i: the G sums are independent chains, interleaved, so that
// they no longer wait on each other's additions.
template <int W, int G>
[[gnu::always_inline]] inline void
wavecub_channels_sum_lanes(const wavecub_block &b, double (&dphase)[G], const t_sample *in,
                           int n, int i, typename ombrel_lanes<W>::i (&index)[G],
                           typename ombrel_lanes<W>::f (&frac)[G])
{
    using L = ombrel_lanes<W>;
    typename L::f increment[G];
    double sums[G][W];
    for (int g = 0; g < G; g++)
        increment[g] = L::load(in + g * n + i) * b.conv;
    for (int k = 0; k < W; k++)
        for (int g = 0; g < G; g++)
        {
            sums[g][k] = dphase[g];
            dphase[g] += static_cast<double>(increment[g][k]);
        }
    for (int g = 0; g < G; g++)
        index[g] = ombrel_phase_split_sums<W>(sums[g], frac[g]) & b.mask;
}

// Channels c0..c0+G-1 together, each as wavecub_lanes plays one channel:
// each turn sums and splits the next W samples of every channel, then
// draws the W that the turn before split.
template <int W, int G>
[[gnu::always_inline]] inline void wavecub_channels_lanes(const wavecub_block &b, double *phase,
                                                          t_float fnpoints, t_float finvnpoints,
                                                          const t_sample *in, t_sample *out,
                                                          int n, int c0)
{
    using L = ombrel_lanes<W>;
    double dphase[G];
    for (int g = 0; g < G; g++)
        dphase[g] = ombrel_phase_accumulator(phase[c0 + g], fnpoints).sum();
    in += c0 * n;
    out += c0 * n;
    int i = 0;
    if (n >= W)
    {
        typename L::i index[G];
        typename L::f frac[G];
        wavecub_channels_sum_lanes<W, G>(b, dphase, in, n, 0, index, frac);
        for (; i + 2 * W <= n; i += W)
        {
            typename L::i next_index[G];
            typename L::f next_frac[G];
            // every channel's next inputs are read before its outputs are written
            wavecub_channels_sum_lanes<W, G>(b, dphase, in, n, i + W, next_index, next_frac);
            for (int g = 0; g < G; g++)
            {
                L::store(out + g * n + i, wavecub_draw_lanes<W>(b, index[g], frac[g]));
                index[g] = next_index[g];
                frac[g] = next_frac[g];
            }
        }
        for (int g = 0; g < G; g++)
            L::store(out + g * n + i, wavecub_draw_lanes<W>(b, index[g], frac[g]));
        i += W;
    }
    for (int g = 0; g < G; g++)
    {
        ombrel_phase_accumulator acc(0, fnpoints);
        acc.sum() = dphase[g];
        // the samples after the last full set of lanes
        wavecub_scalar(b, acc, in + g * n, out + g * n, i, n);
        phase[c0 + g] = acc.finish(fnpoints, finvnpoints);
    }
}

// Groups of 8 channels, then of 4, then the rest one by one.
template <int W>
[[gnu::always_inline]] inline void wavecub_channels_groups(const wavecub_block &b, double *phase,
                                                           t_float fnpoints, t_float finvnpoints,
                                                           const t_sample *in, t_sample *out,
                                                           int n, int nchans)
{
    int c = 0;
    for (; c + 8 <= nchans; c += 8)
        wavecub_channels_lanes<W, 8>(b, phase, fnpoints, finvnpoints, in, out, n, c);
    for (; c + 4 <= nchans; c += 4)
        wavecub_channels_lanes<W, 4>(b, phase, fnpoints, finvnpoints, in, out, n, c);
    wavecub_channels_each(b, phase, fnpoints, finvnpoints, in, out, n, c, nchans);
}

void wavecub_channels_kernel_vector(const wavecub_block &b, double *phase, t_float fnpoints,
                                    t_float finvnpoints, const t_sample *in, t_sample *out,
                                    int n, int nchans)
{
    wavecub_channels_groups<ombrel_vector_lanes>(b, phase, fnpoints, finvnpoints, in, out, n,
                                                 nchans);
}
#else
constexpr auto wavecub_channels_kernel_vector = wavecub_channels_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void wavecub_channels_kernel_wide(const wavecub_block &b, double *phase,
                                                     t_float fnpoints, t_float finvnpoints,
                                                     const t_sample *in, t_sample *out, int n,
                                                     int nchans)
{
    wavecub_channels_groups<ombrel_wide_lanes>(b, phase, fnpoints, finvnpoints, in, out, n,
                                               nchans);
    ombrel_wide_leave();
}
#else
constexpr auto wavecub_channels_kernel_wide = wavecub_channels_kernel_vector;
#endif

// chosen at setup with wavecub_kernel
void (*wavecub_channels_kernel)(const wavecub_block &, double *, t_float, t_float,
                                const t_sample *, t_sample *, int, int);

// chosen at setup for the CPU at hand
void (*wavecub_kernel)(const wavecub_block &, ombrel_phase_accumulator &, const t_sample *,
                       t_sample *, int);

void wavecub_channels_each(const wavecub_block &b, double *phase, t_float fnpoints,
                           t_float finvnpoints, const t_sample *in, t_sample *out, int n,
                           int from, int to)
{
    for (int c = from; c < to; c++)
    {
        ombrel_phase_accumulator acc(phase[c], fnpoints);
        wavecub_kernel(b, acc, in + c * n, out + c * n, n);
        phase[c] = acc.finish(fnpoints, finvnpoints);
    }
}

t_int *wavecub_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_wavecub_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const int nchans = static_cast<int>(w[5]);
    const t_float fnpoints = x->x_fnpoints;

    if (!x->x_vec)
    {
        // the phases stand still while unbound
        ombrel_zero_block(out, n * nchans);
        return w + 6;
    }

    const wavecub_block b{x->x_vec, ombrel_phase_mask(fnpoints), fnpoints * x->x_conv};
    // the dsp method made one phase per channel of this chain
    if (nchans == 1)
        wavecub_channels_each(b, x->x_phase.all, fnpoints, x->x_finvnpoints, in, out, n, 0, 1);
    else
        wavecub_channels_kernel(b, x->x_phase.all, fnpoints, x->x_finvnpoints, in, out, n,
                                nchans);
    return w + 6;
}

void wavecub_tilde_dsp(t_wavecub_tilde *x, t_signal **sp)
{
    x->x_conv = 1.f / sp[0]->s_sr;
    wavecub_tilde_set(x, x->x_arrayname);
    const int nchans = ombrel_signal_nchans(sp[0]);
    x->x_phase.resize(nchans);
    ombrel_signal_setout(&sp[1], nchans);
    dsp_add(wavecub_tilde_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n), static_cast<t_int>(nchans));
}

} // namespace

OMBREL_EXPORT void wavecub_tilde_setup()
{
    wavecub_kernel = ombrel_pick_kernel("wavecub~", wavecub_kernel_scalar,
                                        wavecub_kernel_vector, wavecub_kernel_wide);
    wavecub_channels_kernel = ombrel_pick_kernel("wavecub~ channels", wavecub_channels_kernel_scalar,
                                                 wavecub_channels_kernel_vector,
                                                 wavecub_channels_kernel_wide);
    wavecub_tilde_class = ombrel_table_class_new("wavecub~", wavecub_tilde_new,
        wavecub_tilde_dsp, wavecub_tilde_set, wavecub_tilde_free);
    class_addmethod(wavecub_tilde_class,
        ombrel_method(wavecub_tilde_ft1), gensym("ft1"), A_FLOAT, A_NULL);
}
