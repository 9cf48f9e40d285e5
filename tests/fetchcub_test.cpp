// fetchcub~ in the real host: the clamped window, exact whole indices, the
// console lines of the binding, and inputs that must not crash or misread.

#include "pdtest.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

using pdtest::Patch;

namespace {

// A table that is not a straight line, so that every neighbour matters.
const std::vector<pdfloat> table = {1, 4, 2, 8, 5, 6, 1};

// What the reader must give at an index: the clamps, then the cubic.
pdfloat expected_read(const std::vector<pdfloat> &t, double findex)
{
    const int n = static_cast<int>(t.size());
    const int maxindex = n - 3;
    if (!(findex >= 1))
        return t[1];
    int i;
    pdfloat frac;
    if (findex >= maxindex + 1)
    {
        i = maxindex;
        frac = 1;
    }
    else
    {
        i = static_cast<int>(findex);
        frac = static_cast<pdfloat>(findex) - i;
    }
    return reference::catmull_rom(t[i - 1], t[i], t[i + 1], t[i + 2], frac);
}

// Runs fetchcub~ over one block of indices read from an array.
pdtest::RunResult read_indices(const std::vector<pdfloat> &tab, std::vector<pdfloat> indices)
{
    indices.resize(pdtest::block_size, 0.f);
    Patch p;
    p.array("tab", tab);
    p.array("idx", indices);
    p.chain({"tabreceive~ idx", "fetchcub~ tab", "probe~ out 1"});
    p.dsp_on();
    return p.run_blocks(1);
}

} // namespace

TEST(FetchcubTilde, ReadsTheCubicInsideAndHoldsTheGuardPoints)
{
    // n = 7 words: readable range 1 .. 5, maxindex 4.
    const std::vector<pdfloat> indices = {
        1.0f, 0.99f, 0.0f, -5.0f,             // below: word 1
        2.0f, 3.0f, 4.0f, 5.0f,               // whole indices: the word itself
        2.5f, 1.25f, 3.75f, 4.999f, 4.5f,     // inside
        6.0f, 1000000.0f, 1e30f, 3e9f,        // above: word n-2 up to rounding
        -1e30f, -3e9f,                        // far below
    };
    const auto r = read_indices(table, indices);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const auto out = r.block("out", 0);
    ASSERT_EQ(out.size(), 64u) << r.console;
    for (std::size_t k = 0; k < indices.size(); k++)
        EXPECT_EQ(out[k], expected_read(table, indices[k])) << "index " << indices[k];
    // whole indices are exact, and the top clamp lands on word n-2
    EXPECT_EQ(out[4], 2.f);
    EXPECT_EQ(out[5], 8.f);
    EXPECT_EQ(out[7], 6.f);
    EXPECT_FLOAT_EQ(out[13], 6.f);
}

TEST(FetchcubTilde, ReproducesStraightLines)
{
    const auto r = read_indices({0, 10, 20, 30, 40}, {2.5f, 1.5f, 1.0f, 2.75f});
    const auto out = r.block("out", 0);
    ASSERT_EQ(out.size(), 64u) << r.console;
    EXPECT_EQ(out[0], 25.f);
    EXPECT_EQ(out[1], 15.f);
    EXPECT_EQ(out[2], 10.f);
    EXPECT_EQ(out[3], 27.5f);
}

