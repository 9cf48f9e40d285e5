// wavefilt~ in the real host: the period of any array and the wrapped
// window, bypass against wavecub~, the lowpass against a reference filter,
// the oversampling factor, the sample rate, and silence while unbound.

#include "ombrel-audio.h"
#include "ombrel-lowpass.h"
#include "pdtest.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <type_traits>

using pdtest::Patch;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

std::vector<pdfloat> random_table(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<pdfloat> value(-1.f, 1.f);
    std::vector<pdfloat> t(size);
    for (auto &v : t)
        v = value(rng);
    return t;
}

std::vector<pdfloat> sine_table(int npoints)
{
    std::vector<pdfloat> t(npoints);
    for (int j = 0; j < npoints; j++)
        t[j] = static_cast<pdfloat>(std::sin(two_pi * (j - 1) / npoints));
    return t;
}

// A probe tag; spelled out because g++ 12 warns (falsely) on "x" + to_string.
std::string tag(std::string prefix, int k)
{
    prefix += std::to_string(k);
    return prefix;
}

// The object, sample for sample: oscillator, sub-steps and lowpass.
struct Model
{
    std::vector<pdfloat> tab;
    pdfloat sr = 44100;
    double phase = 0;
    int upsample = 1;
    pdfloat cutoff = 0;
    reference::Lowpass c = reference::lowpass_bypass;
    pdfloat prev_in = 0, last_in = 0, prev_out = 0, last_out = 0;

    explicit Model(std::vector<pdfloat> t, pdfloat rate = 44100) : tab(std::move(t)), sr(rate) {}

    int npoints() const
    {
        int n = 1;
        while (2 * n <= static_cast<int>(tab.size()))
            n *= 2;
        return n;
    }

    void set_cutoff(pdfloat cut)
    {
        cutoff = cut;
        c = reference::lowpass(cut, double(upsample) * sr);
        if (!(cut > 0))
            prev_in = last_in = prev_out = last_out = 0;
    }

    void set_upsample(int up)
    {
        upsample = up;
        set_cutoff(cutoff);
    }

    std::vector<pdfloat> block(const std::vector<pdfloat> &freq)
    {
        const int n = npoints();
        const pdfloat fn = static_cast<pdfloat>(n);
        const pdfloat conv = fn * (1.f / sr);
        reference::Position pos(phase, fn);
        std::vector<pdfloat> out;
        for (pdfloat f : freq)
        {
            const pdfloat increment = f * conv / static_cast<pdfloat>(upsample);
            for (int k = 0; k < upsample; k++)
            {
                pdfloat frac;
                // each point of the window wrapped on its own
                const int i = pos.read(n, frac, increment);
                const auto at = [&](int j) { return tab[(i + j) % n]; };
                const pdfloat temp = reference::catmull_rom(at(0), at(1), at(2), at(3), frac);
                const pdfloat y = c.fb1 * temp + c.fb2 * last_in + c.fb3 * prev_in -
                                c.fa1 * last_out - c.fa2 * prev_out;
                prev_in = last_in;
                last_in = temp;
                prev_out = last_out;
                last_out = y;
            }
            out.push_back(last_out);
        }
        phase = pos.phase(fn, 1.f / fn);
        return out;
    }

