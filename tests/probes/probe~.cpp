// probe~: test-only object that prints the samples of each DSP block it sees
// with full float precision, one line per block:
//     <tag> block <k>: <s0> <s1> ...
// An optional second argument limits the number of blocks printed.

#include "ombrel.h"

#include <cstdio>

// Enough digits to tell any two values of the float type apart: 9 for
// single precision, 17 for Pd64's double.
#if PD_FLOATSIZE == 64
#define OMBREL_PROBE_FLOAT "%.17g"
#else
#define OMBREL_PROBE_FLOAT "%.9g"
#endif

struct t_probe_tilde
{
    t_object x_obj;
    t_float x_f;
    t_symbol *x_tag;
    int x_block;
    int x_maxblocks; // 0: every block
};

namespace {

t_class *probe_tilde_class;

void *probe_tilde_new(t_symbol *tag, t_floatarg maxblocks)
{
    auto *x = reinterpret_cast<t_probe_tilde *>(pd_new(probe_tilde_class));
    x->x_tag = tag;
    x->x_maxblocks = ombrel_float_to_int(maxblocks);
    return x;
}

t_int *probe_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_probe_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (x->x_maxblocks == 0 || x->x_block < x->x_maxblocks)
    {
        startpost("%s block %d:", x->x_tag->s_name, x->x_block);
        char buf[32];
        for (int i = 0; i < n; i++)
        {
            std::snprintf(buf, sizeof buf, OMBREL_PROBE_FLOAT, static_cast<double>(in[i]));
            poststring(buf);
        }
        endpost();
    }
    x->x_block++;
    return w + 4;
}

void probe_tilde_dsp(t_probe_tilde *x, t_signal **sp)
{
    dsp_add(probe_tilde_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void probe_tilde_setup()
{
    probe_tilde_class = class_new(gensym("probe~"),
        ombrel_newmethod(probe_tilde_new), nullptr,
        sizeof(t_probe_tilde), 0, A_DEFSYM, A_DEFFLOAT, A_NULL);
    CLASS_MAINSIGNALIN(probe_tilde_class, t_probe_tilde, x_f);
    class_addmethod(probe_tilde_class, ombrel_method(probe_tilde_dsp),
                    gensym("dsp"), A_CANT, A_NULL);
}
