// curvramp in the real host: every output checked for its value and its
// logical time against a double-precision model of the cubic ramps.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using pdtest::Patch;

namespace {

// One unit of the host's logical clock, the shortest delay it can keep.
constexpr double clock_unit_ms = 1.0 / (32 * 441);

// The curve of one ramp in milliseconds: from v with slope s at `start` to
// `target` with zero slope `len` ms later.
struct Cubic
{
    double start, len, v, s, target, a, b;

    static Cubic make(double start, double v, double s, double target, double len)
    {
        const double d = target - v;
        return {start, len, v, s, target, (s * len - 2 * d) / (len * len * len),
                (3 * d - 2 * s * len) / (len * len)};
    }
    double value(double ms) const
    {
        const double t = ms - start;
        return ((a * t + b) * t + s) * t + v;
    }
    double slope(double ms) const
    {
        const double t = ms - start;
        return (3 * a * t + 2 * b) * t + s;
    }
};

struct Out
{
    double ms;
    double value;
    bool exact = false; // the end of a ramp, or a jump: bit for bit
};

// What the object sends for a ramp: the start value at once, a curve value
// every grain while the ramp runs, the target exactly at its end.
std::vector<Out> ramp_outputs(const Cubic &c, double grain)
{
    std::vector<Out> out{{c.start, c.value(c.start)}};
    for (double t = grain; t < c.len; t += grain)
        out.push_back({c.start + t, c.value(c.start + t)});
    out.push_back({c.start + c.len, c.target, true});
    return out;
}

std::vector<Out> cat(std::vector<Out> a, const std::vector<Out> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Event
{
    double ms;
    int inlet;
    std::string message;
};

// One [curvramp <args>] into [probe out], driven by timed messages.
std::vector<pdtest::Message> run_ramp(const std::string &args, const std::vector<Event> &events,
                                      double run_ms = 1000)
{
    Patch p;
    const auto ids = p.chain({"curvramp " + args, "probe out"});
    for (const auto &e : events)
        p.at_ms(e.ms, ids[0], e.inlet, e.message);
    const auto r = p.run_ms(run_ms);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    return r.messages("out");
}

void expect_outputs(const std::vector<pdtest::Message> &got, const std::vector<Out> &want)
{
    ASSERT_EQ(got.size(), want.size()) << [&] {
        std::string s;
        for (const auto &m : got)
            s += m.text() + " @ " + std::to_string(m.time_ms) + "\n";
        return s;
    }();
    for (std::size_t i = 0; i < want.size(); i++)
    {
        ASSERT_EQ(got[i].selector, "float") << i;
        EXPECT_NEAR(got[i].time_ms, want[i].ms, 1e-6) << "output " << i;
        if (want[i].exact)
            EXPECT_EQ(got[i].f(0), static_cast<pdfloat>(want[i].value))
                << "output " << i << " at " << want[i].ms << " ms";
        else
            EXPECT_NEAR(got[i].f(0), want[i].value, 1e-6 * std::max(1.0, std::fabs(want[i].value)))
                << "output " << i << " at " << want[i].ms << " ms";
    }
}

} // namespace

TEST(Curvramp, ZeroToOneOverAHundredMillisecondsInQuarters)
{
    const auto got = run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}});
    expect_outputs(got, {{0, 0, true}, {25, 0.15625}, {50, 0.5}, {75, 0.84375}, {100, 1, true}});
}

TEST(Curvramp, RampsFromRestOutputTheStartThenTheCurveThenTheTarget)
{
    struct Case
    {
        std::string args;
        double grain, start, target, len;
    };
    const Case cases[] = {
        {"", 20, 0, 10, 150},      // no arguments: at rest at 0, grain 20
        {"3 0", 20, 3, -2, 70},    // grain 0 and below give 20
        {"3 -5", 20, 3, -2, 70},
        {"-1 7", 7, -1, 4, 50},    // a length that is not a multiple of the grain
        {"5 20", 20, 5, 6, 10},    // shorter than the grain: start, then target
        {"5 20", 20, 5, 6, 20},    // exactly one grain
        {"2.5 10", 10, 2.5, 2.5, 45}, // to the value it rests at
        {"0 0.5", 0.5, 0, 1, 3},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("curvramp " + c.args + ", " + std::to_string(c.len) + " ms");
        const auto got = run_ramp(c.args, {{10, 1, std::to_string(c.len)},
                                           {10, 0, std::to_string(c.target)}});
        expect_outputs(got, ramp_outputs(Cubic::make(10, c.start, 0, c.target, c.len), c.grain));
    }
}