TEST(FetchcubTilde, IndicesReadBetweenPointsAsFarAsTheirTypeResolves)
{
    // A line over 2^14 + 3 points, read a ten-thousandth of a point past
    // point 10000: a float index holds no such fraction there (its step is
    // 1/1024 point) and reads the point itself; Pd64's double index holds it,
    // and the line's value there comes out to within its rounding.  (A float
    // index has no fraction left at all from 2^23 points on.)
    const int n = (1 << 14) + 3;
    std::vector<pdfloat> line(n);
    for (int k = 0; k < n; k++)
        line[k] = static_cast<pdfloat>(k);
    const double index = 10000.0001;
    Patch p;
    p.array("tab", line);
    p.array("idx", std::vector<pdfloat>(pdtest::block_size, static_cast<pdfloat>(index)));
    p.chain({"tabreceive~ idx", "fetchcub~ tab", "probe~ out 1"});
    p.dsp_on();
    const auto r = p.run_blocks(1);
    const auto out = r.block("out", 0);
    ASSERT_EQ(out.size(), 64u) << r.console;
    if constexpr (sizeof(pdfloat) == 8)
    {
        EXPECT_NEAR(out[0], index, 1e-9);
        EXPECT_NE(out[0], 10000.0);
    }
    else
    {
        EXPECT_EQ(out[0], 10000.f);
    }
}

TEST(FetchcubTilde, NonFiniteIndicesAreHeldAtTheEnds)
{
    Patch p;
    p.array("tab", table);
    const auto signals = p.non_finite_signals();
    const char *tags[] = {"inf", "minusinf", "nan"};
    const int sources[] = {signals.inf, signals.minus_inf, signals.nan};
    for (int k = 0; k < 3; k++)
    {
        const int reader = p.obj("fetchcub~ tab");
        p.connect(sources[k], 0, reader, 0);
        p.connect(reader, 0, p.obj(std::string("probe~ ") + tags[k] + " 1"), 0);
    }
    p.dsp_on();
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    ASSERT_EQ(r.block("nan", 0).size(), 64u) << r.console;
    EXPECT_FLOAT_EQ(r.block("inf", 0)[0], 6.f);
    EXPECT_EQ(r.block("minusinf", 0)[0], 4.f);
    EXPECT_EQ(r.block("nan", 0)[0], 4.f);
}

TEST(FetchcubTilde, BlocksShorterThanTheLanesReadAsLongOnes)
{
    // The vector kernels take sets of 4 or 8 samples (2 or 4 in Pd64) and
    // carry one set's split to the next: blocks of one set, of two, and
    // shorter than a set read the same as the host's 64.
    std::vector<pdfloat> indices = {1.0f, 0.99f, -5.0f, 2.0f, 5.0f,  2.5f,  1.25f,
                                    3.75f, 4.999f, 6.0f, 1e30f, -3e9f, 4.5f, 3.0f};
    for (int k = 0; indices.size() < 64; k++)
        indices.push_back(0.5f + 0.0731f * static_cast<pdfloat>(k));
    Patch p;
    {
        std::ofstream f(p.dir() + "/blocked.pd");
        f << "#N canvas 0 0 400 300 12;\n"
             "#X obj 10 10 block~ \\$1;\n"
             "#X obj 10 40 inlet~;\n"
             "#X obj 10 70 fetchcub~ tab;\n"
             "#X obj 10 100 outlet~;\n"
             "#X connect 1 0 2 0;\n#X connect 2 0 3 0;\n";
    }
    p.array("tab", table);
    p.array("idx", indices);
    const int source = p.obj("tabreceive~ idx");
    const int sizes[] = {1, 2, 4, 8, 16, 32};
    for (int size : sizes)
    {
        const int blocked = p.obj("blocked " + std::to_string(size));
        p.connect(source, 0, blocked, 0);
        p.connect(blocked, 0, p.obj("probe~ out" + std::to_string(size) + " 1"), 0);
    }
    p.dsp_on();
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (int size : sizes)
    {
        const auto out = r.block("out" + std::to_string(size), 0);
        ASSERT_EQ(out.size(), 64u) << "block " << size << "\n" << r.console;
        for (std::size_t k = 0; k < indices.size(); k++)
            EXPECT_EQ(out[k], expected_read(table, indices[k]))
                << "block " << size << ", index " << indices[k];
    }
}

