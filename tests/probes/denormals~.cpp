// denormals~: test-only object that passes its signal through and, before
// each block it sees, turns off the CPU's flush-to-zero and
// denormals-are-zero modes, which the host may have turned on: objects after
// it in the chain then compute as a CPU without those modes does.

#include "ombrel.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

struct t_denormals_tilde
{
    t_object x_obj;
    t_float x_f;
};

namespace {

t_class *denormals_tilde_class;

void denormals_keep()
{
#if defined(__SSE__) || defined(_M_X64)
    // MXCSR bit 15: flush to zero; bit 6: denormals are zero
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr &= ~(1ul << 24); // FZ
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__) && defined(__ARM_FP)
    unsigned fpscr;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
    fpscr &= ~(1u << 24); // FZ
    __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
#endif
}

void *denormals_tilde_new()
{
    auto *x = reinterpret_cast<t_denormals_tilde *>(pd_new(denormals_tilde_class));
    outlet_new(&x->x_obj, gensym("signal"));
    return x;
}

t_int *denormals_tilde_perform(t_int *w)
{
    const t_sample *in = reinterpret_cast<t_sample *>(w[1]);
    t_sample *out = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    denormals_keep();
    for (int i = 0; i < n; i++)
        out[i] = in[i];
    return w + 4;
}

void denormals_tilde_dsp(t_denormals_tilde *, t_signal **sp)
{
    dsp_add(denormals_tilde_perform, 3, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void denormals_tilde_setup()
{
    denormals_tilde_class = class_new(gensym("denormals~"),
        ombrel_newmethod(denormals_tilde_new), nullptr,
        sizeof(t_denormals_tilde), 0, A_NULL);
    CLASS_MAINSIGNALIN(denormals_tilde_class, t_denormals_tilde, x_f);
    class_addmethod(denormals_tilde_class, ombrel_method(denormals_tilde_dsp),
                    gensym("dsp"), A_CANT, A_NULL);
}
