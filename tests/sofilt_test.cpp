// sofilt~ in the real host: the difference equation sample by sample, the
// delay values loaded by "set"/"clear", kept across DSP restarts and left
// non-finite once they are, agreement with the host's biquad~, and buffers the
// host shares between an inlet and the outlet.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

using pdtest::Patch;

namespace {

constexpr int N = pdtest::block_size;
using Block = std::vector<pdfloat>;

// Inlet numbers of the coefficients.
enum : int { A1 = 1, A2 = 2, B1 = 3, B2 = 4, B3 = 5 };

// x[n-1], x[n-2], y[n-1], y[n-2]
using State = std::array<pdfloat, 4>;

// One block of every input: the signal, then a1 a2 b1 b2 b3.
struct Inputs
{
    std::array<Block, 6> v;
};

// The filter as the object must compute it: single precision, the terms taken
// left to right.  Every block of the run sees the same inputs (tabreceive~).
Block reference(const Inputs &in, int blocks, State s = {})
{
    Block out;
    for (int b = 0; b < blocks; b++)
        for (int i = 0; i < N; i++)
        {
            const pdfloat x = in.v[0][i];
            const pdfloat y = in.v[B1][i] * x + in.v[B2][i] * s[0] + in.v[B3][i] * s[1]
                            - in.v[A1][i] * s[2] - in.v[A2][i] * s[3];
            s = {x, s[0], y, s[2]};
            out.push_back(y);
        }
    return out;
}

// Exact where float expressions are evaluated in float; with excess precision
// (x87) the object and the reference may round differently.
void expect_same_signal(const Block &got, const Block &want, const std::string &what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); i++)
    {
        if (FLT_EVAL_METHOD == 0)
            ASSERT_EQ(got[i], want[i]) << what << ", sample " << i;
        else
            ASSERT_NEAR(got[i], want[i], 1e-5f * (1.f + std::fabs(want[i])))
                << what << ", sample " << i;
    }
}

// "<prefix><k>"; also keeps g++ 12 from a false -Wrestrict on literal + string.
std::string numbered(const char *prefix, int k)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, k);
    return buf;
}

Block random_block(std::mt19937 &rng, pdfloat lo, pdfloat hi)
{
    std::uniform_real_distribution<pdfloat> d(lo, hi);
    Block b(N);
    for (auto &v : b)
        v = d(rng);
    return b;
}

// A block of x in [-1, 1] for the input.
Block test_signal()
{
    std::mt19937 rng(1234);
    return random_block(rng, -1.f, 1.f);
}

// Coefficients drawn anew for every sample; a1 and a2 stay small enough for
// the output to stay in range over a few blocks.
Inputs random_inputs(unsigned seed)
{
    std::mt19937 rng(seed);
    Inputs in;
    in.v[0] = test_signal();
    in.v[A1] = random_block(rng, -0.6f, 0.6f);
    in.v[A2] = random_block(rng, -0.3f, 0.3f);
    in.v[B1] = random_block(rng, -1.f, 1.f);
    in.v[B2] = random_block(rng, -1.f, 1.f);
    in.v[B3] = random_block(rng, -1.f, 1.f);
    return in;
}

// A sofilt~ whose six inlets read arrays x, a1, a2, b1, b2, b3 at signal rate.
//
// Pd hands a new outlet the signal buffer freed last before it, which is the
// buffer of the last inlet whose source has no consumer left.  `shared` picks
// that inlet: its source feeds sofilt~ alone, while every other source also
// feeds a [*~] that waits for sofilt~'s output and so keeps its buffer busy.
// -1 keeps every source busy (separate buffers); 6 feeds all six inlets from
// the x array alone, so that the outlet shares the buffer of every inlet.
// (Checked once with a probe that compared the vectors in its dsp method.)
struct Rig
{
    Patch p;
    int filt = -1;
    int probe = -1;
};

