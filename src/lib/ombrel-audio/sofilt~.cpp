// sofilt~: one biquad section whose five coefficients are signals.
//
//     y[n] = b1 x[n] + b2 x[n-1] + b3 x[n-2] - a1 y[n-1] - a2 y[n-2]
//
// Inlets: x, a1, a2, b1, b2, b3.  The feedback terms are subtracted (the
// textbook convention); biquad~ adds its fb1 and fb2, so they reach this
// object negated.  Nothing is designed, smoothed, checked or flushed here: the
// patch owns the coefficients, and an unstable or non-finite state stays so
// until "set" or "clear" overwrites it.

#include "ombrel.h"
#include "ombrel-lanes.h"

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
    t_sofiltctl x_cspace;
    t_sofiltctl *x_ctl; // the only way the DSP chain and "set" reach the state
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
    x->x_ctl = &x->x_cspace;
    x->x_cspace.c_x1 = x->x_cspace.c_x2 = 0;
    x->x_cspace.c_y1 = x->x_cspace.c_y2 = 0;
    x->x_f = 0;
    return x;
}

// "set" and "clear" alike: up to four delay values, x[n-1] x[n-2] y[n-1]
// y[n-2]; missing ones and symbols load 0, so a bare "clear" zeroes the state.
void sofilt_tilde_set(t_sofilt_tilde *x, t_symbol *, int argc, t_atom *argv)
{
    t_sofiltctl *c = x->x_ctl;
    c->c_x1 = atom_getfloatarg(0, argc, argv);
    c->c_x2 = atom_getfloatarg(1, argc, argv);
    c->c_y1 = atom_getfloatarg(2, argc, argv);
    c->c_y2 = atom_getfloatarg(3, argc, argv);
}

// The six input vectors of a block, and the delay values in locals.
struct sofilt_inputs
{
    const t_sample *in, *ina1, *ina2, *inb1, *inb2, *inb3;
};

struct sofilt_state
{
    t_sample last_in, prev_in, last_out, prev_out;
};

// The scalar loop over samples from..n-1; the vector kernels run it on the
// samples after their last full set of lanes.
void sofilt_scalar(const sofilt_inputs &v, t_sample *out, sofilt_state &s, int from, int n)
{
    t_sample last_in = s.last_in, prev_in = s.prev_in;
    t_sample last_out = s.last_out, prev_out = s.prev_out;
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
template <int W>
[[gnu::always_inline]] inline int sofilt_lanes(const sofilt_inputs &v, t_sample *out,
                                               sofilt_state &s, int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    // lane k of the shifted vectors takes lane k-1 (k-2) of x, reaching into
    // the last lanes of the previous x where k is too small
    F previous = F{};
    previous[W - 1] = s.last_in;
    previous[W - 2] = s.prev_in;
    t_sample last_out = s.last_out, prev_out = s.prev_out;
    int i = 0;
    for (; i + W <= n; i += W)
    {
        const F x = L::load(v.in + i);
        const F x1 = L::template shift_in<1>(previous, x);
        const F x2 = L::template shift_in<2>(previous, x);
        const F feedforward = L::load(v.inb1 + i) * x + L::load(v.inb2 + i) * x1 +
                              L::load(v.inb3 + i) * x2;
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
    sofilt_scalar(v, out, s, sofilt_lanes<4>(v, out, s, n), n);
}
#else
constexpr auto sofilt_kernel_vector = sofilt_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void sofilt_kernel_wide(const sofilt_inputs &v, t_sample *out,
                                           sofilt_state &s, int n)
{
    const int done = sofilt_lanes<8>(v, out, s, n);
    ombrel_wide_leave();
    sofilt_scalar(v, out, s, done, n);
}
#else
constexpr auto sofilt_kernel_wide = sofilt_kernel_vector;
#endif

// chosen at setup for the CPU at hand
void (*sofilt_kernel)(const sofilt_inputs &, t_sample *, sofilt_state &, int);

t_int *sofilt_tilde_perform(t_int *w)
{
    const sofilt_inputs v{reinterpret_cast<t_sample *>(w[1]), reinterpret_cast<t_sample *>(w[2]),
                          reinterpret_cast<t_sample *>(w[3]), reinterpret_cast<t_sample *>(w[4]),
                          reinterpret_cast<t_sample *>(w[5]), reinterpret_cast<t_sample *>(w[6])};
    t_sample *out = reinterpret_cast<t_sample *>(w[7]);
    t_sofiltctl *c = reinterpret_cast<t_sofiltctl *>(w[8]);
    const int n = static_cast<int>(w[9]);

    sofilt_state s{c->c_x1, c->c_x2, c->c_y1, c->c_y2};
    sofilt_kernel(v, out, s, n);
    c->c_x1 = s.last_in;
    c->c_x2 = s.prev_in;
    c->c_y1 = s.last_out;
    c->c_y2 = s.prev_out;
    return w + 10;
}

// The state is left alone, so that a DSP restart or a rebuilt chain goes on
// where the filter was.
void sofilt_tilde_dsp(t_sofilt_tilde *x, t_signal **sp)
{
    dsp_add(sofilt_tilde_perform, 9, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
            sp[3]->s_vec, sp[4]->s_vec, sp[5]->s_vec, sp[6]->s_vec, x->x_ctl,
            static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void sofilt_tilde_setup()
{
    sofilt_kernel = ombrel_pick_kernel("sofilt~", sofilt_kernel_scalar,
                                       sofilt_kernel_vector, sofilt_kernel_wide);
    sofilt_tilde_class = class_new(gensym("sofilt~"),
        ombrel_newmethod(sofilt_tilde_new), nullptr,
        sizeof(t_sofilt_tilde), 0, A_GIMME, A_NULL);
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
