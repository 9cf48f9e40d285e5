// The signal objects' perform routines timed on their own, outside the host:
// each kernel this build has, on the inputs of bench/run.sh's patches
// (64 instances, blocks of 64 samples, the same table), in nanoseconds and
// cycles per sample and instance.  The cycles come from the clock measured
// by a chain of dependent adds, one cycle each.  Not a test: it measures.
//
//     kernels [milliseconds per case]
//
// Built by bench/run.sh with the compiler and flags of the objects; the
// objects' sources are compiled into it, and the host's functions, which
// the perform routines never call, are left unresolved.
#include "fetchcub~.cpp"
#include "sofilt~.cpp"
#include "wavecub~.cpp"
// wavefilt~ is built with GCC's first scheduling pass on
// (src/lib/ombrel-audio/CMakeLists.txt), the others without it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("schedule-insns", "sched-pressure")
#include "wavefilt~.cpp"
#pragma GCC pop_options
#else
#include "wavefilt~.cpp"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The host's functions and data: the perform routines use none of them.
extern "C" {
t_class *garray_class;
t_symbol s_float, s_signal;
[[noreturn]] static void not_here() { std::abort(); }
t_float atom_getfloatarg(int, int, const t_atom *) { not_here(); }
void class_addmethod(t_class *, t_method, t_symbol *, t_atomtype, ...) { not_here(); }
void class_domainsignalin(t_class *, int) { not_here(); }
t_class *class_new(t_symbol *, t_newmethod, t_method, size_t, int, t_atomtype, ...)
{
    not_here();
}
void dsp_add(t_perfroutine, int, ...) { not_here(); }
int garray_getfloatwords(t_garray *, int *, t_word **) { not_here(); }
void garray_usedindsp(t_garray *) { not_here(); }
t_symbol *gensym(const char *) { not_here(); }
int ilog2(int) { not_here(); }
t_inlet *inlet_new(t_object *, t_pd *, t_symbol *, t_symbol *) { not_here(); }
void logpost(const void *, int, const char *, ...) { not_here(); }
t_outlet *outlet_new(t_object *, t_symbol *) { not_here(); }
void pd_error(const void *, const char *, ...) { not_here(); }
t_pd *pd_findbyclass(t_symbol *, const t_class *) { not_here(); }
t_pd *pd_new(t_class *) { not_here(); }
}

namespace {

constexpr int instances = 64;
constexpr int blocksize = 64;
constexpr double rate = 48000;

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Cycles per second: a chain of adds, each waiting for the one before.
double clock_hz()
{
    double best = 0;
    for (int round = 0; round < 5; round++)
    {
        std::uint64_t x = 0;
        constexpr std::uint64_t steps = 200000000;
        const double t0 = seconds_now();
        // eight adds after each other per turn, which no compiler can fold
        // (the empty asm hides the value), and the loop's own work beside them
        for (std::uint64_t k = 0; k < steps / 8; k++)
            for (int j = 0; j < 8; j++)
            {
                x += 1;
                asm volatile("" : "+r"(x));
            }
        const double t = seconds_now() - t0;
        best = std::max(best, static_cast<double>(steps) / t);
    }
    return best;
}

// The table of the patches: 2048 points of a sum of four sines, three guard
// points, as `sinesum 2048 1 0.5 0.25 0.125` makes it.
std::vector<t_word> table()
{
    std::vector<t_word> t(2051);
    for (int i = 0; i < 2051; i++)
    {
        const double phase = 2 * 3.14159265358979 * (i - 1) / 2048;
        double v = 0;
        for (int h = 1; h <= 4; h++)
            v += std::sin(h * phase) / (1 << (h - 1));
        t[i].w_float = static_cast<t_float>(v);
    }
    return t;
}

std::vector<t_sample> noise(int n, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<t_sample> v(n);
    for (auto &x : v)
        x = d(rng);
    return v;
}

// One case: `run(b)` plays block b of every instance.
struct Case
{
    std::string name;
    std::function<void(int)> run;
};

double time_case(const Case &c, double ms)
{
    // warm up, then as many blocks as fit in the time, best of five rounds
    int blocks = 16;
    for (;;)
    {
        const double t0 = seconds_now();
        for (int b = 0; b < blocks; b++)
            c.run(b);
        if (seconds_now() - t0 > ms / 5000)
            break;
        blocks *= 2;
    }
    double best = 1e30;
    for (int round = 0; round < 5; round++)
    {
        const double t0 = seconds_now();
        for (int b = 0; b < blocks; b++)
            c.run(b);
        best = std::min(best, (seconds_now() - t0) / blocks);
    }
    return best / (instances * blocksize);
}

constexpr int input_blocks = 64; // inputs cycle through this many blocks

} // namespace

