// fetchcub~: reads a named array at a signal index with the four-point cubic.
//
// The index counts array points.  The first and the last point are guard
// points, read only as outer neighbours: indices below 1 give point 1, indices
// from npoints-2 on give point npoints-2, and the curve is continuous at both
// ends.
//
// A multichannel index gives as many output channels, each the cubic read of
// the one array: the channels lie one after the other in the host's vectors,
// so one run of the kernel over all of them reads them all.

#include "ombrel-audio.h"

#include <cmath>

typedef struct _fetchcub_tilde
{
    t_object x_obj;
    int x_npoints;         // words of the bound array; valid while x_vec is set
    t_word *x_vec;         // first word of the bound array, null while unbound
    t_symbol *x_arrayname; // as last given, kept when no array has it
    t_float x_f;           // index while no signal is connected
} t_fetchcub_tilde;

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

// What a block's loop needs of the bound array.  The clamps are tested on
// the float itself, so that NaN and indices far beyond the int range never
// reach a float-to-int conversion: NaN and everything below 1 count as below,
// everything from `above` on as above.  `above` is the least float not below
// maxindex + 1, so that the float comparison decides as one in double would.
// For Pd64 the index is a double, which holds every int exactly: `above` is
// maxindex + 1 itself, an index keeps its whole part and 52 - log2(index)
// bits of fraction (a float keeps 23 - log2(index), none from 2^23 points
// on), and the guard points are point 1 and point npoints - 2 for arrays of
// any length; the fraction index - whole is exact in both types.
struct fetchcub_window
{
    const t_word *vec;
    int maxindex;
    t_float above;
    t_sample lowest; // word 1, the output below the range

    fetchcub_window(const t_word *v, int m) : vec(v), maxindex(m), lowest(v[1].w_float)
    {
        const double limit = static_cast<double>(m) + 1.0;
        above = static_cast<t_float>(limit);
        if (static_cast<double>(above) < limit)
            above = std::nextafter(above, HUGE_VALF);
    }
};

// The scalar loop over samples from..n-1; the other kernels run it on the
// samples after their last full set of lanes.
void fetchcub_scalar(const fetchcub_window &t, const t_sample *in, t_sample *out, int from,
                     int n)
{
    for (int i = from; i < n; i++)
    {
        const t_sample findex = in[i];
        int index;
        t_sample frac;
        if (!(findex >= 1.f))
        {
            out[i] = t.lowest;
            continue;
        }
        if (findex >= t.above)
        {
            index = t.maxindex;
            frac = 1.f;
        }
        else
        {
            index = static_cast<int>(findex);
            frac = findex - static_cast<t_sample>(index);
        }
        const t_word *p = t.vec + index;
        out[i] = ombrel_cubic(p[-1].w_float, p[0].w_float, p[1].w_float, p[2].w_float, frac);
    }
}

void fetchcub_kernel_scalar(const fetchcub_window &t, const t_sample *in, t_sample *out, int n)
{
    fetchcub_scalar(t, in, out, 0, n);
}

#if defined(OMBREL_LANES_VECTOR)
// W samples at a time: the clamps become lane masks, the clamped lanes read
// a safe window (index 1, or maxindex at frac 1) and word 1 is put in place
// of the cubic below the range, as the scalar loop does.  Returns the
// samples done; the scalar loop does the rest.
template <int W>
[[gnu::always_inline]] inline int fetchcub_lanes(const fetchcub_window &t, const t_sample *in,
                                                 t_sample *out, int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    using I = typename L::i;
    using M = typename L::m; // the samples' masks: I itself with float samples
    const F one = F{} + 1.f;
    const I maxindex = I{} + t.maxindex;
    const F lowest = F{} + t.lowest;
    int i = 0;
    for (; i + W <= n; i += W)
    {
        // every input of the lanes is read before any output is written: the
        // host may pass one vector for both
        const F findex = L::load(in + i);
        const M at_least_one = findex >= 1.f;
        const M top = findex >= t.above;
        const F inside = (at_least_one & ~top) ? findex : one;
        const I truncated = L::template convert<I>(inside);
        const F frac = top ? one : inside - L::template convert<F>(truncated);
        const I index = L::template convert<I>(top) ? maxindex : truncated;
        const t_word *window[W];
        // the index is at least 1: unsigned, it widens to an offset for free
        for (int k = 0; k < W; k++)
            window[k] = t.vec + static_cast<std::uint32_t>(index[k]) - 1;
        F a, b, c, d;
        ombrel_window_lanes<W>(window, a, b, c, d);
        L::store(out + i, at_least_one ? ombrel_cubic_lanes<W>(a, b, c, d, frac) : lowest);
    }
    return i;
}

void fetchcub_kernel_vector(const fetchcub_window &t, const t_sample *in, t_sample *out, int n)
{
    fetchcub_scalar(t, in, out, fetchcub_lanes<ombrel_vector_lanes>(t, in, out, n), n);
}
#else
constexpr auto fetchcub_kernel_vector = fetchcub_kernel_scalar;
#endif

#if defined(OMBREL_LANES_WIDE)
OMBREL_WIDE_TARGET void fetchcub_kernel_wide(const fetchcub_window &t, const t_sample *in,
                                             t_sample *out, int n)
{
    const int done = fetchcub_lanes<ombrel_wide_lanes>(t, in, out, n);
    ombrel_wide_leave();
    fetchcub_scalar(t, in, out, done, n);
}
#else
constexpr auto fetchcub_kernel_wide = fetchcub_kernel_vector;
#endif

// chosen at setup for the CPU at hand
void (*fetchcub_kernel)(const fetchcub_window &, const t_sample *, t_sample *, int);

t_int *fetchcub_tilde_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_fetchcub_tilde *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    const int maxindex = x->x_npoints - 3;

    // The window around the clamped index needs four words; a shorter array
    // is treated as unbound rather than read outside.
    if (!x->x_vec || maxindex < 1)
        ombrel_zero_block(out, n);
    else
        fetchcub_kernel(fetchcub_window(x->x_vec, maxindex), in, out, n);
    return w + 5;
}

void fetchcub_tilde_dsp(t_fetchcub_tilde *x, t_signal **sp)
{
    fetchcub_tilde_set(x, x->x_arrayname);
    const int nchans = ombrel_signal_nchans(sp[0]);
    ombrel_signal_setout(&sp[1], nchans);
    dsp_add(fetchcub_tilde_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec,
            static_cast<t_int>(sp[0]->s_n) * nchans);
}

} // namespace

OMBREL_EXPORT void fetchcub_tilde_setup()
{
    fetchcub_kernel = ombrel_pick_kernel("fetchcub~", fetchcub_kernel_scalar,
                                         fetchcub_kernel_vector, fetchcub_kernel_wide);
    fetchcub_tilde_class = ombrel_table_class_new("fetchcub~", fetchcub_tilde_new,
        fetchcub_tilde_dsp, fetchcub_tilde_set, fetchcub_tilde_free);
}