TEST(Curvramp, CreationSendsNothingAndFloatsWithoutARampTimeJump)
{
    EXPECT_TRUE(run_ramp("4 10", {}).empty());
    // A ramp time serves one float; 0 and negative times make jumps.
    const auto got = run_ramp("4 10", {
        {0, 0, "7"},
        {10, 1, "0"},  {10, 0, "8"},
        {20, 1, "-5"}, {20, 0, "9"},
        {30, 1, "20"}, {30, 0, "1"}, // ramp from 9
        {60, 0, "2"},                // the time was used up: jump
        {70, 1, "30"}, {80, 0, "3"}, // armed ten ms before, still one ramp
        {150, 0, "-1"},
        {160, 0, "-2 25"},           // a list is spread over the inlets
    });
    expect_outputs(got, cat(cat(cat({{0, 7, true}, {10, 8, true}, {20, 9, true}},
                                    ramp_outputs(Cubic::make(30, 9, 0, 1, 20), 10)),
                                cat({{60, 2, true}}, ramp_outputs(Cubic::make(80, 2, 0, 3, 30), 10))),
                            cat({{150, -1, true}}, ramp_outputs(Cubic::make(160, -1, 0, -2, 25), 10))));
}

TEST(Curvramp, RetargetKeepsValueAndSlopeAndIsNotClamped)
{
    // A retarget between two ticks, and one on a tick of the running ramp.
    struct Case
    {
        double at, target2, len2;
    };
    for (const Case c : {Case{35, -1, 60}, Case{50, 0.5, 200}, Case{75, 3, 12}})
    {
        SCOPED_TRACE("retarget at " + std::to_string(c.at));
        const auto first = Cubic::make(0, 0, 0, 1, 100);
        const auto second =
            Cubic::make(c.at, first.value(c.at), first.slope(c.at), c.target2, c.len2);
        const auto got = run_ramp("0 10", {{0, 1, "100"}, {0, 0, "1"},
                                           {c.at, 1, std::to_string(c.len2)},
                                           {c.at, 0, std::to_string(c.target2)}});
        std::vector<Out> want;
        for (double t = 0; t < c.at; t += 10)
            want.push_back({t, first.value(t), t == 0});
        expect_outputs(got, cat(want, ramp_outputs(second, 10)));
        // a ramp to 0.5 from 0.5 going up at 1.5 per 100 ms overshoots
        if (c.target2 == 0.5)
        {
            // (a host that printed nothing fails above, not with a read past got)
            ASSERT_GT(got.size(), 8u);
            EXPECT_GT(got[8].f(0), 0.6f);
        }
    }
}

TEST(Curvramp, SetRestsAtTheValueWithoutOutput)
{
    // during a ramp: the output stops; a timed float at the same moment
    // starts from the set value with zero slope
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {40, 0, "set 5"},
                                     {40, 1, "100"}, {40, 0, "6"}}),
                   cat({{0, 0, true}, {25, 0.15625}},
                       ramp_outputs(Cubic::make(40, 5, 0, 6, 100), 25)));
    // after a ramp, and alone
    expect_outputs(run_ramp("0 25", {{0, 1, "50"}, {0, 0, "1"}, {80, 0, "set -3"},
                                     {120, 1, "50"}, {120, 0, "-4"}}),
                   cat(ramp_outputs(Cubic::make(0, 0, 0, 1, 50), 25),
                       ramp_outputs(Cubic::make(120, -3, 0, -4, 50), 25)));
    EXPECT_TRUE(run_ramp("0 25", {{10, 0, "set 2"}}).empty());
}

TEST(Curvramp, StopKeepsTheStoppedCurveUntilItsEndThenTheStartValue)
{
    const auto first = Cubic::make(0, 0, 0, 1, 100);
    const std::vector<Out> before_stop = {{0, 0, true}, {25, 0.15625}, {50, 0.5}};
    // stopped at 60: nothing more
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {60, 0, "stop"}}), before_stop);
    // a timed float before the old end starts on the stopped curve
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {60, 0, "stop"},
                                     {80, 1, "50"}, {80, 0, "0"}}),
                   cat(before_stop,
                       ramp_outputs(Cubic::make(80, first.value(80), first.slope(80), 0, 50), 25)));
    // one after the old end starts from the old start value, at rest
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {60, 0, "stop"},
                                     {150, 1, "50"}, {150, 0, "2"}}),
                   cat(before_stop, ramp_outputs(Cubic::make(150, 0, 0, 2, 50), 25)));
    // stop after the end, then a timed float to 2: starts from 0 again
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {120, 0, "stop"},
                                     {130, 1, "50"}, {130, 0, "2"}}),
                   cat(ramp_outputs(first, 25), ramp_outputs(Cubic::make(130, 0, 0, 2, 50), 25)));
    // a jump after a stop
    expect_outputs(run_ramp("0 25", {{0, 1, "100"}, {0, 0, "1"}, {60, 0, "stop"},
                                     {70, 0, "9"}}),
                   cat(before_stop, {{70, 9, true}}));
}

