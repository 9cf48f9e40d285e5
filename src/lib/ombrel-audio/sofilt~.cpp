// sofilt~: one biquad section whose five coefficients are signals.
//
//     y[n] = b1 x[n] + b2 x[n-1] + b3 x[n-2] - a1 y[n-1] - a2 y[n-2]
//
// Inlets: x, a1, a2, b1, b2, b3.  The feedback terms are subtracted (the
// textbook convention); biquad~ adds its fb1 and fb2, so they reach this
// object negated.  Nothing is designed, smoothed, checked or flushed here: the
// patch owns the coefficients, and an unstable or non-finite state stays so
// until "set" or "clear" overwrites it.
//
// Multichannel inputs give as many filters as the widest input has channels,
// each with its own state; an input of one channel (or a float) feeds every
// filter.  Channels are independent, so the vector kernels run one channel
// per lane, where a single filter's feedback allows no lanes at all.
//
// For Pd64 the signals, the state and every product and sum are double, in
// the same order (left to right); the state keeps its full double values.

#include "ombrel-audio.h"

typedef struct sofiltctl
{
    t_sample c_x1; // x[n-1]
    t_sample c_x2; // x[n-2]
    t_sample c_y1; // y[n-1]
    t_sample c_y2; // y[n-2]
} t_sofiltctl;

typedef struct sofilt_tilde
{
    t_object x_obj;
    t_float x_f; // left-inlet signal while nothing is connected there
    ombrel_channels<t_sofiltctl> x_chan; // the state of each channel
    t_sample *x_copies; // one-channel inputs copied aside, see sofilt_tilde_dsp
    int x_ncopies;      // samples in x_copies
} t_sofilt_tilde;

// Exported, so that code in the same process can recognise our instances; the
// declaration carries the linkage, the definition below it the storage.
OMBREL_EXPORT t_class *sofilt_tilde_class;
t_class *sofilt_tilde_class = nullptr;

