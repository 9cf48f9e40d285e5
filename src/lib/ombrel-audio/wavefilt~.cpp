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

#include "ombrel-audio.h"
#include "ombrel-lowpass.h"

// Longest period the phase accumulator addresses exactly.
constexpr int wavefilt_maxpoints = 1 << 19;
// Most oscillator steps per output sample: far past any audible gain, and it
// keeps a block's cost bounded whatever factor a message asks for.
constexpr int wavefilt_maxupsample = 32;

typedef struct _wavefilt_tilde
{
    t_object x_obj;
    t_float x_fnpoints;    // points per period, a power of two
    t_float x_finvnpoints; // 1 / x_fnpoints
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // frequency while no signal is connected
    double x_phase;        // in periods; in [0, 1) after every block that played
    t_float x_conv;        // 1 / sample rate
    t_sample x_prev_in;    // lowpass state, direct form I
    t_sample x_last_in;
    t_sample x_prev_out;
    t_sample x_last_out;   // also the value written to the outlet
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
        x->x_prev_in = x->x_last_in = x->x_prev_out = x->x_last_out = 0;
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
    x->cutoff = 0;
    x->upsample = 1;
    x->x_sr = 0;
    wavefilt_tilde_cutoff(x, 0);
    return x;
}

void wavefilt_tilde_ft1(t_wavefilt_tilde *x, t_floatarg f)
{
    // any value: the end of the next block reduces it to one period
    x->x_phase = f;
}

t_int *wavefilt_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_wavefilt_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const t_float fnpoints = x->x_fnpoints;
    // Unsigned, so that adding 1 to 3 to a high word that is all ones (the
    // phase of a NaN with a full payload) wraps instead of overflowing.
    const auto mask = static_cast<std::uint32_t>(ombrel_phase_mask(fnpoints));
    const t_float conv = fnpoints * x->x_conv; // points per sample at 1 Hz
    const t_word *tab = x->x_vec;

    if (!tab)
    {
        // the phase and the lowpass stand still while unbound
        ombrel_zero_block(out, n);
        return w + 5;
    }

    const t_int upsample = x->upsample;
    const auto fupsample = static_cast<t_float>(upsample);
    const t_float fa1 = x->x_fa1, fa2 = x->x_fa2;
    const t_float fb1 = x->x_fb1, fb2 = x->x_fb2, fb3 = x->x_fb3;
    t_sample prev_in = x->x_prev_in, last_in = x->x_last_in;
    t_sample prev_out = x->x_prev_out, last_out = x->x_last_out;
    ombrel_phase_accumulator acc(x->x_phase, fnpoints);
    for (int i = 0; i < n; i++)
    {
        // every sub-step of a sample takes the same input: in[i] is read
        // before out[i] is written, so the host may pass one vector for both
        const t_float increment = in[i] * conv / fupsample;
        for (t_int k = 0; k < upsample; k++)
        {
            t_sample frac;
            const auto hi = static_cast<std::uint32_t>(acc.step(increment, frac));
            const t_sample temp = ombrel_cubic(
                tab[hi & mask].w_float, tab[(hi + 1) & mask].w_float,
                tab[(hi + 2) & mask].w_float, tab[(hi + 3) & mask].w_float, frac);
            const t_sample filter_out = fb1 * temp + fb2 * last_in + fb3 * prev_in
                                        - fa1 * last_out - fa2 * prev_out;
            prev_in = last_in;
            last_in = temp;
            prev_out = last_out;
            last_out = filter_out;
        }
        out[i] = last_out;
    }
    x->x_prev_in = ombrel_flush_denormal(prev_in);
    x->x_last_in = ombrel_flush_denormal(last_in);
    x->x_prev_out = ombrel_flush_denormal(prev_out);
    x->x_last_out = ombrel_flush_denormal(last_out);
    x->x_phase = acc.finish(fnpoints, x->x_finvnpoints);
    return w + 5;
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
    dsp_add(wavefilt_tilde_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void wavefilt_tilde_setup()
{
    wavefilt_tilde_class = ombrel_table_class_new("wavefilt~", wavefilt_tilde_new,
        wavefilt_tilde_dsp, wavefilt_tilde_set);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_cutoff), gensym("cutoff"), A_FLOAT, A_NULL);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_upsample), gensym("upsample"), A_FLOAT, A_NULL);
    class_addmethod(wavefilt_tilde_class,
        ombrel_method(wavefilt_tilde_ft1), gensym("ft1"), A_FLOAT, A_NULL);
}
