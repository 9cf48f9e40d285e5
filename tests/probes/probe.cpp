// probe: test-only object that prints every message it receives with full
// float precision and the logical time, one line each:
//     <tag>: <selector> <atoms...> @ <ms since load>
// Floats use %.9g, enough to tell any two single-precision values apart
// (%.17g in a build for Pd64).

#include "ombrel.h"

#include <cstdio>

// Enough digits to tell any two values of the float type apart: 9 for
// single precision, 17 for Pd64's double.
#if PD_FLOATSIZE == 64
#define OMBREL_PROBE_FLOAT "%.17g"
#else
#define OMBREL_PROBE_FLOAT "%.9g"
#endif

namespace {

t_class *probe_class;

struct t_probe
{
    t_object x_obj;
    t_symbol *x_tag;
};

void *probe_new(t_symbol *tag)
{
    auto *x = reinterpret_cast<t_probe *>(pd_new(probe_class));
    x->x_tag = tag;
    return x;
}

void probe_post_atom(const t_atom &a)
{
    char buf[64];
    if (a.a_type == A_FLOAT)
        std::snprintf(buf, sizeof buf, OMBREL_PROBE_FLOAT, static_cast<double>(a.a_w.w_float));
    else
        atom_string(&a, buf, sizeof buf);
    poststring(buf);
}

void probe_anything(t_probe *x, t_symbol *s, int argc, t_atom *argv)
{
    startpost("%s: %s", x->x_tag->s_name, s->s_name);
    for (int i = 0; i < argc; i++)
        probe_post_atom(argv[i]);
    char buf[64];
    std::snprintf(buf, sizeof buf, "@ %.9g", clock_gettimesince(0));
    poststring(buf);
    endpost();
}

} // namespace

OMBREL_EXPORT void probe_setup()
{
    probe_class = class_new(gensym("probe"),
        ombrel_newmethod(probe_new), nullptr,
        sizeof(t_probe), 0, A_DEFSYM, A_NULL);
    class_addanything(probe_class, ombrel_method(probe_anything));
}
