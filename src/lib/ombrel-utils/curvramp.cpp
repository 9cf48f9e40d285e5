// curvramp: a ramp generator whose curve is a cubic in time.
//
// Each ramp starts at the present value with the present slope and arrives at
// its target with zero slope, so a new target given while a ramp runs goes on
// without a jump or a kink, and every ramp eases in.  Values leave every grain
// milliseconds; the last one is the target itself.
//
// Times are the host's logical times (its own unit, not milliseconds); slopes
// and coefficients are per logical-time unit.  The curve is evaluated in
// double from the stored t_float fields; the tick takes them already widened.
// For Pd64, where t_float is double, the fields hold the double results
// themselves: the coefficients are no longer rounded to single precision
// between a retarget and the ticks, and values beyond the float range
// (up to DBL_MAX) are kept instead of becoming infinities.

#include "ombrel.h"

#include <cmath>
#include <limits>

typedef struct _curvramp
{
    t_object x_obj;
    struct _clock *x_clock;
    double x_targettime;    // logical time at which the current ramp ends
    t_float x_targetval;    // value the current ramp ends at
    t_float setderiv;       // slope at the start of the current ramp
    t_float a;              // coefficient of t^3
    t_float b;              // coefficient of t^2
    double x_prevtime;      // logical time at which the current ramp started
    t_float x_setval;       // value at the start of the current ramp
    int x_gotinlet;         // a ramp time is armed for the next float
    t_float x_grain;        // milliseconds between outputs
    double x_1overtimediff; // 1 / length of the current ramp in logical time
    double x_in1val;        // the ramp time last armed, in milliseconds
    // The current ramp's a, b, setderiv and x_setval widened to double, and
    // the grain: what every tick evaluates, converted once per ramp.
    double x_curve[4];
    double x_dgrain;
} t_curvramp;

namespace {

t_class *curvramp_class;

constexpr double curvramp_default_grain = 20;
// A ramp with less than this left (in milliseconds) has ended.
constexpr double curvramp_epsilon_ms = 1e-9;
// One unit of the host's logical clock (32 * 441 units per millisecond): a
// shorter delay would set the clock again for the moment it fires at, and
// logical time would stand still.
constexpr double curvramp_min_delay_ms = 1.0 / (32 * 441);

// A double beyond the range of t_float does not convert to it with defined
// behaviour; such a result of extreme inputs is stored as an infinity.
t_float curvramp_to_float(double v)
{
    constexpr t_float inf = std::numeric_limits<t_float>::infinity();
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<t_float>::max())) [[unlikely]]
        return v > 0 ? inf : -inf;
    return static_cast<t_float>(v); // NaN stays NaN
}

double curvramp_value(const t_curvramp *x, double t)
{
    return ((static_cast<double>(x->a) * t + x->b) * t + x->setderiv) * t + x->x_setval;
}

double curvramp_slope(const t_curvramp *x, double t)
{
    return ((3.0 * x->a) * t + 2.0 * x->b) * t + x->setderiv;
}

// The next tick comes after the smaller of the grain and `limit`
// milliseconds, and never sooner than one clock unit from now.
double curvramp_next_delay(const t_curvramp *x, double limit)
{
    const double ms = x->x_dgrain > limit ? limit : x->x_dgrain;
    return ms < curvramp_min_delay_ms ? curvramp_min_delay_ms : ms;
}

void curvramp_schedule(t_curvramp *x, double limit)
{
    clock_delay(x->x_clock, curvramp_next_delay(x, limit));
}

// The stored curve, widened for the ticks: the same doubles that
// curvramp_value forms from the t_float fields.
void curvramp_widen(t_curvramp *x)
{
    x->x_curve[0] = x->a;
    x->x_curve[1] = x->b;
    x->x_curve[2] = x->setderiv;
    x->x_curve[3] = x->x_setval;
}

} // namespace

// The clock is set before the value leaves: whatever the output triggers
// downstream ("stop", "set", a jump or a new ramp sent back to this object)
// then has the last word about the clock.
OMBREL_EXPORT void curvramp_tick(t_curvramp *x)
{
    const double msectogo = -clock_gettimesince(x->x_targettime);
    if (msectogo < curvramp_epsilon_ms)
    {
        outlet_float(x->x_obj.te_outlet, x->x_targetval);
        return;
    }
    const double t = clock_getlogicaltime() - x->x_prevtime;
    const double *c = x->x_curve;
    const t_float value = curvramp_to_float(((c[0] * t + c[1]) * t + c[2]) * t + c[3]);
    curvramp_schedule(x, msectogo);
    outlet_float(x->x_obj.te_outlet, value);
}

