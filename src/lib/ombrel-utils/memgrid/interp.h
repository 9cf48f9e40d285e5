// The weighted sums of memgrid's interp, column by column: for every column
// c, sum = 0, then for u from the last row down to row 0,
// sum = sum + weights[u] * rows[u][c] in t_float (single precision; double
// for Pd64), in that order; a
// column in which one of the rows holds anything but a float becomes the
// symbol `null`.  The kernels differ only in how many columns they carry at
// once (each column's arithmetic is the same): 8 with AVX2, 4 with SSE2, 1
// elsewhere and for the columns left over.  The columns go through in
// groups whose sums stay in registers while every row is read, so that each
// cache line of the rows is read once.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <cstring>

// The x86 kernels read single-precision float words; a build for Pd64
// (t_float double: the sums in double, in the same order) runs the scalar
// loop.
#if (defined(__SSE2__) || defined(_M_X64)) && PD_FLOATSIZE == 32
#include <immintrin.h>
#define MEMGRID_INTERP_X86 1
#endif

namespace memgrid_sums {

// The float word of a cell, whatever its type (a symbol's gives a number
// that is never used).
inline t_float floatword(const t_atom &a)
{
    t_float f;
    std::memcpy(&f, &a.a_w, sizeof f);
    return f;
}

inline void store(t_atom &cell, t_float sum, bool floats, t_symbol *null)
{
    if (floats)
        SETFLOAT(&cell, sum);
    else
        SETSYMBOL(&cell, null);
}

// Columns `from` to `to` - 1, one at a time.
inline void columns_scalar(const t_atom *const *rows, const t_float *weights, int n, int from,
                           int to, t_atom *edit, t_symbol *null)
{
    for (int c = from; c < to; c++)
    {
        t_float sum = 0;
        bool floats = true;
        for (int u = n - 1; u >= 0; u--)
        {
            sum = sum + weights[u] * floatword(rows[u][c]);
            floats &= rows[u][c].a_type == A_FLOAT;
        }
        store(edit[c], sum, floats, null);
    }
}

#ifdef MEMGRID_INTERP_X86

// The float words and the type words of four atoms.  An atom is a type word
// then its value: 16 bytes with the float at 8 (64-bit), or 8 bytes with the
// float at 4 (32-bit).
inline void split4(const t_atom *a, __m128 &floats, __m128i &types)
{
    static_assert((sizeof(t_atom) == 16 && offsetof(t_atom, a_w) == 8) ||
                      (sizeof(t_atom) == 8 && offsetof(t_atom, a_w) == 4),
                  "an atom's layout this code knows");
    __m128 pairs01, pairs23; // t0 f0 t1 f1, t2 f2 t3 f3
    if constexpr (sizeof(t_atom) == 16)
    {
        const auto *p = reinterpret_cast<const float *>(a);
        pairs01 = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
        pairs23 = _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), _MM_SHUFFLE(2, 0, 2, 0));
    }
    else
    {
        const auto *p = reinterpret_cast<const float *>(a);
        pairs01 = _mm_loadu_ps(p);
        pairs23 = _mm_loadu_ps(p + 4);
    }
    floats = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
    types = _mm_castps_si128(_mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0)));
}

inline void store4(t_atom *edit, __m128 sum, __m128i floats, t_symbol *null)
{
    alignas(16) float s[4];
    alignas(16) int f[4];
    _mm_store_ps(s, sum);
    _mm_store_si128(reinterpret_cast<__m128i *>(f), floats);
    for (int k = 0; k < 4; k++)
        store(edit[k], s[k], f[k] != 0, null);
}

// Columns in groups of 8, then of 4, from `from`; returns the first column
// not done.
inline int columns_sse2(const t_atom *const *rows, const t_float *weights, int n, int from, int to,
                        t_atom *edit, t_symbol *null)
{
    const __m128i float_type = _mm_set1_epi32(A_FLOAT);
    int c = from;
    for (; c + 8 <= to; c += 8)
    {
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
        __m128i floats0 = _mm_set1_epi32(-1), floats1 = floats0;
        for (int u = n - 1; u >= 0; u--)
        {
            const __m128 w = _mm_set1_ps(weights[u]);
            __m128 v0, v1;
            __m128i t0, t1;
            split4(rows[u] + c, v0, t0);
            split4(rows[u] + c + 4, v1, t1);
            sum0 = _mm_add_ps(sum0, _mm_mul_ps(w, v0));
            sum1 = _mm_add_ps(sum1, _mm_mul_ps(w, v1));
            floats0 = _mm_and_si128(floats0, _mm_cmpeq_epi32(t0, float_type));
            floats1 = _mm_and_si128(floats1, _mm_cmpeq_epi32(t1, float_type));
        }
        store4(edit + c, sum0, floats0, null);
        store4(edit + c + 4, sum1, floats1, null);
    }
    for (; c + 4 <= to; c += 4)
    {
        __m128 sum = _mm_setzero_ps();
        __m128i floats = _mm_set1_epi32(-1);
        for (int u = n - 1; u >= 0; u--)
        {
            __m128 v;
            __m128i t;
            split4(rows[u] + c, v, t);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weights[u]), v));
            floats = _mm_and_si128(floats, _mm_cmpeq_epi32(t, float_type));
        }
        store4(edit + c, sum, floats, null);
    }
    return c;
}