    std::vector<pdfloat> blocks(pdfloat freq, int count)
    {
        std::vector<pdfloat> out;
        for (int k = 0; k < count; k++)
        {
            const auto b = block(std::vector<pdfloat>(pdtest::block_size, freq));
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

// Sends "<selector> NaN" to box target before block k.  A message box
// cannot spell a NaN, so it is made from inf - inf.
void send_nan_at_block(Patch &p, int k, int target, const std::string &selector)
{
    const auto make = p.chain({"f 1e+30", "* 1e+30", "t f f"});
    const int minus = p.obj("-");
    p.connect(make[2], 1, minus, 1);
    p.connect(make[2], 0, minus, 0);
    const auto message = p.chain({"list prepend " + selector, "list trim"});
    p.connect(minus, 0, message[0], 0);
    p.connect(message[1], 0, target, 0);
    p.at_block(k, make[0], 0, "bang");
}

std::vector<pdfloat> concat(std::initializer_list<std::vector<pdfloat>> parts)
{
    std::vector<pdfloat> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(WavefiltTilde, PlaysTheLargestPowerOfTwoOfAnyArray)
{
    // Points past the period hold 1000: they must never show.
    auto t3 = random_table(3, 5), t1000 = random_table(1000, 1), t1027 = random_table(1027, 2);
    t3[2] = 1000.f;
    std::fill(t1000.begin() + 512, t1000.end(), 1000.f);
    std::fill(t1027.begin() + 1024, t1027.end(), 1000.f);
    const std::vector<std::vector<pdfloat>> tables = {{0.75f}, t3, t1000, t1027,
                                                      random_table(16, 3)};
    Patch p;
    for (std::size_t k = 0; k < tables.size(); k++)
    {
        const std::string name = tag("t", int(k));
        p.array(name, tables[k]);
        p.chain({"sig~ 3000", "wavefilt~ " + name, "probe~ " + name + " 3"});
        // frequency 0 at phase 0 reads point 1 (point 0 of a one-point period)
        p.chain({"sig~ 0", "wavefilt~ " + name, "probe~ " + tag("still", int(k)) + " 1"});
    }
    p.dsp_on();
    const auto r = p.run_blocks(3);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (std::size_t k = 0; k < tables.size(); k++)
    {
        Model m(tables[k]);
        const auto out = r.signal(tag("t", int(k)));
        EXPECT_EQ(out, m.blocks(3000, 3)) << tables[k].size() << " points";
        for (pdfloat v : out)
            ASSERT_LT(std::fabs(v), 2.f) << tables[k].size() << " points";
        const pdfloat point1 = tables[k][tables[k].size() > 1 ? 1 : 0];
        EXPECT_EQ(r.block(tag("still", int(k)), 0), std::vector<pdfloat>(64, point1));
    }
}

TEST(WavefiltTilde, WrapsEachWindowPointAroundThePeriod)
{
    // frequency 0 holds the phase; positions near the end read across it
    const int n = 16;
    const auto t = random_table(n, 4);
    const struct { double points; pdfloat frac; int i; } cases[] = {
        {n - 2 + 0.5, 0.5f, n - 2},  // points n-2, n-1, 0, 1
        {n - 1 + 0.25, 0.25f, n - 1}, // n-1, 0, 1, 2
        {n - 3 + 0.75, 0.75f, n - 3}, // n-3, n-2, n-1, 0
        {-0.25, 0.75f, n - 1},        // a negative phase is the period's end
    };
    Patch p;
    p.array("tab", t);
    int k = 0;
    for (const auto &c : cases)
    {
        const auto ids = p.chain({"sig~ 0", "wavefilt~ tab", "probe~ " + tag("c", k++) + " 1"});
        p.at_load(ids[1], 1, std::to_string(c.points / n));
    }
    p.dsp_on();
    const auto r = p.run_blocks(1);
    k = 0;
    for (const auto &c : cases)
    {
        const pdfloat want = reference::catmull_rom(t[c.i % n], t[(c.i + 1) % n],
                                                  t[(c.i + 2) % n], t[(c.i + 3) % n], c.frac);
        const auto out = r.block(tag("c", k++), 0);
        ASSERT_EQ(out.size(), 64u) << r.console;
        EXPECT_NEAR(out[0], want, 1e-6) << c.points;
        EXPECT_EQ(out, std::vector<pdfloat>(64, out[0]));
    }
}

TEST(WavefiltTilde, PhaseInletCountsPeriodsFromTheNextBlock)
{
    auto t = random_table(512, 5);
    Patch p;
    p.array("tab", t);
    const auto ids = p.chain({"sig~ 0", "wavefilt~ tab", "probe~ out 3"});
    p.at_block(1, ids[1], 1, "0.25");
    p.at_block(2, ids[1], 1, "-2.75"); // the same position
    p.dsp_on();
    const auto r = p.run_blocks(3);
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, t[1])) << r.console;
    EXPECT_EQ(r.block("out", 1), std::vector<pdfloat>(64, t[129]));
    EXPECT_EQ(r.block("out", 2), std::vector<pdfloat>(64, t[129]));
}

TEST(WavefiltTilde, BypassIsThePlainOscillatorAndClearsTheLowpass)
{
    // On a table whose last three words repeat its first three, wavecub~
    // plays the same period: bypassed, wavefilt~ must equal it exactly.
    // "zero" filters at a cutoff past half the rate before "cutoff 0" at
    // block 6, "nan" filters before a NaN cutoff there.
    auto t = random_table(64, 6);
    t.insert(t.end(), {t[0], t[1], t[2]});
    std::mt19937 rng(9);
    std::uniform_real_distribution<pdfloat> freq(-5000.f, 5000.f);
    std::vector<pdfloat> freqs(64);
    for (auto &f : freqs)
        f = freq(rng);
    Patch p;
    p.array("tab", t);
    p.array("freq", freqs);
    const int in = p.obj("tabreceive~ freq");
    const char *tags[] = {"plain", "default", "zero", "nan", "up"};
    std::vector<int> objs;
    for (const char *name : tags)
    {
        const int o = p.obj(std::string(name) == "plain" ? "wavecub~ tab" : "wavefilt~ tab");
        p.connect(in, 0, o, 0);
        p.connect(o, 0, p.obj(std::string("probe~ ") + name), 0);
        objs.push_back(o);
    }
    p.at_load(objs[2], 0, "cutoff 40000");
    p.at_load(objs[3], 0, "cutoff 1000");
    p.at_block(6, objs[2], 0, "cutoff 0");
    send_nan_at_block(p, 6, objs[3], "cutoff");
    p.at_load(objs[4], 0, "upsample 0.75");
    p.dsp_on();
    const auto r = p.run_blocks(8);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const auto plain = r.signal("plain");
    ASSERT_EQ(plain.size(), 512u) << r.console;
    EXPECT_EQ(r.signal("default"), plain);
    EXPECT_EQ(r.signal("up"), plain);
    // a cutoff past half the rate is limited to the highest stable one
    const auto blown = r.signal("zero");
    ASSERT_EQ(blown.size(), 512u);
    for (pdfloat v : blown)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NE(std::vector<pdfloat>(blown.begin(), blown.begin() + 384),
              std::vector<pdfloat>(plain.begin(), plain.begin() + 384));
    const auto filtered = r.signal("nan");
    ASSERT_EQ(filtered.size(), 512u);
    EXPECT_NE(std::vector<pdfloat>(filtered.begin(), filtered.begin() + 384),
              std::vector<pdfloat>(plain.begin(), plain.begin() + 384));
    for (const auto &out : {blown, filtered})
        EXPECT_EQ(std::vector<pdfloat>(out.begin() + 384, out.end()),
                  std::vector<pdfloat>(plain.begin() + 384, plain.end()));
}

TEST(WavefiltTilde, LowpassRunsAtTheOversampledRateAndKeepsItsState)
{
    // cutoff 1000 at upsample 1, cutoff 5000 at upsample 4; at block 3 a new
    // cutoff goes on from the state, and at block 5 a new factor is designed
    const auto t = random_table(256, 7);
    Patch p;
    p.array("tab", t);
    const auto a = p.chain({"sig~ 440", "wavefilt~ tab", "probe~ a"});
    const auto b = p.chain({"sig~ 440", "wavefilt~ tab", "probe~ b"});
    p.at_load(a[1], 0, "cutoff 1000");
    p.at_load(b[1], 0, "upsample 4");
    p.at_load(b[1], 0, "cutoff 5000");
    p.at_block(3, a[1], 0, "cutoff 3000");
    p.at_block(5, b[1], 0, "upsample 2");
    p.dsp_on();
    const auto r = p.run_blocks(7);
    EXPECT_TRUE(r.errors().empty()) << r.console;

    Model ma(t);
    ma.set_cutoff(1000);
    const auto a1 = ma.blocks(440, 3);
    ma.set_cutoff(3000);
    EXPECT_EQ(r.signal("a"), concat({a1, ma.blocks(440, 4)}));

    Model mb(t);
    mb.set_upsample(4);
    mb.set_cutoff(5000);
    const auto b1 = mb.blocks(440, 5);
    mb.set_upsample(2);
    EXPECT_EQ(r.signal("b"), concat({b1, mb.blocks(440, 2)}));
    // and it is a lowpass: a 440 Hz table of random points loses its edges
    double rough_in = 0, rough_out = 0;
    Model plain(t);
    const auto raw = plain.blocks(440, 7);
    const auto out = r.signal("a");
    for (std::size_t k = 1; k < raw.size(); k++)
    {
        rough_in += std::fabs(raw[k] - raw[k - 1]);
        rough_out += std::fabs(out[k] - out[k - 1]);
    }
    EXPECT_LT(rough_out, 0.5 * rough_in);
}

TEST(WavefiltTilde, PitchDoesNotDependOnTheOversamplingFactor)
{
    // Bypassed, the outlet keeps the last sub-step: output t is the sine at
    // t + (up - 1) / up samples.  80 blocks at 15 kHz run through more than
    // 2^19 points, which stays right only with the phase reduced every block.
    const int n = 512, blocks = 80;
    const auto t = sine_table(n);
    const struct { const char *arg; int up; pdfloat freq; } cases[] = {
        {"1", 1, 1000}, {"4", 4, 1000}, {"3", 3, -1000}, {"2.9", 2, 15000}, {"4", 4, -15000},
        {"0.5", 1, 15000}, {"0", 1, 15000}, {"-3", 1, 15000},
    };
    Patch p;
    p.array("tab", t);
    int k = 0;
    for (const auto &c : cases)
    {
        const auto ids = p.chain({"wavefilt~ tab", "probe~ " + tag("c", k++)});
        p.at_load(ids[0], 0, std::to_string(c.freq));
        p.at_load(ids[0], 0, std::string("upsample ") + c.arg);
    }
    p.dsp_on();
    const auto r = p.run_blocks(blocks);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    k = 0;
    for (const auto &c : cases)
    {
        const auto out = r.signal(tag("c", k++));
        ASSERT_EQ(out.size(), std::size_t(blocks * 64)) << r.console;
        Model m(t);
        m.set_upsample(c.up);
        EXPECT_EQ(out, m.blocks(c.freq, blocks)) << "upsample " << c.arg;
        const t_float conv = static_cast<t_float>(n) * (1 / static_cast<t_float>(44100));
        const double sub = static_cast<t_float>(c.freq * conv / static_cast<t_float>(c.up));
        double worst = 0;
        for (std::size_t s = 0; s < out.size(); s++)
        {
            const double points = (double(s) * c.up + (c.up - 1)) * sub;
            worst = std::max(worst, std::fabs(out[s] - std::sin(two_pi * points / n)));
        }
        EXPECT_LT(worst, 2e-6) << "upsample " << c.arg << " at " << c.freq << " Hz";
    }
}

TEST(WavefiltTilde, NaNOversamplingFactorIsOne)
{
    const auto t = random_table(32, 8);
    Patch p;
    p.array("tab", t);
    const auto ids = p.chain({"sig~ 2000", "wavefilt~ tab", "probe~ out 1"});
    p.at_load(ids[1], 0, "upsample 3");
    send_nan_at_block(p, 0, ids[1], "upsample");
    p.dsp_on();
    const auto r = p.run_blocks(1);
    Model m(t);
    EXPECT_EQ(r.block("out", 0), m.blocks(2000, 1)) << r.console;
}

TEST(WavefiltTilde, DesignsForTheSampleRateOfItsDspBuild)
{
    // In a subpatch oversampled by 2 the rate is 88200: a cutoff sent before
    // the first build is designed again for that rate, and the pitch follows.
    const auto t = random_table(128, 10);
    Patch p;
    {
        std::ofstream f(p.dir() + "/twice.pd");
        f << "#N canvas 0 0 400 300 12;\n"
             "#X obj 10 10 block~ 64 1 2;\n"
             "#X obj 10 40 sig~ 700;\n"
             "#X obj 10 70 wavefilt~ tab;\n"
             "#X obj 10 100 probe~ twice;\n"
             "#X obj 150 10 loadbang;\n"
             "#X msg 150 40 cutoff 4000;\n"
             "#X connect 1 0 2 0;\n#X connect 2 0 3 0;\n"
             "#X connect 4 0 5 0;\n#X connect 5 0 2 0;\n";
    }
    p.array("tab", t);
    p.obj("twice");
    const auto once = p.chain({"sig~ 700", "wavefilt~ tab", "probe~ once"});
    p.at_load(once[1], 0, "cutoff 4000");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    Model m1(t, 44100), m2(t, 88200);
    m1.set_cutoff(4000);
    m2.set_cutoff(4000);
    EXPECT_EQ(r.signal("once"), m1.blocks(700, 2));
    EXPECT_EQ(r.signal("twice"), m2.blocks(700, 4));
}

TEST(WavefiltTilde, UnboundIsSilentAndResumesWhereItStood)
{
    // set to a missing array at block 2: reported, zeros, phase and lowpass
    // frozen; set back at block 4 and it goes on from there
    const auto t = random_table(64, 11);
    Patch p;
    p.array("tab", t);
    const auto ids = p.chain({"sig~ 1500", "wavefilt~ tab", "probe~ out"});
    const auto unnamed = p.chain({"sig~ 1500", "wavefilt~", "probe~ unnamed"});
    p.at_load(ids[1], 0, "cutoff 2000");
    p.at_block(2, ids[1], 0, "set gone");
    p.at_block(4, ids[1], 0, "set tab");
    p.chain({"sig~ 1500", "wavefilt~ nowhere", "probe~ missing 1"});
    p.send_at_block(5, "; pd dsp 0; pd dsp 1");
    p.dsp_on();
    const auto r = p.run_blocks(6);
    EXPECT_EQ(r.posts(), (std::vector<std::string>{
                             "error: wavefilt~: nowhere: no such array",
                             "error: wavefilt~: gone: no such array",
                             "error: wavefilt~: nowhere: no such array"}))
        << r.console;
    Model m(t);
    m.set_cutoff(2000);
    const auto first = m.blocks(1500, 2);
    EXPECT_EQ(r.signal("out"), concat({first, std::vector<pdfloat>(128, 0.f), m.blocks(1500, 2)}));
    EXPECT_EQ(r.signal("unnamed"), std::vector<pdfloat>(6 * 64, 0.f));
    EXPECT_EQ(r.signal("missing"), std::vector<pdfloat>(64, 0.f));
}

TEST(WavefiltTilde, PeriodsAreCappedAt2To19Points)
{
    // A 2^20-point array plays its first 2^19 points, where the phase is
    // exact: half a period is point 2^18 + 1, not 2^19 + 1.
    Patch p;
    p.array("big", {0});
    const auto ids = p.chain({"sig~ 0", "wavefilt~ big", "probe~ out 1"});
    p.at_load(ids[1], 1, "0.5");
    p.send_at_block(0, "; big resize 1048576; big 262145 3; big 524289 4");
    p.dsp_on();
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, 3.f)) << r.console;
}

