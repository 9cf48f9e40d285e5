// wavecub~ in the real host: the 2^k + 3 size rule and its console line, the
// waveform against a sine and against a sample-exact model, the phase inlet,
// the phase carried across blocks and tables, and silence while unbound.

#include "pdtest.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using pdtest::Patch;

namespace {

constexpr double sr = 44100;
constexpr double two_pi = 2 * std::numbers::pi;

// One period of a sine over N points plus the guard words: word j holds the
// sine at (j - 1) / N of the period.
std::vector<pdfloat> sine_table(int npoints)
{
    std::vector<pdfloat> t(npoints + 3);
    for (int j = 0; j < npoints + 3; j++)
        t[j] = static_cast<pdfloat>(std::sin(two_pi * (j - 1) / npoints));
    return t;
}

// The oscillator over one block, sample for sample: the phase (in periods)
// is carried in and out like x_phase.
std::vector<pdfloat> model_block(const std::vector<pdfloat> &tab, const std::vector<pdfloat> &freq,
                               double &phase)
{
    const int npoints = static_cast<int>(tab.size()) - 3;
    const pdfloat fnpoints = static_cast<pdfloat>(npoints);
    const pdfloat conv = fnpoints * (1.f / static_cast<pdfloat>(sr));
    reference::Position pos(phase, fnpoints);
    std::vector<pdfloat> out;
    for (pdfloat f : freq)
    {
        pdfloat frac;
        const int i = pos.read(npoints, frac, f * conv);
        out.push_back(reference::catmull_rom(tab[i], tab[i + 1], tab[i + 2], tab[i + 3], frac));
    }
    phase = pos.phase(fnpoints, 1.f / fnpoints);
    return out;
}

std::vector<pdfloat> model_blocks(const std::vector<pdfloat> &tab, pdfloat freq, int blocks,
                                double &phase)
{
    std::vector<pdfloat> out;
    for (int k = 0; k < blocks; k++)
    {
        const auto b = model_block(tab, std::vector<pdfloat>(pdtest::block_size, freq), phase);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Points per sample exactly as the object forms them, for the sine references.
double increment(pdfloat freq, int npoints)
{
    const pdfloat conv = static_cast<pdfloat>(npoints) * (1.f / static_cast<pdfloat>(sr));
    return static_cast<pdfloat>(freq * conv);
}

// A probe tag; spelled out because g++ 12 warns (falsely) on "x" + to_string.
std::string tag(std::string prefix, int k)
{
    prefix += std::to_string(k);
    return prefix;
}

std::string message_for(const std::string &name, int size)
{
    return "error: " + name + ": number of points (" + std::to_string(size) +
           ") not a power of 2 plus three";
}

} // namespace

TEST(WavecubTilde, AcceptsExactlyPowersOfTwoPlusThreeAndNamesTheWholeSize)
{
    const std::vector<int> accepted = {4, 5, 7, 11, 19, 515, 1027};
    const std::vector<int> refused = {1, 2, 3, 6, 8, 512, 516, 1028};
    std::mt19937 rng(3);
    std::uniform_real_distribution<pdfloat> value(-1.f, 1.f);
    Patch p;
    std::vector<std::vector<pdfloat>> tables;
    for (int size : accepted)
    {
        std::vector<pdfloat> t(size);
        for (auto &v : t)
            v = value(rng);
        tables.push_back(t);
        const std::string name = "ok" + std::to_string(size);
        p.array(name, t);
        p.chain({"sig~ 3000", "wavecub~ " + name, "probe~ " + name + " 2"});
    }
    for (int size : refused)
    {
        const std::string name = "no" + std::to_string(size);
        p.array(name, std::vector<pdfloat>(size, 1.f));
        p.chain({"sig~ 3000", "wavecub~ " + name, "probe~ " + name + " 1"});
    }
    p.dsp_on();
    const auto r = p.run_blocks(2);

    std::vector<std::string> want_errors;
    for (int size : refused)
        want_errors.push_back(message_for("no" + std::to_string(size), size));
    auto errors = r.errors();
    std::sort(errors.begin(), errors.end());
    std::sort(want_errors.begin(), want_errors.end());
    EXPECT_EQ(errors, want_errors) << r.console;

    for (std::size_t k = 0; k < accepted.size(); k++)
    {
        double phase = 0;
        const std::string name = "ok" + std::to_string(accepted[k]);
        EXPECT_EQ(r.signal(name), model_blocks(tables[k], 3000, 2, phase)) << name;
    }
    for (int size : refused)
        EXPECT_EQ(r.block("no" + std::to_string(size), 0), std::vector<pdfloat>(64, 0.f)) << size;
}

TEST(WavecubTilde, RefusedArrayIsPickedUpWhenResizedToAnAcceptedSize)
{
    Patch p;
    p.array("tab", std::vector<pdfloat>(512, 0.5f));
    p.chain({"sig~ 100", "wavecub~ tab", "probe~ out 2"});
    // still marked for the DSP chain although refused: the resize rebuilds it
    p.send_at_block(1, "; tab resize 515; tab const 0.5");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.errors(), std::vector<std::string>{message_for("tab", 512)}) << r.console;
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, 0.f));
    EXPECT_EQ(r.block("out", 1), std::vector<pdfloat>(64, 0.5f));
}