void build_rig(Rig &r, const Inputs &in, int shared, int blocks)
{
    static const char *names[] = {"x", "a1", "a2", "b1", "b2", "b3"};
    int sources[6];
    for (int k = 0; k < 6; k++)
    {
        if (shared == 6 && k > 0)
        {
            sources[k] = sources[0];
            continue;
        }
        r.p.array(names[k], in.v[k]);
        sources[k] = r.p.obj(std::string("tabreceive~ ") + names[k]);
    }
    r.filt = r.p.obj("sofilt~");
    r.probe = r.p.obj(numbered("probe~ out ", blocks));
    r.p.connect(r.filt, 0, r.probe, 0);
    for (int k = 0; k < 6; k++)
    {
        r.p.connect(sources[k], 0, r.filt, k);
        if (shared != 6 && k != shared)
        {
            const int busy = r.p.obj("*~");
            r.p.connect(sources[k], 0, busy, 0);
            r.p.connect(r.filt, 0, busy, 1);
        }
    }
    r.p.dsp_on();
}

// Coefficient inlets left unconnected take floats, like any signal inlet.
void send_coefficients(Patch &p, int filt, int block, const std::array<pdfloat, 5> &c)
{
    for (int k = 0; k < 5; k++)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(c[k]));
        p.at_block(block, filt, k + 1, text);
    }
}

// Reads the four delay values at the start of block `at`: four instances
// share a history written by `history`, then each switches to coefficients
// that copy one delay value to its first output sample.
State state_at(int at, const std::string &creation,
               const std::function<void(Patch &, int filt)> &history)
{
    static const std::array<std::array<pdfloat, 5>, 4> observers = {{
        {0, 0, 0, 1, 0},  // b2 = 1: x[n-1]
        {0, 0, 0, 0, 1},  // b3 = 1: x[n-2]
        {-1, 0, 0, 0, 0}, // a1 = -1: y[n-1]
        {0, -1, 0, 0, 0}, // a2 = -1: y[n-2]
    }};
    Patch p;
    int filts[4];
    for (int k = 0; k < 4; k++)
    {
        filts[k] = p.obj(creation);
        p.connect(filts[k], 0, p.obj(numbered("probe~ s", k)), 0);
        history(p, filts[k]);
        send_coefficients(p, filts[k], at, observers[k]);
    }
    p.dsp_on();
    const auto r = p.run_blocks(at + 1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    State s{};
    for (int k = 0; k < 4; k++)
    {
        const Block b = r.block(numbered("s", k), at);
        EXPECT_EQ(b.size(), std::size_t(N)) << r.console;
        s[k] = b.empty() ? NAN : b[0];
    }
    return s;
}

std::string show(const State &s)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g %g %g %g", s[0], s[1], s[2], s[3]);
    return buf;
}

} // namespace

TEST(SofiltTilde, SetAndClearLoadTheFourDelayValues)
{
    struct Case
    {
        std::string creation;
        std::vector<std::string> messages;
        State want;
    };
    const Case cases[] = {
        {"sofilt~", {}, {0, 0, 0, 0}},
        {"sofilt~ 1 2 foo", {}, {0, 0, 0, 0}}, // creation arguments are ignored
        {"sofilt~", {"set 5"}, {5, 0, 0, 0}},
        {"sofilt~", {"set 0 0 7 3"}, {0, 0, 7, 3}},
        {"sofilt~", {"set -1.5 2.25 1e+30 -4"}, {-1.5f, 2.25f, static_cast<pdfloat>(1e30), -4}},
        {"sofilt~", {"clear 1 2"}, {1, 2, 0, 0}},
        {"sofilt~", {"clear 1 2 3 4"}, {1, 2, 3, 4}},
        {"sofilt~", {"set 1 2 3 4", "clear"}, {0, 0, 0, 0}},
        {"sofilt~", {"set 1 2 3 4", "set"}, {0, 0, 0, 0}},
        {"sofilt~", {"set 1 foo 3 4"}, {1, 0, 3, 4}},
        {"sofilt~", {"set foo 2"}, {0, 2, 0, 0}},
        {"sofilt~", {"set 1 2 3 4 5 6"}, {1, 2, 3, 4}},
    };
    for (const auto &c : cases)
    {
        std::string what = c.creation;
        for (const auto &m : c.messages)
            what += " / " + m;
        // the messages arrive between blocks 0 and 1, after a block of silence
        const State got = state_at(1, c.creation, [&](Patch &p, int filt) {
            for (const auto &m : c.messages)
                p.at_block(1, filt, 0, m);
        });
        EXPECT_EQ(got, c.want) << what << ": got " << show(got);
    }
}

