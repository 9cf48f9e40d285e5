// fetchcub~: reads a named array at a signal index with the four-point cubic.
//
// The index counts array points.  The first and the last point are guard
// points, read only as outer neighbours: indices below 1 give point 1, indices
// from npoints-2 on give point npoints-2, and the curve is continuous at both
// ends.

#include "ombrel-audio.h"

struct t_fetchcub_tilde
{
    t_object x_obj;
    int x_npoints;         // words of the bound array; valid while x_vec is set
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // index while no signal is connected
};

namespace {

t_class *fetchcub_tilde_class;

void *fetchcub_tilde_new(t_symbol *s)
{
    auto *x = reinterpret_cast<t_fetchcub_tilde *>(pd_new(fetchcub_tilde_class));
    x->x_arrayname = s;
    x->x_vec = nullptr;
    outlet_new(&x->x_obj, gensym("signal"));
    x->x_f = 0;
    return x;
}

void fetchcub_tilde_free(t_fetchcub_tilde *)
{
    // the array belongs to the patch; nothing of ours to release
}

} // namespace

OMBREL_EXPORT void fetchcub_tilde_set(t_fetchcub_tilde *x, t_symbol *s)
{
    ombrel_table_bind(x, s, "fetchcub~", [x](int count) {
        x->x_npoints = count;
        return true;
    });
}

namespace {

t_int *fetchcub_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_fetchcub_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const t_word *vec = x->x_vec;
    const int maxindex = x->x_npoints - 3;

    // The window around the clamped index needs four words; a shorter array
    // is treated as unbound rather than read outside.
    if (!vec || maxindex < 1)
    {
        ombrel_zero_block(out, n);
        return w + 5;
    }

    // The clamps are tested on the float itself, so that NaN and indices far
    // beyond the int range never reach a float-to-int conversion: NaN and
    // everything below 1 count as below, everything past maxindex as above.
    const double above = static_cast<double>(maxindex) + 1.0;
    const t_sample lowest = vec[1].w_float;
    for (int i = 0; i < n; i++)
    {
        const t_sample findex = in[i];
        int index;
        t_sample frac;
        if (!(findex >= 1.f))
        {
            out[i] = lowest;
            continue;
        }
        if (findex >= above)
        {
            index = maxindex;
            frac = 1.f;
        }
        else
        {
            index = static_cast<int>(findex);
            frac = findex - index;
        }
        const t_word *p = vec + index;
        out[i] = ombrel_cubic(p[-1].w_float, p[0].w_float, p[1].w_float,
                              p[2].w_float, frac);
    }
    return w + 5;
}

void fetchcub_tilde_dsp(t_fetchcub_tilde *x, t_signal **sp)
{
    fetchcub_tilde_set(x, x->x_arrayname);
    dsp_add(fetchcub_tilde_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void fetchcub_tilde_setup()
{
    fetchcub_tilde_class = ombrel_table_class_new("fetchcub~", fetchcub_tilde_new,
        fetchcub_tilde_dsp, fetchcub_tilde_set, fetchcub_tilde_free);
}