TEST(FetchcubTilde, ArraysTooShortForTheWindowGiveZeros)
{
    for (const auto &tab : {std::vector<pdfloat>{5}, {5, 6}, {5, 6, 7}})
    {
        const auto r = read_indices(tab, {0.f, 1.f, 1.5f, 2.f, 100.f, -1.f});
        EXPECT_TRUE(r.errors().empty()) << r.console;
        EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, 0.f)) << tab.size() << " words";
    }
}

TEST(FetchcubTilde, FloatAtTheLeftInletIsTheIndexWithoutASignal)
{
    Patch p;
    p.array("tab", {0, 10, 20, 30, 40});
    const auto ids = p.chain({"fetchcub~ tab", "probe~ out 1"});
    p.at_load(ids[0], 0, "2.5");
    p.dsp_on();
    const auto r = p.run_blocks(1);
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, 25.f)) << r.console;
}

TEST(FetchcubTilde, WithoutANameIsSilentAndSetBindsFromTheNextBlock)
{
    Patch p;
    p.array("tab", {0, 10, 20, 30, 40});
    const auto ids = p.chain({"sig~ 2", "fetchcub~", "probe~ out 2"});
    p.at_block(1, ids[1], 0, "set tab");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    for (const auto &line : r.posts())
        EXPECT_EQ(line.find("fetchcub~"), std::string::npos) << line;
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.block("out", 0), std::vector<pdfloat>(64, 0.f)) << r.console;
    EXPECT_EQ(r.block("out", 1), std::vector<pdfloat>(64, 20.f)) << r.console;
}

TEST(FetchcubTilde, MissingArrayIsReportedAtEveryDspBuildAndGivesZeros)
{
    Patch p;
    p.chain({"sig~ 2", "fetchcub~ nowhere", "probe~ out"});
    p.dsp_on();
    p.send_at_block(1, "; pd dsp 0");
    p.send_at_block(1, "; pd dsp 1");
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.count("error: fetchcub~: nowhere: no such array"), 2) << r.console;
    EXPECT_EQ(r.signal("out"), std::vector<pdfloat>(128, 0.f));
}

TEST(FetchcubTilde, SetToAMissingArrayUnbindsAndKeepsTheName)
{
    Patch p;
    p.array("tab", {0, 10, 20, 30, 40});
    const auto ids = p.chain({"sig~ 2", "fetchcub~ tab", "probe~ out 3"});
    p.at_block(1, ids[1], 0, "set gone");
    // an array made later under the kept name is found at the next DSP build
    p.send_at_block(2, "; pd-test.pd obj 300 10 array define gone 5; gone 0 5 6 7 8 9; "
                       "pd dsp 0; pd dsp 1");
    p.dsp_on();
    const auto r = p.run_blocks(3);
    EXPECT_EQ(r.errors(), std::vector<std::string>{"error: fetchcub~: gone: no such array"});
    EXPECT_EQ(r.block("out", 0)[0], 20.f) << r.console;
    EXPECT_EQ(r.block("out", 1)[0], 0.f);
    EXPECT_EQ(r.block("out", 2)[0], 7.f);
}

TEST(FetchcubTilde, ResizedArrayIsBoundAgain)
{
    Patch p;
    p.array("tab", {0, 10, 20});
    p.chain({"sig~ 2", "fetchcub~ tab", "probe~ out 2"});
    p.send_at_block(1, "; tab resize 5; tab 0 0 10 20 30 40");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.block("out", 0)[0], 0.f); // three words: too short
    EXPECT_EQ(r.block("out", 1)[0], 20.f);
}

TEST(FetchcubTilde, DspMessageFromThePatchIsRefusedWithoutHarm)
{
    Patch p;
    p.array("tab", {0, 10, 20, 30, 40});
    const auto ids = p.chain({"sig~ 2", "fetchcub~ tab", "probe~ out 2"});
    p.at_block(1, ids[1], 0, "dsp");
    p.at_block(1, ids[1], 0, "dsp 1 2 3");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.block("out", 1), std::vector<pdfloat>(64, 20.f)) << r.console;
}