TEST(WavecubTilde, PlaysASineAtTheGivenFrequencyForwardsAndBackwards)
{
    // Over 80 blocks at 15 kHz the phase runs through more than 2^19 points:
    // the result stays right only if the phase is reduced after every block.
    const int npoints = 512, blocks = 80;
    const auto tab = sine_table(npoints);
    const pdfloat freqs[] = {440.f, -440.f, 15000.f, -15000.f};
    Patch p;
    p.array("tab", tab);
    for (pdfloat f : freqs)
    {
        const auto ids = p.chain({"wavecub~ tab", "probe~ " + tag("f", int(f))});
        p.at_load(ids[0], 0, std::to_string(f)); // a float: frequency without a signal
    }
    p.dsp_on();
    const auto r = p.run_blocks(blocks);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (pdfloat f : freqs)
    {
        const auto out = r.signal(tag("f", int(f)));
        ASSERT_EQ(out.size(), std::size_t(blocks * 64)) << r.console;
        const double step = increment(f, npoints);
        double worst = 0;
        for (std::size_t t = 0; t < out.size(); t++)
            worst = std::max(worst, std::fabs(out[t] - std::sin(two_pi * (t * step) / npoints)));
        EXPECT_LT(worst, 2e-6) << f << " Hz";
        double phase = 0;
        EXPECT_EQ(out, model_blocks(tab, f, blocks, phase)) << f << " Hz";
    }
}