OMBREL_EXPORT void curvramp_float(t_curvramp *x, t_float f)
{
    const double now = clock_getlogicaltime();
    if (x->x_gotinlet && x->x_in1val > 0)
    {
        double v;
        double s;
        if (now >= x->x_targettime)
        {
            v = x->x_targetval;
            s = 0;
        }
        else
        {
            const double t = now - x->x_prevtime;
            v = curvramp_value(x, t);
            s = curvramp_slope(x, t);
        }
        x->setderiv = curvramp_to_float(s);
        x->x_setval = curvramp_to_float(v);
        x->x_prevtime = now;
        x->x_targettime = clock_getsystimeafter(x->x_in1val);
        x->x_targetval = f;
        // From the stored start, so that the stored curve is the one that
        // reaches f with zero slope.
        const double d = static_cast<double>(f) - x->x_setval;
        const double s0 = x->setderiv;
        const double span = x->x_targettime - now;
        if (span > 0)
        {
            const double inv = 1.0 / span;
            x->x_1overtimediff = inv;
            x->a = curvramp_to_float(((-2.0 * d * inv) + s0) * inv * inv);
            x->b = curvramp_to_float((3.0 * d * inv - 2.0 * s0) * inv);
        }
        else
        {
            // A ramp time below the clock's resolution: the ramp ends where
            // it starts, and its curve is never evaluated.
            x->x_1overtimediff = std::numeric_limits<double>::infinity();
            x->a = x->b = 0;
        }
        curvramp_widen(x);
        x->x_gotinlet = 0;
        curvramp_schedule(x, x->x_in1val);
        // What the tick gives at t = 0: the present value, or the target at
        // once when the ramp is too short to have a present.
        const double msectogo = -clock_gettimesince(x->x_targettime);
        outlet_float(x->x_obj.te_outlet,
                     msectogo < curvramp_epsilon_ms ? x->x_targetval : x->x_setval);
    }
    else
    {
        clock_unset(x->x_clock);
        x->x_targetval = x->x_setval = f;
        x->x_targettime = now;
        x->x_gotinlet = 0;
        outlet_float(x->x_obj.te_outlet, f);
    }
}

OMBREL_EXPORT void curvramp_ft1(t_curvramp *x, t_floatarg g)
{
    x->x_in1val = g;
    x->x_gotinlet = 1;
}

OMBREL_EXPORT void curvramp_set(t_curvramp *x, t_floatarg f)
{
    clock_unset(x->x_clock);
    x->setderiv = 0;
    x->x_setval = x->x_targetval = f;
    x->x_targettime = clock_getlogicaltime();
}

// The curve of the stopped ramp is kept: a timed float before its end time
// starts from where that curve is then; one after starts from x_setval, the
// stopped ramp's start value.
OMBREL_EXPORT void curvramp_stop(t_curvramp *x)
{
    x->x_targetval = x->x_setval;
    clock_unset(x->x_clock);
}

OMBREL_EXPORT void *curvramp_new(t_floatarg f, t_floatarg grain)
{
    auto *x = reinterpret_cast<t_curvramp *>(pd_new(curvramp_class));
    x->x_setval = x->x_targetval = f;
    x->x_gotinlet = 0;
    x->setderiv = 0;
    x->x_1overtimediff = 1;
    x->x_clock = clock_new(x, ombrel_method(curvramp_tick));
    x->x_prevtime = x->x_targettime = clock_getlogicaltime();
    // NaN fails the test too
    x->x_grain = grain > 0 ? grain : static_cast<t_float>(curvramp_default_grain);
    x->x_dgrain = x->x_grain;
    outlet_new(&x->x_obj, gensym("float"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("ft1"));
    return x;
}

OMBREL_EXPORT void curvramp_free(t_curvramp *x)
{
    clock_free(x->x_clock);
}

OMBREL_EXPORT void curvramp_setup()
{
    curvramp_class = class_new(gensym("curvramp"),
        ombrel_newmethod(curvramp_new), ombrel_method(curvramp_free),
        sizeof(t_curvramp), 0, A_DEFFLOAT, A_DEFFLOAT, A_NULL);
    class_doaddfloat(curvramp_class, ombrel_method(curvramp_float));
    class_addmethod(curvramp_class, ombrel_method(curvramp_ft1), gensym("ft1"),
                    A_FLOAT, A_NULL);
    class_addmethod(curvramp_class, ombrel_method(curvramp_set), gensym("set"),
                    A_FLOAT, A_NULL);
    class_addmethod(curvramp_class, ombrel_method(curvramp_stop), gensym("stop"),
                    A_NULL);
}