TEST(SofiltTilde, DelaysAndOscillationsFromTheLoadedState)
{
    const Block x = test_signal();
    struct Case
    {
        std::string what;
        std::string message;
        std::array<pdfloat, 5> coefficients; // a1 a2 b1 b2 b3
        std::function<pdfloat(int)> want;
    };
    const Case cases[] = {
        {"identity", "set 9 8 7 6", {0, 0, 1, 0, 0}, [&](int i) { return x[i]; }},
        {"one-sample delay", "set 5", {0, 0, 0, 1, 0},
         [&](int i) { return i == 0 ? 5.f : x[i - 1]; }},
        {"two-sample delay", "set 5", {0, 0, 0, 0, 1},
         [&](int i) { return i == 0 ? 0.f : i == 1 ? 5.f : x[i - 2]; }},
        {"a2 = -1 alternates", "set 0 0 7 3", {0, -1, 0, 0, 0},
         [](int i) { return i % 2 ? 7.f : 3.f; }},
        {"a1 = -1 holds", "set 0 0 7 3", {-1, 0, 0, 0, 0}, [](int) { return 7.f; }},
        {"a1 = 1 flips", "set 0 0 7 3", {1, 0, 0, 0, 0},
         [](int i) { return i % 2 ? 7.f : -7.f; }},
    };
    for (const auto &c : cases)
    {
        Patch p;
        p.array("x", x);
        const auto ids = p.chain({"tabreceive~ x", "sofilt~", "probe~ out 1"});
        p.at_load(ids[1], 0, c.message);
        send_coefficients(p, ids[1], 0, c.coefficients);
        p.dsp_on();
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << r.console;
        Block want(N);
        for (int i = 0; i < N; i++)
            want[i] = c.want(i);
        EXPECT_EQ(r.block("out", 0), want) << c.what << "\n" << r.console;
    }
}

TEST(SofiltTilde, ZeroCoefficientsGiveSilenceAndKeepTheLastTwoInputs)
{
    const Block x = test_signal();
    Patch p;
    p.array("x", x);
    const auto ids = p.chain({"tabreceive~ x", "sofilt~", "probe~ out 2"});
    p.at_load(ids[1], 0, "set 1 2 3 4");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.signal("out"), Block(2 * N, 0.f)) << r.console;

    const State got = state_at(1, "sofilt~", [&](Patch &q, int filt) {
        q.array(numbered("x", filt), x);
        const int src = q.obj(numbered("tabreceive~ x", filt));
        q.connect(src, 0, filt, 0);
        q.at_load(filt, 0, "set 1 2 3 4");
    });
    EXPECT_EQ(got, (State{x[N - 1], x[N - 2], 0, 0})) << show(got);
}

TEST(SofiltTilde, FloatAtTheLeftInletIsTheInputWithoutASignal)
{
    Patch p;
    const auto ids = p.chain({"sofilt~", "probe~ out 1"});
    p.at_load(ids[0], 0, "2.5");
    send_coefficients(p, ids[0], 0, {0, 0, 2, 1, 0});
    p.dsp_on();
    const auto r = p.run_blocks(1);
    Block want(N, 7.5f);
    want[0] = 5.f;
    EXPECT_EQ(r.block("out", 0), want) << r.console;
}

TEST(SofiltTilde, FollowsCoefficientsThatChangeEverySample)
{
    const Inputs in = random_inputs(99);
    Rig rig;
    build_rig(rig, in, -1, 3);
    const auto r = rig.p.run_blocks(3);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    expect_same_signal(r.signal("out"), reference(in, 3), "separate buffers");
}