TEST(WavecubTilde, FollowsTheFrequencySignalSampleBySample)
{
    // The frequency of sample j moves the phase for sample j + 1.
    std::mt19937 rng(5);
    std::uniform_real_distribution<pdfloat> freq(-8000.f, 8000.f);
    std::vector<pdfloat> freqs(64);
    for (auto &f : freqs)
        f = freq(rng);
    const auto tab = sine_table(64);
    Patch p;
    p.array("tab", tab);
    p.array("freq", freqs);
    p.chain({"tabreceive~ freq", "wavecub~ tab", "probe~ out 3"});
    p.dsp_on();
    const auto r = p.run_blocks(3);
    std::vector<pdfloat> want;
    double phase = 0;
    for (int k = 0; k < 3; k++)
    {
        const auto b = model_block(tab, freqs, phase);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(r.signal("out"), want) << r.console;
}

TEST(WavecubTilde, PhaseInletSetsThePositionInPeriodsFromTheNextBlock)
{
    // frequency 0 holds the phase: every sample is the table at that phase
    const auto tab = sine_table(512);
    const struct { const char *phase; double reads_at; } cases[] = {
        {"0.25", 0.25}, {"-0.25", 0.75}, {"5.3", 0.3}, {"1000.25", 0.25},
        {"-1000.75", 0.25}, {"0.5", 0.5}, {"-3", 0},
    };
    Patch p;
    p.array("tab", tab);
    int k = 0;
    for (const auto &c : cases)
    {
        const auto ids = p.chain({"sig~ 0", "wavecub~ tab", "probe~ " + tag("c", k++) + " 2"});
        p.at_load(ids[1], 1, c.phase);
    }
    // set between blocks: the block before still plays the old phase
    const auto late = p.chain({"sig~ 0", "wavecub~ tab", "probe~ late 3"});
    p.at_block(2, late[1], 1, "0.25");
    p.dsp_on();
    const auto r = p.run_blocks(3);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    k = 0;
    for (const auto &c : cases)
    {
        const auto out = r.signal(tag("c", k++));
        ASSERT_EQ(out.size(), 128u) << r.console;
        // the float the inlet passes on
        double phase = sizeof(pdfloat) == 8 ? std::stod(c.phase) : std::stof(c.phase);
        // both blocks as the model plays them, the phase carried across (in
        // double the fraction's 32 bits show the phase's reduction to one
        // period at the end of the first)
        double carried = phase;
        const pdfloat want = model_block(tab, {0.f}, phase)[0];
        EXPECT_EQ(out, model_blocks(tab, 0.f, 2, carried)) << c.phase;
        if constexpr (sizeof(pdfloat) == 4)
        {
            EXPECT_EQ(out, std::vector<pdfloat>(128, want)) << c.phase;
        }
        EXPECT_NEAR(want, std::sin(two_pi * c.reads_at), 1e-5) << c.phase;
    }
    EXPECT_EQ(r.block("late", 1), std::vector<pdfloat>(64, 0.f)); // word 1: sin 0
    EXPECT_EQ(r.block("late", 2), std::vector<pdfloat>(64, tab[129]));
}

TEST(WavecubTilde, KeepsThePhaseAcrossTablesAndStandsStillWhileUnbound)
{
    // 515 words, then at block 2 a table of 67 words: the position within
    // the period carries over; unbound at blocks 4-5 (zeros, phase held);
    // back to the first table at block 6.
    const auto big = sine_table(512), small = sine_table(64);
    const pdfloat f = 1234.5f;
    Patch p;
    p.array("big", big);
    p.array("small", small);
    const auto ids = p.chain({"sig~ 1234.5", "wavecub~ big", "probe~ out"});
    p.at_block(2, ids[1], 0, "set small");
    p.at_block(4, ids[1], 0, "set gone");
    p.at_block(6, ids[1], 0, "set big");
    p.dsp_on();
    const auto r = p.run_blocks(8);
    EXPECT_EQ(r.errors(), std::vector<std::string>{"error: wavecub~: gone: no such array"});

    double phase = 0;
    std::vector<pdfloat> want = model_blocks(big, f, 2, phase);
    for (const auto &b : {model_blocks(small, f, 2, phase), std::vector<pdfloat>(128, 0.f),
                          model_blocks(big, f, 2, phase)})
        want.insert(want.end(), b.begin(), b.end());
    const auto out = r.signal("out");
    EXPECT_EQ(out, want) << r.console;
    // and it is the same sine throughout, minus the two silent blocks
    ASSERT_EQ(out.size(), 512u);
    double periods = 0;
    for (int t = 0; t < 512; t++)
    {
        if (t >= 256 && t < 384)
            continue;
        const int npoints = (t >= 128 && t < 256) ? 64 : 512;
        EXPECT_NEAR(out[t], std::sin(two_pi * periods), npoints == 64 ? 2e-4 : 2e-6) << t;
        periods += increment(f, npoints) / npoints;
    }
}

TEST(WavecubTilde, OneStepPeriodDrawsBetweenItsInnerWords)
{
    // 4 words: N = 1, every sample reads words 0..3 at the phase's fraction
    const std::vector<pdfloat> tab = {3, -1, 2, 7};
    Patch p;
    p.array("tab", tab);
    const auto ids = p.chain({"sig~ 0", "wavecub~ tab", "probe~ out 1"});
    p.at_load(ids[1], 1, "2.375");
    p.dsp_on();
    const auto r = p.run_blocks(1);
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, reference::catmull_rom(3, -1, 2, 7, 0.375f)))
        << r.console;
}

TEST(WavecubTilde, WithoutANameIsSilentAndMissingArraysAreReportedAtEveryBuild)
{
    Patch p;
    p.array("tab", sine_table(8));
    const auto unnamed = p.chain({"sig~ 1000", "wavecub~", "probe~ unnamed 2"});
    p.chain({"sig~ 1000", "wavecub~ nowhere", "probe~ missing 2"});
    p.at_block(1, unnamed[1], 0, "set tab");
    p.send_at_block(1, "; pd dsp 0; pd dsp 1");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    // the unnamed one says nothing at either build
    EXPECT_EQ(r.posts(), std::vector<std::string>(2, "error: wavecub~: nowhere: no such array"));
    EXPECT_EQ(r.signal("missing"), std::vector<pdfloat>(128, 0.f));
    EXPECT_EQ(r.block("unnamed", 0), std::vector<pdfloat>(64, 0.f));
    // the phase did not move while unbound: bound, it starts at 0
    double phase = 0;
    EXPECT_EQ(r.block("unnamed", 1), model_blocks(sine_table(8), 1000, 1, phase));
}
