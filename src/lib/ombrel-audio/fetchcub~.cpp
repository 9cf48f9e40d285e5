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

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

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
    t_float below_above; // the greatest float below above, which converts to int
    // 1, the least index read as itself.  A field rather than a literal for
    // the lanes' maximum: against a constant GCC 12 makes a lane mask of it.
    t_float first = 1;
    t_sample lowest; // word 1, the output below the range

    fetchcub_window(const t_word *v, int m) : vec(v), maxindex(m), lowest(v[1].w_float)
    {
        const double limit = static_cast<double>(m) + 1.0;
        above = static_cast<t_float>(limit);
        if (static_cast<double>(above) < limit)
            above = std::nextafter(above, HUGE_VALF);
        // above is at least 2: the float (or double) whose pattern is one
        // less is the one just below
        using bits = std::conditional_t<sizeof(t_float) == 4, std::uint32_t, std::uint64_t>;
        below_above = std::bit_cast<t_float>(std::bit_cast<bits>(above) - 1);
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
// One set of W lanes split for the cubic: the clamped lanes read a safe
// window (index 1, or maxindex at frac 1), and below the range word 1 is put
// in place of the cubic, as the scalar loop does.
template <int W>
[[gnu::always_inline]] inline void fetchcub_split_lanes(typename ombrel_lanes<W>::f findex,
                                                        t_float first, t_float above,
                                                        t_float below_above,
                                                        typename ombrel_lanes<W>::i maxindex,
                                                        typename ombrel_lanes<W>::i &index,
                                                        typename ombrel_lanes<W>::f &frac)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    using I = typename L::i;
    using M = typename L::m; // the samples' masks: I itself with float samples
    const F one = F{} + 1.f;
    const M top = findex >= above;
    // findex itself where it is in range, 1 below it and for NaN (which
    // fails the comparison), the greatest float below `above` above it: a
    // maximum and a minimum, where a lane mask takes three operations in
    // SSE2.  Below the range that reads window 1, whose cubic the draw
    // replaces by word 1; above it the value only has to convert, and its
    // index and fraction are replaced here.
    const F low = F{} + first, high = F{} + below_above;
    const F at_least_1 = findex > low ? findex : low;
    const F inside = at_least_1 < high ? at_least_1 : high;
    const I truncated = L::template convert<I>(inside);
    frac = top ? one : inside - L::template convert<F>(truncated);
    index = L::template convert<I>(top) ? maxindex : truncated;
}

// The four points of each lane's window, for the cubic.
template <int W>
[[gnu::always_inline]] inline void fetchcub_read_lanes(const t_word *vec,
                                                       typename ombrel_lanes<W>::i index,
                                                       typename ombrel_lanes<W>::f &a,
                                                       typename ombrel_lanes<W>::f &b,
                                                       typename ombrel_lanes<W>::f &c,
                                                       typename ombrel_lanes<W>::f &d)
{
    const t_word *window[W];
    // the index is at least 1: unsigned, it widens to an offset for free
    for (int k = 0; k < W; k++)
        window[k] = vec + static_cast<std::uint32_t>(index[k]) - 1;
    ombrel_window_lanes<W>(window, a, b, c, d);
}

// W samples at a time, software-pipelined: each turn splits the next set of
// lanes into index and fraction and reads its windows, while it draws the
// cubic of the current set from the points and fraction carried from the
// turn before.  One set alone is a long chain, split (a conversion, the
// clamps, the index moved out to the address registers), then the window
// reads, then the cubic, then the store, and too long for the out-of-order
// window to overlap many sets; so each turn starts the next set's chain
// early, and the cubic waits on nothing.  The host may pass one vector for
// input and output: the inputs of a set are read (the next set's, and the
// current one's again for its mask) before its outputs are written.
// Returns the samples done; the scalar loop does the rest.
//
// The wide kernel reads the next set's windows before the cubic, the 4-lane
// kernel after it (in the instruction stream; either way the reads wait on
// nothing but the split): in SSE2's 16 registers of two-operand
// instructions the next set's four points held across the cubic are
// spilled, some eight instructions more a set, and they gain no time there
// (measured in the host); in AVX2 they fit and the early reads save a
// tenth.
template <int W>
[[gnu::always_inline]] inline int fetchcub_lanes(const fetchcub_window &t, const t_sample *in,
                                                 t_sample *out, int n)
{
    using L = ombrel_lanes<W>;
    using F = typename L::f;
    using I = typename L::i;
    constexpr bool reads_first = W > ombrel_vector_lanes;
    if (n < W)
        return 0;
    // the window's fields in locals: the output stores may alias anything
    const t_word *const vec = t.vec;
    const t_float above = t.above;
    const t_float first = t.first;
    const t_float below_above = t.below_above;
    const I maxindex = I{} + t.maxindex;
    const F lowest = F{} + t.lowest;
    I index;
    F frac, a, b, c, d;
    fetchcub_split_lanes<W>(L::load(in), first, above, below_above, maxindex, index, frac);
    fetchcub_read_lanes<W>(vec, index, a, b, c, d);
    int i = 0;
    for (; i + 2 * W <= n; i += W)
    {
        I next_index;
        F next_frac, next_a, next_b, next_c, next_d;
        fetchcub_split_lanes<W>(L::load(in + i + W), first, above, below_above, maxindex,
                                next_index, next_frac);
        if constexpr (reads_first)
            fetchcub_read_lanes<W>(vec, next_index, next_a, next_b, next_c, next_d);
        // word 1 below the range, where the index (read again) is below 1
        L::store(out + i, L::load(in + i) >= 1.f ? ombrel_cubic_lanes<W>(a, b, c, d, frac)
                                                 : lowest);
        if constexpr (!reads_first)
            fetchcub_read_lanes<W>(vec, next_index, next_a, next_b, next_c, next_d);
        frac = next_frac;
        a = next_a;
        b = next_b;
        c = next_c;
        d = next_d;
    }
    L::store(out + i, L::load(in + i) >= 1.f ? ombrel_cubic_lanes<W>(a, b, c, d, frac) : lowest);
    return i + W;
}

void fetchcub_kernel_vector(const fetchcub_window &t, const t_sample *in, t_sample *out, int n)
{
    const int done = fetchcub_lanes<ombrel_vector_lanes>(t, in, out, n);
    if (done < n)
        fetchcub_scalar(t, in, out, done, n);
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
    if (done < n)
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
