// What wavecub~ and wavefilt~ share in the real host.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <cmath>

using pdtest::Patch;

namespace {

// "o<k>"; spelled out because g++ 12 warns (falsely) on "o" + to_string.
std::string tag(int k)
{
    std::string s = "o";
    s += std::to_string(k);
    return s;
}

} // namespace

TEST(OscillatorsTilde, DspMessageFromThePatchIsRefusedWithoutHarm)
{
    Patch p;
    p.array("tab", std::vector<pdfloat>(7, 0.25f));
    for (const char *name : {"wavecub~", "wavefilt~"})
    {
        const auto ids = p.chain({"sig~ 100", std::string(name) + " tab",
                                  std::string("probe~ ") + name + " 2"});
        p.at_block(1, ids[1], 0, "dsp");
        p.at_block(1, ids[1], 0, "dsp 1 2 3");
    }
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.status, 0) << r.console;
    for (const char *name : {"wavecub~", "wavefilt~"})
        EXPECT_EQ(r.block(name, 1), std::vector<pdfloat>(64, 0.25f)) << name << r.console;
}

TEST(OscillatorsTilde, NonFiniteAndHugeInputsStayInsideTheTable)
{
    // Frequencies and phases far beyond the exact range, infinite or NaN:
    // the index is masked, so every read stays in the table and every
    // output is a cubic of its points (within 1.25 of a table in [-1, 1]).
    Patch p;
    p.array("tab", {0.5f, -1, 1, -0.5f, 0.25f, 1, -1, 0.75f, 0.1f, -0.2f, 0.9f});
    const auto signals = p.non_finite_signals();
    const int sources[] = {signals.huge, signals.inf, signals.minus_inf, signals.nan};
    const auto phase_inf = p.chain({"f 1e+30", "* 1e+30", "t f f"});
    const int phase_nan = p.obj("-");
    p.connect(phase_inf[2], 1, phase_nan, 1);
    p.connect(phase_inf[2], 0, phase_nan, 0);
    int k = 0;
    for (const char *name : {"wavecub~ tab", "wavefilt~ tab"})
        for (int source : sources)
            for (const char *phase : {"none", "1e+30", "-3e+38", "inf", "nan"})
            {
                const int osc = p.obj(name);
                p.connect(source, 0, osc, 0);
                p.connect(osc, 0, p.obj("probe~ " + tag(k++) + " 2"), 0);
                if (std::string(phase) == "inf")
                    p.connect(phase_inf[1], 0, osc, 1);
                else if (std::string(phase) == "nan")
                    p.connect(phase_nan, 0, osc, 1);
                else if (std::string(phase) != "none")
                    p.at_block(1, osc, 1, phase);
                if (std::string(name) == "wavefilt~ tab")
                    p.at_load(osc, 0, "upsample 3");
            }
    p.at_block(1, phase_inf[0], 0, "bang");
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (int j = 0; j < k; j++)
    {
        const auto out = r.signal(tag(j));
        ASSERT_EQ(out.size(), 128u) << j << r.console;
        for (pdfloat v : out)
            ASSERT_LE(std::fabs(v), 1.25f) << "case " << j;
    }
}
