// Small pieces that every ombrel external needs, whatever library it is in.
#pragma once

#include <m_pd.h>

#include <climits>
#include <cmath>

// The host calls exactly one function of each external by name (its setup),
// and a few objects offer functions to other externals.  Everything else is
// hidden (the build uses -fvisibility=hidden).
#if defined(_WIN32)
#define OMBREL_EXPORT extern "C" __declspec(dllexport)
#else
#define OMBREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Pd floats arrive from patches, files and other externals unchecked.  A plain
// static_cast<int> of a NaN or of a value beyond the int range is undefined
// behaviour, so every float that becomes an index or a count goes through
// here.  Truncates toward zero like the cast; NaN gives nan_value, values
// beyond the range give INT_MIN or INT_MAX.
inline int ombrel_float_to_int(double f, int nan_value = 0)
{
    if (std::isnan(f))
        return nan_value;
    if (f <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (f >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(f);
}

// The same, then clamped to [lo, hi]; NaN gives lo.
inline int ombrel_float_to_index(double f, int lo, int hi)
{
    int i = ombrel_float_to_int(f, lo);
    return i < lo ? lo : (i > hi ? hi : i);
}

// class_new takes the creator as a function of no arguments; the cast goes
// through void (*)(), the one function type g++ lets match every other.
template <class Function>
t_newmethod ombrel_newmethod(Function *f)
{
    return reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)()>(f));
}

template <class Function>
t_method ombrel_method(Function *f)
{
    return reinterpret_cast<t_method>(f);
}