TEST(Curvramp, MessagesSentBackFromTheOutputTakeEffect)
{
    // [curvramp] -> [moses 0.4] -> [t b] -> [stop( -> [curvramp]: the stop
    // sent while the value at 50 ms leaves ends the ramp there.
    Patch p;
    const auto ids = p.chain({"curvramp 0 10", "probe out"});
    const int moses = p.obj("moses 0.4");
    const int trigger = p.obj("t b");
    const int stop = p.msg("stop");
    p.connect(ids[0], 0, moses, 0);
    p.connect(moses, 1, trigger, 0);
    p.connect(trigger, 0, stop, 0);
    p.connect(stop, 0, ids[0], 0);
    p.at_ms(0, ids[0], 1, "100");
    p.at_ms(0, ids[0], 0, "1");
    // the first output of a ramp from rest above the threshold stops it
    p.at_ms(200, ids[0], 0, "set 0.5");
    p.at_ms(200, ids[0], 1, "100");
    p.at_ms(200, ids[0], 0, "2");
    const auto r = p.run_ms(400);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const auto first = Cubic::make(0, 0, 0, 1, 100);
    std::vector<Out> want;
    for (double t = 0; t <= 50; t += 10)
        want.push_back({t, first.value(t), t == 0});
    want.push_back({200, 0.5, true});
    expect_outputs(r.messages("out"), want);
}

TEST(Curvramp, ExtremeInputsStayDefined)
{
    // Ramp times far below the host's clock resolution end at once; huge
    // ones never end; values near the float range overflow to infinities
    // without undefined behaviour.
    // at load, where the clock can still tell the ramp's end from its start,
    // and later, where it cannot
    // (the clock's own tick comes one clock unit later, the shortest delay)
    const auto tiny = run_ramp("1 10", {{0, 1, "1e-30"}, {0, 0, "2"},
                                        {50, 1, "1e-30"}, {50, 0, "3"}}, 100);
    ASSERT_EQ(tiny.size(), 4u);
    for (std::size_t i = 0; i < tiny.size(); i++)
    {
        EXPECT_EQ(tiny[i].f(0), i < 2 ? 2.f : 3.f);
        EXPECT_NEAR(tiny[i].time_ms, (i < 2 ? 0 : 50) + (i % 2) * clock_unit_ms, 1e-6);
    }

    const auto endless = run_ramp("1 10", {{0, 1, "1e+30"}, {0, 0, "2"}}, 55);
    ASSERT_EQ(endless.size(), 6u);
    for (const auto &m : endless)
        EXPECT_EQ(m.f(0), 1.f); // zero start slope, practically flat

    const auto huge = run_ramp("-3e+38 10", {{0, 1, "1e-05"}, {0, 0, "3e+38"},
                                             {0, 1, "30"}, {0, 0, "-3e+38"}}, 100);
    ASSERT_FALSE(huge.empty());
    EXPECT_EQ(huge.front().f(0), static_cast<pdfloat>(-3e38));
    EXPECT_EQ(huge.back().f(0), static_cast<pdfloat>(-3e38));
    EXPECT_NEAR(huge.back().time_ms, 30, 1e-6);
}

TEST(Curvramp, NoGrainOrRampTimeBelowTheClocksUnitStopsLogicalTime)
{
    // Grains and ramp times below one clock unit act as one unit: a 0.01 ms
    // ramp at 50 ms gives a value every unit and then the target, and
    // the patch goes on to quit.  A frozen clock would never get there: the
    // process is given a short time, and a counter quits after 1000 outputs.
    const struct { const char *grain; const char *ramp; int outputs; } cases[] = {
        {"1e-30", "0.01", 143}, {"1e-06", "0.01", 143}, {"20", "1e-06", 2},
    };
    for (const auto &c : cases)
    {
        Patch p;
        const auto ids = p.chain({std::string("curvramp 0 ") + c.grain, "probe out"});
        const auto count = p.chain({"t b", "f", "+ 1", "sel 1000"});
        p.connect(ids[0], 0, count[0], 0);
        p.connect(count[2], 0, count[1], 1);
        p.connect(count[3], 0, p.msg("; pd quit"), 0);
        p.at_ms(50, ids[0], 1, c.ramp);
        p.at_ms(50, ids[0], 0, "1");
        p.timeout(30);
        const auto r = p.run_ms(100);
        EXPECT_EQ(r.status, 0) << "the host hung:\n" << r.console;
        const auto out = r.messages("out");
        ASSERT_EQ(out.size(), std::size_t(c.outputs)) << "grain " << c.grain;
        for (std::size_t i = 0; i + 1 < out.size(); i++)
            EXPECT_NEAR(out[i].time_ms, 50 + double(i) * clock_unit_ms, 1e-6) << i;
        EXPECT_EQ(out.back().f(0), 1.f);
        // the tick after the last curve value is a unit later, past the end
        EXPECT_NEAR(out.back().time_ms,
                    50 + std::ceil(std::atof(c.ramp) / clock_unit_ms) * clock_unit_ms, 1e-6);
    }
}
