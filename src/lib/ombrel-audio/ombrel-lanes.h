// Several samples per instruction, with exactly the arithmetic of one.
//
// The perform loops of ombrel-audio come in up to three kernels that give the
// same output words: a scalar loop, a vector loop of 16 bytes of samples in
// the baseline instruction set (SSE2 on x86, NEON on arm64), and on x86 a
// wide loop of 32 bytes compiled for AVX2 and chosen at load when the CPU has
// it: 4 and 8 lanes of float samples, or in a build for Pd64 (PD_FLOATSIZE
// 64, t_sample double) 2 and 4 lanes of double samples.  The vector
// loops are written once, with the compiler's generic vector types, so that
// each lane performs the scalar loop's operations in the scalar loop's order
// and precision: vector additions, multiplications and conversions round
// exactly as scalar ones do (IEEE 754, no contraction into fused
// multiply-adds, which the AVX2 target does not even enable).  Only the
// schedule changes: several samples per instruction, state in registers.
#pragma once

#include "ombrel.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// The generic vector types of GCC and clang (both have vector_size,
// __builtin_convertvector and __builtin_shufflevector, GCC from version 12);
// other compilers get the scalar loops.  The kernels are written once for
// both sample types: with double samples each lane is a double and does the
// scalar loop's double operations, so that the lanes give the scalar loop's
// double words as they give its float words in a single-precision build.
#if defined(__GNUC__) && (defined(__clang__) || __GNUC__ >= 12) && \
    (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)) || defined(__aarch64__))
#define OMBREL_LANES_VECTOR 1
#endif

// The lanes of the two vector kernels: samples per 16 bytes (4 floats or 2
// doubles) and per 32 bytes (8 floats or 4 doubles).
constexpr int ombrel_vector_lanes = static_cast<int>(16 / sizeof(t_sample));
constexpr int ombrel_wide_lanes = static_cast<int>(32 / sizeof(t_sample));
// The AVX2 kernels.  On 64-bit Windows GCC neither realigns the stack (the
// ABI promises 16 bytes) nor stops assuming 32 for the spills of 32-byte
// registers and for locals aligned to more: the Windows builds assemble every
// aligned vector move as an unaligned one (cmake/OmbrelPlatform.cmake), and a
// VEX-encoded instruction other than those never needs an aligned operand.
// A build without that assembler option defines OMBREL_LANES_NO_WIDE.
#if defined(OMBREL_LANES_VECTOR) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(OMBREL_LANES_NO_WIDE)
#define OMBREL_LANES_WIDE 1
#define OMBREL_WIDE_TARGET __attribute__((target("avx2")))

// Every AVX2 kernel calls this when its lanes are done, before the scalar
// loop takes the last samples and before it returns.  Upper halves of the
// vector registers left dirty make each later SSE instruction (the scalar
// loop's, the host's) wait on them, or switch state on older CPUs: several
// times the cost of the code that follows, measured here.  The compilers
// are meant to clear them before any call and return, but GCC 12 leaves
// them dirty before a call or tail call to the scalar loop.
[[gnu::always_inline]] OMBREL_WIDE_TARGET inline void ombrel_wide_leave()
{
    __builtin_ia32_vzeroupper();
}
#endif

// The kernel a build runs: OMBREL_KERNEL (a build option for testing each
// path) forces one, 0 scalar, 1 vector, 2 wide (which then runs only on a CPU
// with AVX2); otherwise the widest one this build has and the CPU runs.
enum ombrel_kernel_kind : int { ombrel_kernel_scalar = 0, ombrel_kernel_vector = 1,
                                ombrel_kernel_wide = 2 };

inline ombrel_kernel_kind ombrel_kernel_choice()
{
#if defined(OMBREL_KERNEL)
    static_assert(OMBREL_KERNEL == 0
#if defined(OMBREL_LANES_VECTOR)
                  || OMBREL_KERNEL == 1
#endif
#if defined(OMBREL_LANES_WIDE)
                  || OMBREL_KERNEL == 2
#endif
                  , "OMBREL_KERNEL names a kernel this build does not have");
    return static_cast<ombrel_kernel_kind>(OMBREL_KERNEL);
#elif defined(OMBREL_LANES_WIDE)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? ombrel_kernel_wide : ombrel_kernel_vector;
#elif defined(OMBREL_LANES_VECTOR)
    return ombrel_kernel_vector;
#else
    return ombrel_kernel_scalar;
#endif
}

// Picks one of a class's kernels; where a build lacks one, the class passes
// the next narrower kernel in its place.  The choice is said on the console
// at the verbose level only (pd -verbose), so that a build and a CPU can be
// checked for the kernel they run.
template <class Kernel>
Kernel ombrel_pick_kernel(const char *classname, Kernel scalar, [[maybe_unused]] Kernel vector,
                          [[maybe_unused]] Kernel wide)
{
    const ombrel_kernel_kind kind = ombrel_kernel_choice();
    static const char *const names[] = {"scalar", "vector", "wide"};
    logpost(nullptr, PD_VERBOSE, "%s: %s kernel", classname, names[kind]);
    switch (kind)
    {
    case ombrel_kernel_wide: return wide;
    case ombrel_kernel_vector: return vector;
    default: return scalar;
    }
}

#if defined(OMBREL_LANES_VECTOR)