namespace {

void *sofilt_tilde_new(t_symbol *, int, t_atom *)
{
    auto *x = reinterpret_cast<t_sofilt_tilde *>(pd_new(sofilt_tilde_class));
    for (int k = 0; k < 5; k++)
        inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
    outlet_new(&x->x_obj, &s_signal);
    x->x_chan.init();
    x->x_copies = nullptr;
    x->x_ncopies = 0;
    x->x_f = 0;
    return x;
}

void sofilt_tilde_free(t_sofilt_tilde *x)
{
    x->x_chan.release();
    if (x->x_copies)
        freebytes(x->x_copies, sizeof(t_sample) * static_cast<std::size_t>(x->x_ncopies));
}

// "set" and "clear" alike: up to four delay values, x[n-1] x[n-2] y[n-1]
// y[n-2], for every channel; missing ones and symbols load 0, so a bare
// "clear" zeroes the state.
void sofilt_tilde_set(t_sofilt_tilde *x, t_symbol *, int argc, t_atom *argv)
{
    for (t_sofiltctl &c : x->x_chan)
    {
        c.c_x1 = atom_getfloatarg(0, argc, argv);
        c.c_x2 = atom_getfloatarg(1, argc, argv);
        c.c_y1 = atom_getfloatarg(2, argc, argv);
        c.c_y2 = atom_getfloatarg(3, argc, argv);
    }
}

// The six input vectors of a block.
struct sofilt_inputs
{
    const t_sample *in, *ina1, *ina2, *inb1, *inb2, *inb3;
};

// The kernels take a channel's delay values where they are kept, read them
// into locals at the start and write them back at the end.
using sofilt_state = t_sofiltctl;

// The scalar loop over samples from..n-1; the vector kernels run it on the
// samples after their last full set of lanes.
void sofilt_scalar(const sofilt_inputs &v, t_sample *out, sofilt_state &s, int from, int n)
{
    t_sample last_in = s.c_x1, prev_in = s.c_x2;
    t_sample last_out = s.c_y1, prev_out = s.c_y2;
    for (int i = from; i < n; i++)
    {
        // The host may hand the outlet the buffer of any inlet: every input
        // at i is read before out[i] is written.  The terms are summed left
        // to right, so that results do not depend on the compiler's choices.
        const t_sample input = v.in[i];
        const t_sample output = v.inb1[i] * input + v.inb2[i] * last_in +
                                v.inb3[i] * prev_in - v.ina1[i] * last_out -
                                v.ina2[i] * prev_out;
        out[i] = output;
        prev_in = last_in;
        prev_out = last_out;
        last_out = output;
        last_in = input;
    }
    s = {last_in, prev_in, last_out, prev_out};
}

void sofilt_kernel_scalar(const sofilt_inputs &v, t_sample *out, sofilt_state &s, int n)
{
    sofilt_scalar(v, out, s, 0, n);
}

#if defined(OMBREL_LANES_VECTOR)
// W samples at a time.  The feed-forward part of the sum, the first three
// terms, depends on inputs only and runs in lanes; the two feedback terms
// follow sample by sample, subtracted in the same order as in the scalar
// loop, so each output is rounded exactly as there.  Returns the samples
// done; the scalar loop does the rest.
//
// One filter's recursion, a multiply and two subtractions per sample, is
// the floor of this loop; what the out-of-order core can overlap is the end
// of one object's block with the start of the next object's (the host runs
// them one after the other).  So each sample costs as few instructions
// beside the recursion as it can: the feed-forward sums are stored to a
// small array and read back word by word (clang otherwise unpacks the lanes
// into single-word arithmetic), and nothing is copied per block beyond the
// delay values.
template <int W>
[[gnu::always_inline]] inline int sofilt_lanes(const sofilt_inputs &v, t_sample *out,
                                               sofilt_state &s, int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    // lane k of the shifted vectors takes lane k-1 (k-2) of x, reaching into
    // the last lanes of the previous x where k is too small
    F previous = F{};
    previous[W - 1] = s.c_x1;
    previous[W - 2] = s.c_x2;
    t_sample last_out = s.c_y1, prev_out = s.c_y2;
    int i = 0;
    for (; i + W <= n; i += W)
    {
        const F x = L::load(v.in + i);
        const F x1 = L::template shift_in<1>(previous, x);
        const F x2 = L::template shift_in<2>(previous, x);
        t_sample feedforward[W];
        L::store(feedforward, L::load(v.inb1 + i) * x + L::load(v.inb2 + i) * x1 +
                                  L::load(v.inb3 + i) * x2);
        // The feedback coefficients are read word by word and each output is
        // stored as it is made: no lanes to fill and unpack.  At sample k
        // only outputs before k have been written, so a1 and a2 are still
        // the inputs even where the host passes their vector as the output.
        for (int k = 0; k < W; k++)
        {
            const t_sample output =
                feedforward[k] - v.ina1[i + k] * last_out - v.ina2[i + k] * prev_out;
            out[i + k] = output;
            prev_out = last_out;
            last_out = output;
        }
        previous = x;
    }
    s = {previous[W - 1], previous[W - 2], last_out, prev_out};
    return i;
}

void sofilt_kernel_vector(const sofilt_inputs &v, t_sample *out, sofilt_state &s, int n)
{
    const int done = sofilt_lanes<ombrel_vector_lanes>(v, out, s, n);
    if (done < n)
        sofilt_scalar(v, out, s, done, n);
}
#else
constexpr auto sofilt_kernel_vector = sofilt_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void sofilt_kernel_wide(const sofilt_inputs &v, t_sample *out,
                                           sofilt_state &s, int n)
{
    const int done = sofilt_lanes<ombrel_wide_lanes>(v, out, s, n);
    ombrel_wide_leave();
    if (done < n)
        sofilt_scalar(v, out, s, done, n);
}
#else
constexpr auto sofilt_kernel_wide = sofilt_kernel_vector;
#endif

// chosen at setup for the CPU at hand
void (*sofilt_kernel)(const sofilt_inputs &, t_sample *, sofilt_state &, int);

// One channel through the kernel: inputs and state of that channel.
void sofilt_run(const sofilt_inputs &v, t_sample *out, t_sofiltctl *c, int n)
{
    sofilt_kernel(v, out, *c, n);
}

t_int *sofilt_tilde_perform(t_int *w)
{
    const sofilt_inputs v{reinterpret_cast<t_sample *>(w[1]), reinterpret_cast<t_sample *>(w[2]),
                          reinterpret_cast<t_sample *>(w[3]), reinterpret_cast<t_sample *>(w[4]),
                          reinterpret_cast<t_sample *>(w[5]), reinterpret_cast<t_sample *>(w[6])};
    t_sample *out = reinterpret_cast<t_sample *>(w[7]);
    auto *x = reinterpret_cast<t_sofilt_tilde *>(w[8]);
    const int n = static_cast<int>(w[9]);
    sofilt_run(v, out, x->x_chan.all, n);
    return w + 10;
}

// ---------------------------------------------------------------------------
// Several channels.  Input k of channel c starts at in[k] + c * stride[k]:
// stride n for an input with a channel per filter, 0 for a one-channel input
// that feeds them all.  Output channel c starts at out + c * n.
struct sofilt_multi
{
    const t_sample *in[6]; // x, a1, a2, b1, b2, b3
    int stride[6];
    t_sample *out;
    int n;
};

// Channels from..to-1, one after the other, through the one-channel kernel.
void sofilt_channels_each(const sofilt_multi &m, t_sofiltctl *state, int from, int to)
{
    const int n = m.n;
    for (int c = from; c < to; c++)
    {
        const sofilt_inputs v{m.in[0] + c * m.stride[0], m.in[1] + c * m.stride[1],
                              m.in[2] + c * m.stride[2], m.in[3] + c * m.stride[3],
                              m.in[4] + c * m.stride[4], m.in[5] + c * m.stride[5]};
        sofilt_run(v, m.out + c * n, state + c, n);
    }
}

void sofilt_channels_kernel_scalar(const sofilt_multi &m, t_sofiltctl *state, int nchans)
{
    sofilt_channels_each(m, state, 0, nchans);
}

#if defined(OMBREL_LANES_VECTOR)
// Channels c0..c0+W-1, channel k in lane k: the scalar loop's arithmetic,
// term for term and in its order, W filters at a time.  Samples come in
// tiles of W, transposed in and out; each tile's inputs are all read before
// its outputs are written, and the dsp method has made sure that no
// one-channel input shares memory with the output.
template <int W>
[[gnu::always_inline]] inline void sofilt_channels_lanes(const sofilt_multi &m,
                                                         t_sofiltctl *state, int c0)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    const int n = m.n;
    const t_sample *in[6];
    for (int k = 0; k < 6; k++)
        in[k] = m.in[k] + c0 * m.stride[k];
    t_sample *out = m.out + c0 * n;
    F x1, x2, y1, y2;
    for (int j = 0; j < W; j++)
    {
        x1[j] = state[c0 + j].c_x1;
        x2[j] = state[c0 + j].c_x2;
        y1[j] = state[c0 + j].c_y1;
        y2[j] = state[c0 + j].c_y2;
    }
    // one sample of every lane's channel: y = b1 x + b2 x1 + b3 x2 - a1 y1 - a2 y2
    const auto step = [&](F x, F a1, F a2, F b1, F b2, F b3) __attribute__((always_inline)) {
        const F y = b1 * x + b2 * x1 + b3 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    };
    int i = 0;
    for (; i + W <= n; i += W)
    {
        F tile[6][W];
        for (int k = 0; k < 6; k++)
        {
            if (m.stride[k] == 0)
                for (int t = 0; t < W; t++)
                    tile[k][t] = F{} + in[k][i + t];
            else
            {
                for (int j = 0; j < W; j++)
                    tile[k][j] = L::load(in[k] + j * m.stride[k] + i);
                ombrel_transpose_lanes<W>(tile[k]);
            }
        }
        F y[W];
        for (int t = 0; t < W; t++)
            y[t] = step(tile[0][t], tile[1][t], tile[2][t], tile[3][t], tile[4][t], tile[5][t]);
        ombrel_transpose_lanes<W>(y);
        for (int j = 0; j < W; j++)
            L::store(out + j * n + i, y[j]);
    }
    // the samples after the last full tile, lane by lane
    for (; i < n; i++)
    {
        const auto lanes = [&](int k) __attribute__((always_inline)) {
            F v = F{};
            for (int j = 0; j < W; j++)
                v[j] = in[k][j * m.stride[k] + i];
            return v;
        };
        const F y = step(lanes(0), lanes(1), lanes(2), lanes(3), lanes(4), lanes(5));
        for (int j = 0; j < W; j++)
            out[j * n + i] = y[j];
    }
    for (int j = 0; j < W; j++)
        state[c0 + j] = {x1[j], x2[j], y1[j], y2[j]};
}