#if defined(__GNUC__)
#define MEMGRID_INTERP_AVX2 1

// Columns in groups of 8 from `from`; returns the first column not done.
// Two atoms per 256-bit load; within each half the shuffles leave the
// columns in the order 0 2 4 6 | 1 3 5 7, put back when stored.
__attribute__((target("avx2"))) inline int columns_avx2(const t_atom *const *rows,
                                                        const t_float *weights, int n, int from,
                                                        int to, t_atom *edit, t_symbol *null)
{
    const __m256i float_type = _mm256_set1_epi32(A_FLOAT);
    int c = from;
    for (; c + 8 <= to; c += 8)
    {
        __m256 sum = _mm256_setzero_ps();
        __m256i floats = _mm256_set1_epi32(-1);
        for (int u = n - 1; u >= 0; u--)
        {
            const auto *p = reinterpret_cast<const float *>(rows[u] + c);
            __m256 v;
            __m256i t;
            if constexpr (sizeof(t_atom) == 16)
            {
                // halves: atoms 0 1 | ... each half t p f h
                const __m256 a01 = _mm256_loadu_ps(p), a23 = _mm256_loadu_ps(p + 8);
                const __m256 a45 = _mm256_loadu_ps(p + 16), a67 = _mm256_loadu_ps(p + 24);
                // t0 f0 t2 f2 | t1 f1 t3 f3 and t4 f4 t6 f6 | t5 f5 t7 f7
                const __m256 lo = _mm256_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
                const __m256 hi = _mm256_shuffle_ps(a45, a67, _MM_SHUFFLE(2, 0, 2, 0));
                v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
                t = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
            }
            else
            {
                // t0 f0 t1 f1 | t2 f2 t3 f3 and t4 f4 t5 f5 | t6 f6 t7 f7
                const __m256 a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8);
                // f0 f1 f4 f5 | f2 f3 f6 f7: put in order below as well
                v = _mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
                t = _mm256_castps_si256(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
            }
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[u]), v));
            floats = _mm256_and_si256(floats, _mm256_cmpeq_epi32(t, float_type));
        }
        alignas(32) float s[8];
        alignas(32) int f[8];
        _mm256_store_ps(s, sum);
        _mm256_store_si256(reinterpret_cast<__m256i *>(f), floats);
        // the column of each lane
        static constexpr int wide[8] = {0, 2, 4, 6, 1, 3, 5, 7};
        static constexpr int narrow[8] = {0, 1, 4, 5, 2, 3, 6, 7};
        const int *column = sizeof(t_atom) == 16 ? wide : narrow;
        for (int k = 0; k < 8; k++)
            store(edit[c + column[k]], s[k], f[k] != 0, null);
    }
    return c;
}
#endif

#endif // MEMGRID_INTERP_X86

enum class t_kernel
{
    scalar,
    sse2,
    avx2
};

// The widest kernel this CPU runs.
inline t_kernel best_kernel()
{
#ifdef MEMGRID_INTERP_AVX2
    if (__builtin_cpu_supports("avx2"))
        return t_kernel::avx2;
#endif
#ifdef MEMGRID_INTERP_X86
    return t_kernel::sse2;
#else
    return t_kernel::scalar;
#endif
}

// The sums of all `columns` columns into edit.
inline void interp([[maybe_unused]] t_kernel kernel, const t_atom *const *rows,
                   const t_float *weights, int n, int columns, t_atom *edit, t_symbol *null)
{
    int c = 0;
#ifdef MEMGRID_INTERP_AVX2
    if (kernel == t_kernel::avx2)
        c = columns_avx2(rows, weights, n, c, columns, edit, null);
#endif
#ifdef MEMGRID_INTERP_X86
    if (kernel != t_kernel::scalar)
        c = columns_sse2(rows, weights, n, c, columns, edit, null);
#endif
    columns_scalar(rows, weights, n, c, columns, edit, null);
}

} // namespace memgrid_sums