// The lane helpers are always inlined into their kernels, so the note that a
// 32-byte vector is passed differently with and without AVX never applies.
// (clang refuses such a call outright where caller and callee differ in
// target: the helpers pass vectors only among themselves, none of them with
// a target attribute, and the AVX2 kernels call them with pointers alone.
// No lambda takes or returns a vector: a lambda is a function of its own,
// inlined or not as the compiler likes, and clang then passes a 32-byte
// vector from AVX2 code to code without, in the two ways.)
#pragma GCC diagnostic ignored "-Wpsabi"

// W lanes of samples (Sample: t_sample, float or double) and of 32-bit
// ints, W lanes of doubles and 64-bit ints (twice as wide as the samples
// with float samples, the same with double ones), and the masks that the
// samples' comparisons give: W ints of a sample's width (the 32-bit ints
// with float samples, the 64-bit ones with double samples).
template <int W, class Sample = t_sample>
struct ombrel_lanes
{
    typedef Sample f __attribute__((vector_size(sizeof(Sample) * W)));
    typedef std::conditional_t<sizeof(Sample) == 4, std::int32_t, std::int64_t> mask_word;
    typedef mask_word m __attribute__((vector_size(sizeof(Sample) * W)));
    typedef std::int32_t i __attribute__((vector_size(4 * W)));
    typedef std::uint32_t ui __attribute__((vector_size(4 * W)));
    typedef double d __attribute__((vector_size(8 * W)));
    typedef std::int64_t l __attribute__((vector_size(8 * W)));
    typedef std::uint64_t u __attribute__((vector_size(8 * W)));

    // Host vectors carry no alignment promise: unaligned loads and stores.
    [[gnu::always_inline]] static f load(const Sample *p)
    {
        f v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(Sample *p, f v) { std::memcpy(p, &v, sizeof v); }

    template <class To, class From>
    [[gnu::always_inline]] static To convert(From v)
    {
        return __builtin_convertvector(v, To);
    }

    // W lanes of the values of an array that the compiler holds in
    // registers (worked out one after the other, say): built by shuffles.
    // Written lane by lane (v[k] = ...), a vector may instead be stored in
    // pieces and then loaded whole, which waits for the pieces to reach the
    // cache: a store-to-load forward that fails, some ten cycles.
    template <class V, class T>
    [[gnu::always_inline]] static V from(const T (&values)[W])
    {
        return from<V>(values, std::make_integer_sequence<int, W>{});
    }

    // Whether every lane of a comparison's mask (i or m) is true.  On x86
    // the mask's 16-byte pieces are ANDed and movmskps takes the sign bit
    // of each 32-bit word of the result (a lane of 64 bits is two such
    // words, both all ones or both zero): a movmskps and a compare, where
    // moving the words to integer registers took six instructions for 16
    // bytes and ten for 32.  SSE2 is in the baseline of every x86 build
    // that has lanes.
    template <class Mask>
    [[gnu::always_inline]] static bool all(Mask mask)
    {
#if defined(__SSE2__)
        typedef std::int32_t piece __attribute__((vector_size(16)));
        typedef float quad __attribute__((vector_size(16)));
        piece every;
        std::memcpy(&every, &mask, sizeof every);
        for (std::size_t k = 1; k < sizeof(Mask) / sizeof(piece); k++)
        {
            piece next;
            std::memcpy(&next, reinterpret_cast<const char *>(&mask) + k * sizeof next,
                        sizeof next);
            every &= next;
        }
        return __builtin_ia32_movmskps(std::bit_cast<quad>(every)) == 0xf;
#else
        std::uint64_t words[sizeof(Mask) / 8];
        static_assert(sizeof words == sizeof(Mask));
        std::memcpy(words, &mask, sizeof words);
        std::uint64_t every = ~std::uint64_t{0};
        for (std::uint64_t w : words)
            every &= w;
        return every == ~std::uint64_t{0};
#endif
    }

    // x moved up by K lanes, its first K lanes taken from the last K of
    // previous: lane k holds x[k - K], or previous[W - K + k] for k < K.
    // On x86 the move by one of 4 float lanes (the SSE2 kernels) is written
    // as two shuffles that SSE2 has (it has no byte rotate across two
    // registers): GCC 12 makes the one general shuffle a round trip through
    // the stack there.
    template <int K>
    [[gnu::always_inline]] static f shift_in(f previous, f x)
    {
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (K == 1 && W == 4 && sizeof(Sample) == 4)
        {
            // previous[3] previous[3] x[0] x[0], then lanes 0 and 2 of that
            // and lanes 1 and 2 of x
            const f pair = __builtin_shufflevector(previous, x, 3, 3, 4, 4);
            return __builtin_shufflevector(pair, x, 0, 2, 5, 6);
        }
        else
#endif
            return shift_in<K>(previous, x, std::make_integer_sequence<int, W>{});
    }

private:
    template <class V, class T, int... Lane>
    [[gnu::always_inline]] static V from(const T (&values)[W], std::integer_sequence<int, Lane...>)
    {
        return V{values[Lane]...};
    }

    template <int K, int... Lane>
    [[gnu::always_inline]] static f shift_in(f previous, f x, std::integer_sequence<int, Lane...>)
    {
        return __builtin_shufflevector(previous, x, (W - K + Lane)...);
    }
};

#endif