// Groups of W channels in W lanes, then of the vector kernel's lanes, then the
// rest one by one.
template <int W>
[[gnu::always_inline]] inline void sofilt_channels_groups(const sofilt_multi &m,
                                                          t_sofiltctl *state, int nchans)
{
    int c = 0;
    for (; c + W <= nchans; c += W)
        sofilt_channels_lanes<W>(m, state, c);
    if constexpr (W > ombrel_vector_lanes)
        for (; c + ombrel_vector_lanes <= nchans; c += ombrel_vector_lanes)
            sofilt_channels_lanes<ombrel_vector_lanes>(m, state, c);
    sofilt_channels_each(m, state, c, nchans);
}

void sofilt_channels_kernel_vector(const sofilt_multi &m, t_sofiltctl *state, int nchans)
{
    sofilt_channels_groups<ombrel_vector_lanes>(m, state, nchans);
}
#else
constexpr auto sofilt_channels_kernel_vector = sofilt_channels_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void sofilt_channels_kernel_wide(const sofilt_multi &m, t_sofiltctl *state,
                                                    int nchans)
{
    sofilt_channels_groups<ombrel_wide_lanes>(m, state, nchans);
    ombrel_wide_leave();
}
#else
constexpr auto sofilt_channels_kernel_wide = sofilt_channels_kernel_vector;
#endif

// chosen at setup with sofilt_kernel
void (*sofilt_channels_kernel)(const sofilt_multi &, t_sofiltctl *, int);