int main(int argc, char **argv)
{
    const double ms = argc > 1 ? std::atof(argv[1]) : 300;
    const double hz = clock_hz();
    std::vector<t_word> tab = table();
    const auto indices = noise(blocksize * input_blocks, 25, 2025, 1);
    std::vector<t_sample> freqs(blocksize * input_blocks);
    for (std::size_t k = 0; k < freqs.size(); k++)
        freqs[k] = static_cast<t_sample>(440 + 300 * std::sin(k * 1e-3));
    const auto xs = noise(blocksize * input_blocks, -1, 1, 2);
    const std::vector<t_sample> a1(blocksize, -1.6f), a2(blocksize, 0.8f), b1(blocksize, 0.05f),
        b2(blocksize, 0.1f), b3(blocksize, 0.05f);
    std::vector<t_sample> out(blocksize * instances);

    std::vector<t_fetchcub_tilde> fetchers(instances);
    std::vector<t_wavecub_tilde> oscillators(instances);
    std::vector<t_wavefilt_tilde> filters(instances);
    std::vector<t_sofilt_tilde> sections(instances);
    for (auto &x : fetchers)
    {
        x.x_vec = tab.data();
        x.x_npoints = 2051;
    }
    for (auto &x : oscillators)
    {
        x.x_vec = tab.data();
        x.x_fnpoints = 2048;
        x.x_finvnpoints = 1.f / 2048;
        x.x_phase.init();
        x.x_conv = static_cast<t_float>(1 / rate);
    }
    for (auto &x : sections)
        x.x_chan.init();
    const auto wavefilt_setup = [&](float cutoff, float upsample) {
        for (auto &x : filters)
        {
            x.x_vec = tab.data();
            x.x_fnpoints = 2048;
            x.x_finvnpoints = 1.f / 2048;
            x.x_chan.init();
            x.x_sr = static_cast<t_float>(rate);
            x.x_conv = static_cast<t_float>(1 / rate);
            x.cutoff = 0;
            x.upsample = 1;
            wavefilt_tilde_upsample(&x, upsample);
            wavefilt_tilde_cutoff(&x, cutoff);
        }
    };

    // the table objects' perform routines take the object, the input and
    // the output vector and the block size (the oscillators then their
    // channel count: one here)
    const auto reader = [&out](auto &objects, const std::vector<t_sample> &input,
                               t_int *(*perform)(t_int *)) {
        return [&objects, &input, &out, perform](int b) {
            for (int k = 0; k < instances; k++)
            {
                t_int w[] = {0, reinterpret_cast<t_int>(&objects[k]),
                             reinterpret_cast<t_int>(&input[(b % input_blocks) * blocksize]),
                             reinterpret_cast<t_int>(&out[k * blocksize]), blocksize, 1};
                perform(w);
            }
        };
    };
    const auto fetchcub = reader(fetchers, indices, fetchcub_tilde_perform);
    const auto wavecub = reader(oscillators, freqs, wavecub_tilde_perform);
    const auto wavefilt = reader(filters, freqs, wavefilt_tilde_perform);
    const auto sofilt = [&](int b) {
        for (int k = 0; k < instances; k++)
        {
            t_int w[] = {0,
                         reinterpret_cast<t_int>(&xs[(b % input_blocks) * blocksize]),
                         reinterpret_cast<t_int>(a1.data()), reinterpret_cast<t_int>(a2.data()),
                         reinterpret_cast<t_int>(b1.data()), reinterpret_cast<t_int>(b2.data()),
                         reinterpret_cast<t_int>(b3.data()),
                         reinterpret_cast<t_int>(&out[k * blocksize]),
                         reinterpret_cast<t_int>(&sections[k]), blocksize};
            sofilt_tilde_perform(w);
        }
    };

    std::printf("clock %.2f GHz (dependent adds); ns and cycles per sample and instance\n",
                hz * 1e-9);
    std::printf("%-22s %16s %16s %16s\n", "object", "scalar", "vector", "wide");
    const auto row = [&](const char *name, auto &pointer, auto scalar, auto vector, auto wide,
                         const std::function<void(int)> &run,
                         const std::function<void()> &reset) {
        std::printf("%-22s", name);
        const decltype(scalar) kernels[] = {scalar, vector, wide};
        for (int k = 0; k < 3; k++)
        {
            if (k == 2 && !__builtin_cpu_supports("avx2"))
            {
                std::printf(" %16s", "-");
                continue;
            }
            pointer = kernels[k];
            reset();
            const double t = time_case({name, run}, ms);
            std::printf(" %7.2f ns %5.1f", t * 1e9, t * hz);
        }
        std::printf("\n");
        std::fflush(stdout);
    };
    __builtin_cpu_init();
    const auto none = [] {};
    row("fetchcub~", fetchcub_kernel, fetchcub_kernel_scalar, fetchcub_kernel_vector,
        fetchcub_kernel_wide, fetchcub, none);
    row("wavecub~", wavecub_kernel, wavecub_kernel_scalar, wavecub_kernel_vector,
        wavecub_kernel_wide, wavecub, none);
    row("wavefilt~ cutoff 3000", wavefilt_kernel, wavefilt_kernel_scalar, wavefilt_kernel_vector,
        wavefilt_kernel_wide, wavefilt, [&] { wavefilt_setup(3000, 1); });
    row("wavefilt~ cutoff 0", wavefilt_kernel, wavefilt_kernel_scalar, wavefilt_kernel_vector,
        wavefilt_kernel_wide, wavefilt, [&] { wavefilt_setup(0, 1); });
    row("wavefilt~ upsample 4", wavefilt_kernel, wavefilt_kernel_scalar, wavefilt_kernel_vector,
        wavefilt_kernel_wide, wavefilt, [&] { wavefilt_setup(3000, 4); });
    row("sofilt~", sofilt_kernel, sofilt_kernel_scalar, sofilt_kernel_vector, sofilt_kernel_wide,
        sofilt, none);
    return 0;
}