TEST(SofiltTilde, BlocksShorterThanTheLanesFilterAsLongOnes)
{
    // The vector kernel takes sets of 4 or 8 samples (2 or 4 in Pd64), the
    // last inputs of one set shifted into the next: blocks of one set, of
    // two, and shorter than a set give the host's 64-sample result.
    const Inputs in = random_inputs(5);
    static const char *names[] = {"x", "a1", "a2", "b1", "b2", "b3"};
    Patch p;
    {
        // the inlets in the order of their places, left to right
        std::ofstream f(p.dir() + "/blocked.pd");
        f << "#N canvas 0 0 500 300 12;\n#X obj 10 10 block~ \\$1;\n";
        for (int k = 0; k < 6; k++)
            f << "#X obj " << 10 + 60 * k << " 40 inlet~;\n";
        f << "#X obj 10 70 sofilt~;\n#X obj 10 100 outlet~;\n";
        for (int k = 0; k < 6; k++)
            f << "#X connect " << k + 1 << " 0 7 " << k << ";\n";
        f << "#X connect 7 0 8 0;\n";
    }
    int sources[6];
    for (int k = 0; k < 6; k++)
    {
        p.array(names[k], in.v[k]);
        sources[k] = p.obj(std::string("tabreceive~ ") + names[k]);
    }
    const int sizes[] = {1, 2, 4, 8, 16, 32};
    for (int size : sizes)
    {
        const int blocked = p.obj(numbered("blocked ", size));
        for (int k = 0; k < 6; k++)
            p.connect(sources[k], 0, blocked, k);
        p.connect(blocked, 0, p.obj(numbered("probe~ out", size) + " 2"), 0);
    }
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (int size : sizes)
        expect_same_signal(r.signal(numbered("out", size)), reference(in, 2),
                           numbered("block ", size));
}

TEST(SofiltTilde, SharedInletAndOutletBuffersGiveTheSameResult)
{
    // The arrangement only makes the host share; the result is compared with
    // the reference, which does not depend on buffers.
    const Inputs in = random_inputs(7);
    for (int shared = 0; shared <= 6; shared++)
    {
        Inputs used = in;
        if (shared == 6)
            for (int k = 1; k < 6; k++)
                used.v[k] = in.v[0];
        Rig rig;
        build_rig(rig, used, shared, 2);
        const auto r = rig.p.run_blocks(2);
        EXPECT_TRUE(r.errors().empty()) << r.console;
        expect_same_signal(r.signal("out"), reference(used, 2),
                           shared == 6 ? "every inlet shared"
                                       : numbered("inlet ", shared) + " shared");
    }
}

TEST(SofiltTilde, AgreesWithBiquadOnConstantCoefficients)
{
    // A lowpass at 1 kHz, Q 0.707, designed in double and rounded to float.
    // biquad~ adds its feedback terms, sofilt~ subtracts them.
    const double pi = std::acos(-1.0);
    const double w0 = 2 * pi * 1000 / 44100, alpha = std::sin(w0) / (2 * 0.707);
    const double a0 = 1 + alpha;
    const pdfloat a1 = static_cast<pdfloat>(-2 * std::cos(w0) / a0);
    const pdfloat a2 = static_cast<pdfloat>((1 - alpha) / a0);
    const pdfloat b1 = static_cast<pdfloat>((1 - std::cos(w0)) / 2 / a0);
    const pdfloat b2 = static_cast<pdfloat>((1 - std::cos(w0)) / a0);
    const pdfloat b3 = b1;
    auto num = [](pdfloat v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return std::string(buf);
    };

    Block x = test_signal();
    x[0] = 8; // an impulse on top, so that the ringing is well above rounding
    const int blocks = 8;
    Patch p;
    p.array("x", x);
    const int src = p.obj("tabreceive~ x");
    const int filt = p.obj("sofilt~");
    const int bq = p.obj("biquad~ " + num(-a1) + " " + num(-a2) + " " + num(b1) + " " +
                         num(b2) + " " + num(b3));
    p.connect(src, 0, filt, 0);
    p.connect(src, 0, bq, 0);
    p.connect(filt, 0, p.obj("probe~ sofilt"), 0);
    p.connect(bq, 0, p.obj("probe~ biquad"), 0);
    send_coefficients(p, filt, 0, {a1, a2, b1, b2, b3});
    p.dsp_on();
    const auto r = p.run_blocks(blocks);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const Block got = r.signal("sofilt"), theirs = r.signal("biquad");
    ASSERT_EQ(got.size(), std::size_t(blocks * N)) << r.console;
    ASSERT_EQ(theirs.size(), got.size()) << r.console;

    // The transfer function in double, from the same float coefficients.
    double s[4] = {0, 0, 0, 0}, peak = 0;
    std::vector<double> exact;
    for (int k = 0; k < blocks * N; k++)
    {
        const double in = x[k % N];
        const double y = b1 * in + b2 * s[0] + b3 * s[1] - a1 * s[2] - a2 * s[3];
        s[1] = s[0], s[0] = in, s[3] = s[2], s[2] = y;
        exact.push_back(y);
        peak = std::max(peak, std::fabs(y));
    }
    // Both forms round each step to float; with poles this far inside the
    // unit circle the accumulated error stays within ~100 float ulps of the
    // peak.  A wrong sign or a swapped coefficient is off by the signal itself.
    const double tolerance = 100 * FLT_EPSILON * peak;
    for (int k = 0; k < blocks * N; k++)
    {
        ASSERT_NEAR(got[k], exact[k], tolerance) << "sofilt~, sample " << k;
        ASSERT_NEAR(theirs[k], exact[k], tolerance) << "biquad~, sample " << k;
        ASSERT_NEAR(got[k], theirs[k], tolerance) << "sample " << k;
    }
    EXPECT_GT(peak, 0.5);
}

