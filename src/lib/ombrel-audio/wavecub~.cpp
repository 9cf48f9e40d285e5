// wavecub~: plays a named array as one period of a waveform, at a signal
// frequency, with the four-point cubic between points.
//
// The array holds N = 2^k points of one period plus three guard words: the
// phase's integer part i reads words i .. i+3 and draws between words i+1 and
// i+2, so one period is words 1 .. N, and words 0, N+1 and N+2 are only outer
// neighbours (the period joins seamlessly when they repeat words N, 1 and 2).
// Because the window never wraps, no index needs masking beyond the first.

#include "ombrel-audio.h"

struct t_wavecub_tilde
{
    t_object x_obj;
    t_float x_fnpoints;    // N, points per period
    t_float x_finvnpoints; // 1 / N, exact
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // frequency while no signal is connected
    double x_phase;        // in periods; in [0, 1) after every block that played
    t_float x_conv;        // 1 / sample rate
};

namespace {

t_class *wavecub_tilde_class;

void *wavecub_tilde_new(t_symbol *s)
{
    auto *x = reinterpret_cast<t_wavecub_tilde *>(pd_new(wavecub_tilde_class));
    ombrel_oscillator_init(x, s);
    return x;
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
    // any value: the end of the next block reduces it to one period
    x->x_phase = f;
}

t_int *wavecub_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_wavecub_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const t_float fnpoints = x->x_fnpoints;
    const int mask = ombrel_phase_mask(fnpoints);
    const t_float conv = fnpoints * x->x_conv; // points per sample at 1 Hz
    const t_word *tab = x->x_vec;

    if (!tab)
    {
        // the phase stands still while unbound
        ombrel_zero_block(out, n);
        return w + 5;
    }

    ombrel_phase_accumulator acc(x->x_phase, fnpoints);
    for (int i = 0; i < n; i++)
    {
        // in[i] is read before out[i] is written: the host may pass one
        // vector for both
        const t_float increment = in[i] * conv;
        t_sample frac;
        const t_word *p = tab + (acc.step(increment, frac) & mask);
        out[i] = ombrel_cubic(p[0].w_float, p[1].w_float, p[2].w_float,
                              p[3].w_float, frac);
    }
    x->x_phase = acc.finish(fnpoints, x->x_finvnpoints);
    return w + 5;
}

void wavecub_tilde_dsp(t_wavecub_tilde *x, t_signal **sp)
{
    x->x_conv = 1.f / sp[0]->s_sr;
    wavecub_tilde_set(x, x->x_arrayname);
    dsp_add(wavecub_tilde_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void wavecub_tilde_setup()
{
    wavecub_tilde_class = ombrel_table_class_new("wavecub~", wavecub_tilde_new,
        wavecub_tilde_dsp, wavecub_tilde_set);
    class_addmethod(wavecub_tilde_class,
        ombrel_method(wavecub_tilde_ft1), gensym("ft1"), A_FLOAT, A_NULL);
}