t_int *sofilt_tilde_perform_channels(t_int *w)
{
    auto *x = reinterpret_cast<t_sofilt_tilde *>(w[1]);
    sofilt_multi m;
    m.n = static_cast<int>(w[9]);
    for (int k = 0; k < 6; k++)
    {
        m.in[k] = reinterpret_cast<t_sample *>(w[2 + k]);
        m.stride[k] = w[11 + k] ? m.n : 0;
    }
    m.out = reinterpret_cast<t_sample *>(w[8]);
    // the dsp method made one state per channel of this chain
    sofilt_channels_kernel(m, x->x_chan.all, static_cast<int>(w[10]));
    return w + 17;
}

// The state is left alone, so that a DSP restart or a rebuilt chain goes on
// where the filter was; channels added start at rest.
void sofilt_tilde_dsp(t_sofilt_tilde *x, t_signal **sp)
{
    const int n = sp[0]->s_n;
    int nchans[6];
    int widest = 1;
    for (int k = 0; k < 6; k++)
    {
        nchans[k] = ombrel_signal_nchans(sp[k]);
        widest = nchans[k] > widest ? nchans[k] : widest;
    }
    ombrel_signal_setout(&sp[6], widest);
    t_sample *out = sp[6]->s_vec;
    for (int k = 0; k < 6; k++)
        if (nchans[k] != 1 && nchans[k] != widest)
        {
            pd_error(x, "sofilt~: inlet %d has %d channels, not 1 or %d", k + 1, nchans[k],
                     widest);
            dsp_add_zero(out, widest * n);
            return;
        }
    x->x_chan.resize(widest);
    if (widest == 1)
    {
        dsp_add(sofilt_tilde_perform, 9, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
                sp[3]->s_vec, sp[4]->s_vec, sp[5]->s_vec, out, x, static_cast<t_int>(n));
        return;
    }
    // The channels of one tile of samples are computed together, so a
    // one-channel input that the host had placed inside the output's memory
    // would be overwritten before the later channels read it.  Such an
    // input is copied aside first.
    t_sample *in[6];
    int copies = 0;
    for (int k = 0; k < 6; k++)
    {
        in[k] = sp[k]->s_vec;
        if (nchans[k] == 1 && in[k] + n > out && in[k] < out + widest * n)
            copies++;
    }
    if (copies * n > x->x_ncopies)
    {
        x->x_copies = static_cast<t_sample *>(resizebytes(
            x->x_copies, sizeof(t_sample) * static_cast<std::size_t>(x->x_ncopies),
            sizeof(t_sample) * static_cast<std::size_t>(copies * n)));
        x->x_ncopies = copies * n;
    }
    for (int k = 0, used = 0; k < 6; k++)
        if (nchans[k] == 1 && in[k] + n > out && in[k] < out + widest * n)
        {
            t_sample *copy = x->x_copies + n * used++;
            dsp_add_copy(in[k], copy, n);
            in[k] = copy;
        }
    dsp_add(sofilt_tilde_perform_channels, 16, x, in[0], in[1], in[2], in[3], in[4], in[5],
            out, static_cast<t_int>(n), static_cast<t_int>(widest),
            static_cast<t_int>(nchans[0] != 1), static_cast<t_int>(nchans[1] != 1),
            static_cast<t_int>(nchans[2] != 1), static_cast<t_int>(nchans[3] != 1),
            static_cast<t_int>(nchans[4] != 1), static_cast<t_int>(nchans[5] != 1));
}

} // namespace

OMBREL_EXPORT void sofilt_tilde_setup()
{
    sofilt_kernel = ombrel_pick_kernel("sofilt~", sofilt_kernel_scalar,
                                       sofilt_kernel_vector, sofilt_kernel_wide);
    sofilt_channels_kernel = ombrel_pick_kernel("sofilt~ channels", sofilt_channels_kernel_scalar,
                                                sofilt_channels_kernel_vector,
                                                sofilt_channels_kernel_wide);
    sofilt_tilde_class = class_new(gensym("sofilt~"),
        ombrel_newmethod(sofilt_tilde_new), ombrel_method(sofilt_tilde_free),
        sizeof(t_sofilt_tilde), ombrel_multichannel_setup(), A_GIMME, A_NULL);
    CLASS_MAINSIGNALIN(sofilt_tilde_class, t_sofilt_tilde, x_f);
    // A_CANT: the host calls dsp with its signals; a "dsp" typed into a patch
    // is refused instead of being handed a bogus signal list.
    class_addmethod(sofilt_tilde_class, ombrel_method(sofilt_tilde_dsp),
                    gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(sofilt_tilde_class, ombrel_method(sofilt_tilde_set),
                    gensym("set"), A_GIMME, A_NULL);
    class_addmethod(sofilt_tilde_class, ombrel_method(sofilt_tilde_set),
                    gensym("clear"), A_GIMME, A_NULL);
}
