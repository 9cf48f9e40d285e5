// fuzzsend: test-only object through which the fuzzer's message files reach
// the objects.  A message "<receiver> <selector> <args...>" is sent to
// whatever is bound to <receiver> (nothing happens if nothing is), after
// expanding the atoms a text file cannot spell:
//     @nan @inf @-inf   the floats
//     @empty            the empty symbol
//     @long             a symbol of 10,000 characters
//     @list             3,000 floats
//     @semi @comma      the symbols ";" and ","
//     @dollar           the symbol "$1"
// A message whose first argument is a float is sent as a list.

#include "ombrel.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

t_class *fuzzsend_class;

struct t_fuzzsend
{
    t_object x_obj;
};

void *fuzzsend_new()
{
    return pd_new(fuzzsend_class);
}

void fuzzsend_expand(const t_atom &a, std::vector<t_atom> &out)
{
    t_atom r = a;
    if (a.a_type == A_SYMBOL && a.a_w.w_symbol->s_name[0] == '@')
    {
        const std::string token = a.a_w.w_symbol->s_name;
        if (token == "@nan")
            SETFLOAT(&r, NAN);
        else if (token == "@inf")
            SETFLOAT(&r, INFINITY);
        else if (token == "@-inf")
            SETFLOAT(&r, -INFINITY);
        else if (token == "@empty")
            SETSYMBOL(&r, gensym(""));
        else if (token == "@long")
            SETSYMBOL(&r, gensym(std::string(10000, 'x').c_str()));
        else if (token == "@semi")
            SETSYMBOL(&r, gensym(";"));
        else if (token == "@comma")
            SETSYMBOL(&r, gensym(","));
        else if (token == "@dollar")
            SETSYMBOL(&r, gensym("$1"));
        else if (token == "@list")
        {
            for (int i = 0; i < 3000; i++)
            {
                SETFLOAT(&r, static_cast<t_float>(i % 17) - 3);
                out.push_back(r);
            }
            return;
        }
    }
    out.push_back(r);
}

void fuzzsend_anything(t_fuzzsend *, t_symbol *receiver, int argc, t_atom *argv)
{
    if (!receiver->s_thing || argc < 1)
        return;
    std::vector<t_atom> args;
    for (int i = 0; i < argc; i++)
        fuzzsend_expand(argv[i], args);
    if (args[0].a_type == A_SYMBOL)
        pd_typedmess(receiver->s_thing, args[0].a_w.w_symbol,
                     static_cast<int>(args.size()) - 1, args.data() + 1);
    else
        pd_list(receiver->s_thing, &s_list, static_cast<int>(args.size()), args.data());
}

} // namespace

OMBREL_EXPORT void fuzzsend_setup()
{
    fuzzsend_class = class_new(gensym("fuzzsend"), ombrel_newmethod(fuzzsend_new), nullptr,
                               sizeof(t_fuzzsend), 0, A_NULL);
    class_addanything(fuzzsend_class, ombrel_method(fuzzsend_anything));
}
