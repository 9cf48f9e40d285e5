// hash~: test-only object that folds every sample it sees into a 64-bit
// FNV-1a hash of the exact float words (four bytes each, low byte first;
// eight, the double's, in a build for Pd64),
// and on "bang" prints
//     <tag> hash: <16 hex digits> <samples so far> <of them not zero>
// so that long renders can be compared bit for bit in one line.

#include "ombrel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

struct t_hash_tilde
{
    t_object x_obj;
    t_float x_f;
    t_symbol *x_tag;
    std::uint64_t x_hash;
    double x_count;
    double x_nonzero;
};

namespace {

t_class *hash_tilde_class;

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

void *hash_tilde_new(t_symbol *tag)
{
    auto *x = reinterpret_cast<t_hash_tilde *>(pd_new(hash_tilde_class));
    x->x_tag = tag;
    x->x_hash = fnv_offset;
    x->x_count = 0;
    x->x_nonzero = 0;
    return x;
}

void hash_tilde_bang(t_hash_tilde *x)
{
    char buf[100];
    std::snprintf(buf, sizeof buf, "%s hash: %016llx %.0f %.0f", x->x_tag->s_name,
                  static_cast<unsigned long long>(x->x_hash), x->x_count, x->x_nonzero);
    post("%s", buf);
}

t_int *hash_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_hash_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    std::uint64_t h = x->x_hash;
    int nonzero = 0;
    for (int i = 0; i < n; i++)
    {
        nonzero += in[i] != 0;
        // four bytes a sample, or eight in a build for Pd64
        using word_t = std::conditional_t<sizeof in[i] == 8, std::uint64_t, std::uint32_t>;
        word_t word;
        std::memcpy(&word, &in[i], sizeof word);
        for (unsigned b = 0; b < sizeof in[i]; b++)
        {
            h ^= (word >> (8 * b)) & 0xff;
            h *= fnv_prime;
        }
    }
    x->x_hash = h;
    x->x_count += n;
    x->x_nonzero += nonzero;
    return w + 4;
}

void hash_tilde_dsp(t_hash_tilde *x, t_signal **sp)
{
    dsp_add(hash_tilde_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

} // namespace

OMBREL_EXPORT void hash_tilde_setup()
{
    hash_tilde_class = class_new(gensym("hash~"), ombrel_newmethod(hash_tilde_new), nullptr,
                                 sizeof(t_hash_tilde), 0, A_DEFSYM, A_NULL);
    CLASS_MAINSIGNALIN(hash_tilde_class, t_hash_tilde, x_f);
    class_addmethod(hash_tilde_class, ombrel_method(hash_tilde_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
    class_addbang(hash_tilde_class, ombrel_method(hash_tilde_bang));
}