TEST(SofiltTilde, StateSurvivesDspRestartsAndChainRebuilds)
{
    const Block x = test_signal();
    const State want = {x[N - 1], x[N - 2], x[N - 1], x[N - 2]};
    // a restart; and a rebuild while DSP runs, which the host makes when an
    // array used in DSP (here the input's) is resized
    for (const bool restart : {true, false})
    {
        const State got = state_at(1, "sofilt~", [&](Patch &p, int filt) {
            const std::string name = numbered("x", filt);
            p.array(name, x);
            p.connect(p.obj("tabreceive~ " + name), 0, filt, 0);
            send_coefficients(p, filt, 0, {0, 0, 1, 0, 0});
            p.send_at_block(1, restart ? "; pd dsp 0; pd dsp 1" : "; " + name + " resize 128");
        });
        EXPECT_EQ(got, want) << (restart ? "restart" : "rebuild") << ": got " << show(got);
    }
}

TEST(SofiltTilde, NonFiniteStateStaysNonFiniteUntilCleared)
{
    // y[n] = 1 + 2 y[n-1] overflows after 128 samples (1024 in double: block
    // o); then zero coefficients still multiply the infinite state (0 * inf
    // is NaN) until "clear".
    const int o = std::numeric_limits<pdfloat>::max_exponent / N;
    Patch p;
    const auto ids = p.chain({"sig~ 1", "sofilt~", "probe~ out"});
    send_coefficients(p, ids[1], 0, {-2, 0, 1, 0, 0});
    send_coefficients(p, ids[1], o + 1, {0, 0, 0, 0, 0});
    send_coefficients(p, ids[1], o + 3, {0.5f, 0.25f, 1, 1, 1});
    p.at_block(o + 4, ids[1], 0, "clear");
    p.dsp_on();
    const auto r = p.run_blocks(o + 6);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const Block out = r.signal("out");
    ASSERT_EQ(out.size(), std::size_t((o + 6) * N)) << r.console;
    EXPECT_EQ(out[0], 1.f);
    EXPECT_EQ(out[1], 3.f);
    EXPECT_TRUE(std::isinf(out[o * N])) << out[o * N];
    for (int k = o * N; k < (o + 4) * N; k++)
        ASSERT_FALSE(std::isfinite(out[k])) << "sample " << k;
    for (int k = (o + 4) * N; k < (o + 6) * N; k++)
        ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
    EXPECT_EQ(out[(o + 4) * N], 1.f); // b1 * 1 from a cleared state
}

TEST(SofiltTilde, DspMessageFromThePatchIsRefusedWithoutHarm)
{
    Patch p;
    const auto ids = p.chain({"sig~ 2", "sofilt~", "probe~ out 2"});
    send_coefficients(p, ids[1], 0, {0, 0, 1, 0, 0});
    p.at_block(1, ids[1], 0, "dsp");
    p.at_block(1, ids[1], 0, "dsp 1 2 3");
    p.at_block(1, ids[1], 0, "bang");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.block("out", 1), Block(N, 2.f)) << r.console;
}