namespace {

// The lowpass as stored, bit for bit (words of 4 bytes, or of 8 for Pd64).
using Word = std::conditional_t<sizeof(t_float) == 8, std::uint64_t, std::uint32_t>;
std::vector<Word> bits(const ombrel_lowpass &c)
{
    std::vector<Word> out;
    for (t_float v : {c.fa1, c.fa2, c.fb1, c.fb2, c.fb3})
    {
        Word b;
        std::memcpy(&b, &v, sizeof b);
        out.push_back(b);
    }
    return out;
}

// Both poles of 1 + fa1 z^-1 + fa2 z^-2 strictly inside the unit circle
// (sums of two floats are exact in double; of two of these doubles, near 1
// and 2, in long double's 64 bits).
using Exact = std::conditional_t<sizeof(t_float) == 8, long double, double>;
bool strictly_stable(const ombrel_lowpass &c)
{
    return std::fabs(Exact(c.fa2)) < 1 && std::fabs(Exact(c.fa1)) < 1 + Exact(c.fa2);
}

// At this rate the design angle is the cutoff itself.
constexpr double radians = 2 * 3.1415926;

} // namespace

#if PD_FLOATSIZE == 32
TEST(WavefiltTilde, CutoffsInTheStableRangeDesignAsBeforeTheRestAreLimited)
{
    const struct { pdfloat cut; double rate; ombrel_lowpass c; } in_range[] = {
        {1e-30f, 44100, {-0x1p+1f, 0x1p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
        {9.99999975e-05f, 44100, {-0x1p+1f, 0x1p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
        {0.5f, 44100, {-0x1.fff8d4p+0f, 0x1.fff1aap-1f, 0x0p+0f, 0x0p+0f, 0x0p+0f}},
        {3, 44100, {-0x1.ffd5p+0f, 0x1.ffaa08p-1f, 0x1.ffd504p-25f, 0x1.ffd504p-24f, 0x1.ffd504p-25f}},
        {20, 44100, {-0x1.fee17p+0f, 0x1.fdc3eep-1f, 0x1.0f680cp-19f, 0x1.0f680cp-18f, 0x1.0f680cp-19f}},
        {440, 44100, {-0x1.e78d04p+0f, 0x1.d1055ap-1f, 0x1.eb502cp-11f, 0x1.eb502cp-10f, 0x1.eb502cp-11f}},
        {1000, 44100, {-0x1.c9018p+0f, 0x1.9b5e26p-1f, 0x1.2b64fp-8f, 0x1.2b64fp-7f, 0x1.2b64fp-8f}},
        {5000, 176400, {-0x1.bb9644p+0f, 0x1.856e9p-1f, 0x1.c84102p-8f, 0x1.c84102p-7f, 0x1.c84102p-8f}},
        {10000, 44100, {-0x1.52c998p-3f, 0x1.1820dcp-3f, 0x1.f155dp-3f, 0x1.f155dp-2f, 0x1.f155dp-3f}},
        {20000, 44100, {0x1.91919cp+0f, 0x1.46a7fap-1f, 0x1.9a72ccp-1f, 0x1.9a72ccp+0f, 0x1.9a72ccp-1f}},
        {22000, 44100, {0x1.fd33eep+0f, 0x1.fa6e7cp-1f, 0x1.fd3596p-1f, 0x1.fd3596p+0f, 0x1.fd3596p-1f}},
        {22045, 44100, {0x1.ffb852p+0f, 0x1.ff70b6p-1f, 0x1.ffb856p-1f, 0x1.ffb856p+0f, 0x1.ffb856p-1f}},
        {22047, 44100, {0x1.ffd5p+0f, 0x1.ffaa08p-1f, 0x1.ffd502p-1f, 0x1.ffd502p+0f, 0x1.ffd502p-1f}},
        {100, 1536000, {-0x1.ffd6dap+0f, 0x1.ffadb8p-1f, 0x1.ffd6dcp-26f, 0x1.ffd6dcp-25f, 0x1.ffd6dcp-26f}},
        {23000, 48000, {0x1.cd656cp+0f, 0x1.a2c152p-1f, 0x1.cf630ap-1f, 0x1.cf630ap+0f, 0x1.cf630ap-1f}},
        {23990, 48000, {0x1.ff7c56p+0f, 0x1.fef8e2p-1f, 0x1.ff7c64p-1f, 0x1.ff7c64p+0f, 0x1.ff7c64p-1f}},
        {700000, 1411200, {0x1.f63b1p+0f, 0x1.ecc616p-1f, 0x1.f64f0ep-1f, 0x1.f64f0ep+0f, 0x1.f64f0ep-1f}},
        {40000, 96000, {0x1.406f3cp+0f, 0x1.c80612p-2f, 0x1.593862p-1f, 0x1.593862p+0f, 0x1.593862p-1f}},
        {30000, 88200, {0x1.4d73cp-1f, 0x1.b5e7cap-3f, 0x1.dd76dap-2f, 0x1.dd76dap-1f, 0x1.dd76dap-2f}},
    };
    for (const auto &c : in_range)
        EXPECT_EQ(bits(ombrel_lowpass_design(c.cut, c.rate)), bits(c.c))
            << c.cut << " Hz at " << c.rate;

    const ombrel_lowpass limit = ombrel_lowpass_design(ombrel_lowpass_maxangle, radians);
    EXPECT_TRUE(strictly_stable(limit));
    const struct { pdfloat cut; double rate; } beyond[] = {
        {22048, 44100}, {22050, 44100}, {30000, 44100}, {44000, 44100}, {1e30f, 44100},
        {HUGE_VALF, 44100}, {24000, 48000}, {1, 0}, {FLT_MIN, 1e-300},
    };
    for (const auto &c : beyond)
        EXPECT_EQ(bits(ombrel_lowpass_design(c.cut, c.rate)), bits(limit))
            << c.cut << " Hz at " << c.rate;
    for (pdfloat cut : {-1e-30f, -1.f, -1000.f, -1e30f, -HUGE_VALF, NAN, 0.f})
        EXPECT_EQ(bits(ombrel_lowpass_design(cut, 44100)), bits(ombrel_lowpass_bypass)) << cut;

    // every angle up to the limit designs a stable filter
    for (pdfloat w = 3; w <= ombrel_lowpass_maxangle; w = std::nextafter(w, 4.f))
        ASSERT_TRUE(strictly_stable(ombrel_lowpass_design(w, radians))) << w;
}
#else
// The same in double (a build for Pd64): the design is the double model's,
// word for word, up to the limit of double's own stable angles; beyond it
// the limit; every angle sampled up to it stable, the last million doubles
// below it all.
TEST(WavefiltTilde, CutoffsInTheStableRangeDesignInDoubleTheRestAreLimited)
{
    for (const auto &[cut, rate] : std::initializer_list<std::pair<double, double>>{
             {1e-30, 44100}, {1e-4, 44100}, {0.5, 44100}, {3, 44100}, {440, 44100},
             {1000, 44100}, {5000, 176400}, {10000, 44100}, {20000, 44100}, {22048, 44100},
             {22050, 44100}, {23990, 48000}, {700000, 1411200}, {30000, 88200}})
    {
        const reference::Lowpass m = reference::lowpass(cut, rate);
        const ombrel_lowpass c = ombrel_lowpass_design(cut, rate);
        EXPECT_EQ(bits(c), bits(ombrel_lowpass{m.fa1, m.fa2, m.fb1, m.fb2, m.fb3}))
            << cut << " Hz at " << rate;
        // (the smallest cutoffs design a double pole at z = 1, as in single
        // precision)
        if (cut >= 0.5)
        {
            EXPECT_TRUE(strictly_stable(c)) << cut << " Hz at " << rate;
        }
    }
    const ombrel_lowpass limit = ombrel_lowpass_design(ombrel_lowpass_maxangle, radians);
    EXPECT_TRUE(strictly_stable(limit));
    for (const auto &[cut, rate] : std::initializer_list<std::pair<double, double>>{
             {22051, 44100}, {30000, 44100}, {44000, 44100}, {1e30, 44100}, {HUGE_VAL, 44100},
             {24001, 48000}, {1, 0}, {1e-10, 1e-300}})
        EXPECT_EQ(bits(ombrel_lowpass_design(cut, rate)), bits(limit)) << cut << " Hz at " << rate;
    for (double cut : {-1e-30, -1.0, -1e300, -HUGE_VAL, double(NAN), 0.0})
        EXPECT_EQ(bits(ombrel_lowpass_design(cut, 44100)), bits(ombrel_lowpass_bypass)) << cut;
    for (int k = 0; k <= 1000000; k++)
    {
        const double w = 3 + (ombrel_lowpass_maxangle - 3) * k / 1000000;
        ASSERT_TRUE(strictly_stable(ombrel_lowpass_design(w, radians))) << w;
    }
    double w = ombrel_lowpass_maxangle;
    for (int k = 0; k < 1000000; k++, w = std::nextafter(w, 0.0))
        ASSERT_TRUE(strictly_stable(ombrel_lowpass_design(w, radians))) << w;
}
#endif

TEST(WavefiltTilde, NoCutoffMessageMakesTheLowpassUnstable)
{
    // Past half the rate the design is limited, a negative cutoff is the
    // bypass (and clears the state like 0).
    const auto t = random_table(64, 12);
    const struct { const char *messages[2]; int up; pdfloat cut; } cases[] = {
        {{"cutoff 30000"}, 1, 30000},
        {{"cutoff 1e+30"}, 1, 1e30f},
        {{"cutoff 22050"}, 1, 22050},
        {{"upsample 4", "cutoff 100000"}, 4, 100000},
        {{"cutoff 1000", "cutoff -1000"}, 1, -1000},
        {{"cutoff -1e+30"}, 1, -1e30f},
    };
    Patch p;
    p.array("tab", t);
    int k = 0;
    for (const auto &c : cases)
    {
        const auto ids = p.chain({"sig~ 5000", "wavefilt~ tab", "probe~ " + tag("c", k++)});
        for (const char *m : c.messages)
            if (m)
                p.at_load(ids[1], 0, m);
    }
    p.dsp_on();
    const int blocks = 100;
    const auto r = p.run_blocks(blocks);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    Model plain(t);
    const auto unfiltered = plain.blocks(5000, blocks);
    k = 0;
    for (const auto &c : cases)
    {
        const auto out = r.signal(tag("c", k++));
        Model m(t);
        m.set_upsample(c.up);
        m.set_cutoff(c.cut);
        EXPECT_EQ(out, m.blocks(5000, blocks)) << c.messages[0];
        for (pdfloat v : out)
            ASSERT_LT(std::fabs(v), 4.f) << c.messages[0];
        if (c.cut < 0)
        {
            EXPECT_EQ(out, unfiltered) << c.messages[1];
        }
    }
}

TEST(WavefiltTilde, OversamplingIsBoundedTo32)
{
    // 1e30 steps per sample would stall the host: the process is given a
    // short time, which the bounded factor needs only a fraction of.
    const auto t = random_table(128, 13);
    const char *args[] = {"32", "32.9", "33", "1e+30"};
    Patch p;
    p.array("tab", t);
    int k = 0;
    for (const char *arg : args)
    {
        const auto ids = p.chain({"sig~ 3000", "wavefilt~ tab", "probe~ " + tag("c", k++)});
        p.at_load(ids[1], 0, "cutoff 8000");
        p.at_load(ids[1], 0, std::string("upsample ") + arg);
    }
    p.dsp_on();
    p.timeout(30);
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.status, 0) << "the host stalled:\n" << r.console;
    Model m(t);
    m.set_upsample(32);
    m.set_cutoff(8000);
    const auto want = m.blocks(3000, 2);
    k = 0;
    for (const char *arg : args)
        EXPECT_EQ(r.signal(tag("c", k++)), want) << "upsample " << arg;
}

TEST(WavefiltTilde, DenormalStateIsFlushedAtTheEndOfEachBlock)
{
    // With the CPU's denormals on, a lowpass left to decay from 1 at block 2
    // ends in a cycle of denormals; flushed at the end of a block, it goes
    // silent.  Until then it computes exactly as without the flush.
    // (in double the decay takes eight times as long to reach DBL_MIN)
    const int blocks = sizeof(pdfloat) == 8 ? 240 : 40;
    Patch p;
    p.array("tab", {1});
    const auto ids = p.chain({"sig~ 0", "denormals~", "wavefilt~ tab", "probe~ out"});
    p.at_load(ids[2], 0, "cutoff 1000");
    p.send_at_block(2, "; tab 0 0");
    p.dsp_on();
    const auto r = p.run_blocks(blocks);
    EXPECT_TRUE(r.errors().empty()) << r.console;

    Model m({1});
    m.set_cutoff(1000);
    int first_denormal = -1;
    std::vector<std::vector<pdfloat>> want;
    for (int b = 0; b < blocks; b++)
    {
        if (b == 2)
            m.tab = {0};
        want.push_back(m.blocks(0, 1));
        const pdfloat state[] = {m.prev_in, m.last_in, m.prev_out, m.last_out};
        for (pdfloat v : state)
            if (first_denormal < 0 && v != 0 && std::fabs(v) < std::numeric_limits<pdfloat>::min())
                first_denormal = b;
    }
    ASSERT_GT(first_denormal, 2);
    ASSERT_LT(first_denormal, blocks - 10);
    // without the flush the denormals would go on for ever
    EXPECT_NE(want.back(), std::vector<pdfloat>(64, 0.f));
    for (int b = 0; b <= first_denormal; b++)
        EXPECT_EQ(r.block("out", b), want[b]) << "block " << b << "\n" << r.console;
    for (int b = blocks - 10; b < blocks; b++)
        EXPECT_EQ(r.block("out", b), std::vector<pdfloat>(64, 0.f)) << "block " << b;
}

TEST(WavefiltTilde, BypassKeepsTheNaNThatZeroTimesInfinityMakes)
{
    // cutoff 0 is y = 1 x + 0 x1 + 0 x2 - 0 y1 - 0 y2: once an infinite
    // filter input (the cubic overflowing between two points of opposite
    // sign near the float range, or near the double range in Pd64) has
    // entered the delay values, every output after it is NaN, as the
    // filter's arithmetic gives, until "cutoff 0" clears them
    const pdfloat huge = sizeof(pdfloat) == 8 ? static_cast<pdfloat>(1.6e308) : 3e38f;
    std::vector<pdfloat> t(16);
    for (int k = 0; k < 16; k++)
        t[k] = static_cast<pdfloat>(k % 5) - 2;
    t[9] = huge;
    t[10] = -huge;
    for (const char *up : {"1", "4"})
    {
        Patch p;
        p.array("tab", t);
        const auto ids = p.chain({"sig~ 700", "wavefilt~ tab", "probe~ out 4"});
        p.at_load(ids[1], 0, std::string("upsample ") + up);
        p.at_block(3, ids[1], 0, "cutoff 0");
        p.dsp_on();
        const auto r = p.run_blocks(4);
        const auto out = r.signal("out");
        ASSERT_EQ(out.size(), 256u) << r.console;
        for (int start : {0, 192})
        {
            int first = start;
            while (first < start + 192 && first < 256 && std::isfinite(out[first]))
                first++;
            ASSERT_LT(first, start == 0 ? 192 : 256) << "upsample " << up;
            for (int k = first + 1; k < (start == 0 ? 192 : 256); k++)
                ASSERT_TRUE(std::isnan(out[k])) << "upsample " << up << ", sample " << k;
        }
    }
}
