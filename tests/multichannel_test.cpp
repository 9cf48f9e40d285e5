// The signal objects with multichannel inputs (hosts from 0.54 on): state
// kept across DSP builds that change the channel count, new channels at
// rest, and sofilt~ refusing counts it cannot pair.  Every channel's words
// against one-channel boxes, over long runs, are in golden_audio_test.cpp.
// On an older host these cases are skipped.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using pdtest::Patch;

namespace {

struct CountCase
{
    const char *box;
    std::vector<std::pair<int, std::string>> setup; // (inlet, message) at load to every box
    float inputs[3];                // channel c's constant input
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.box;
}

class ChannelCounts : public testing::TestWithParam<CountCase>
{
};

// The box plays two channels, then three (blocks 3 to 5), two (6 to 8) and
// three again (from 9).  Channels 1 and 2 must run on as one-channel boxes
// that never saw a rebuild; channel 3 each time as a box that was at rest
// until then (its input unconnected: a frequency, index or input of 0).
TEST_P(ChannelCounts, KeptChannelsKeepTheirStateNewOnesStartAtRest)
{
    if (!pdtest::host_has_multichannel())
        GTEST_SKIP() << "the host has no multichannel signals";
    const CountCase &cc = GetParam();
    Patch p;
    // word 1 is 0: wavefilt~ at rest (phase 0, frequency 0) feeds its lowpass 0
    p.array("tab", {0.5f, 0, 1, -1, 0.25f, -0.5f, 0.75f, -0.25f, 0.5f, 0, 1});
    int sig[3];
    for (int c = 0; c < 3; c++)
        sig[c] = p.obj("sig~ " + std::to_string(cc.inputs[c]));
    const int two = p.obj("snake~ in 2");
    const int three = p.obj("snake~ in 3");
    for (int c = 0; c < 3; c++)
    {
        if (c < 2)
            p.connect(sig[c], 0, two, c);
        p.connect(sig[c], 0, three, c);
    }
    const int box = p.obj(cc.box);
    const int out = p.obj("snake~ out 3");
    p.connect(two, 0, box, 0);
    p.connect(box, 0, out, 0);
    // one-channel boxes: channels 1 and 2, and channel 3 from block 3 and from 9
    int ref[4];
    for (int k = 0; k < 4; k++)
    {
        ref[k] = p.obj(cc.box);
        p.connect(ref[k], 0, p.obj("probe~ ref" + std::to_string(k)), 0);
        if (k < 2)
            p.connect(sig[k], 0, ref[k], 0);
    }
    for (int c = 0; c < 3; c++)
        p.connect(out, c, p.obj("probe~ ch" + std::to_string(c)), 0);
    for (const auto &[inlet, m] : cc.setup)
    {
        p.at_load(box, inlet, m);
        for (int k : ref)
            p.at_load(k, inlet, m);
    }
    // Patched anew with DSP off, so that the next build is the first one to
    // see the change (each connection made with DSP on rebuilds at once).
    const auto link = [&](const char *verb, int from, int to) {
        return std::string("; pd-test.pd ") + verb + " " + std::to_string(from) + " 0 " +
               std::to_string(to) + " 0";
    };
    const auto rebuild = [](const std::string &links) {
        return "; pd dsp 0" + links + "; pd dsp 1";
    };
    p.send_at_block(3, rebuild(link("disconnect", two, box) + link("connect", three, box) +
                               link("connect", sig[2], ref[2])));
    p.send_at_block(6, rebuild(link("disconnect", three, box) + link("connect", two, box)));
    p.send_at_block(9, rebuild(link("disconnect", two, box) + link("connect", three, box) +
                               link("connect", sig[2], ref[3])));
    p.dsp_on();
    const auto r = p.run_blocks(12);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    for (int k = 0; k < 12; k++)
    {
        for (int c = 0; c < 2; c++)
            EXPECT_EQ(r.block("ch" + std::to_string(c), k), r.block("ref" + std::to_string(c), k))
                << "channel " << c + 1 << ", block " << k;
        if (k >= 3 && k < 6)
        {
            EXPECT_EQ(r.block("ch2", k), r.block("ref2", k)) << "block " << k;
        }
        if (k >= 9)
        {
            EXPECT_EQ(r.block("ch2", k), r.block("ref3", k)) << "block " << k;
        }
    }
    // the comparisons above are not of silence
    EXPECT_NE(r.block("ch2", 11), std::vector<pdfloat>(pdtest::block_size, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ChannelCounts,
    testing::Values(CountCase{"fetchcub~ tab", {}, {2.25f, 3.5f, 7.75f}},
                    CountCase{"wavecub~ tab", {}, {441.f, 1234.5f, 3001.f}},
                    CountCase{"wavefilt~ tab", {{0, "cutoff 2000"}, {0, "upsample 2"}},
                              {441.f, 1234.5f, 3001.f}},
                    // a resonance, whose state rings on from block to block
                    CountCase{"sofilt~", {{1, "-1.8"}, {2, "0.95"}, {3, "0.1"}, {4, "0.2"}, {5, "0.1"}},
                              {1.f, -0.5f, 0.25f}}),
    [](const testing::TestParamInfo<CountCase> &info) {
        const std::string box = info.param.box;
        return box.substr(0, box.find('~'));
    });

// Inlets of 2 and 3 channels cannot be paired: the console says which, and
// the three output channels are silent (never a read past the narrower
// input).  One channel beside three is the case every other filter takes.
TEST(SofiltTildeChannels, CountsThatCannotBePairedAreRefusedWithSilence)
{
    if (!pdtest::host_has_multichannel())
        GTEST_SKIP() << "the host has no multichannel signals";
    Patch p;
    const int two = p.obj("snake~ in 2");
    const int three = p.obj("snake~ in 3");
    for (int c = 0; c < 3; c++)
    {
        const int s = p.obj("sig~ " + std::to_string(c + 1));
        if (c < 2)
            p.connect(s, 0, two, c);
        p.connect(s, 0, three, c);
    }
    const int filter = p.obj("sofilt~");
    p.connect(three, 0, filter, 0);
    p.connect(two, 0, filter, 2);
    p.at_load(filter, 3, "1");
    const int out = p.obj("snake~ out 3");
    p.connect(filter, 0, out, 0);
    for (int c = 0; c < 3; c++)
        p.connect(out, c, p.obj("probe~ ch" + std::to_string(c)), 0);
    p.dsp_on();
    const auto r = p.run_blocks(2);
    EXPECT_EQ(r.errors(), std::vector<std::string>{"error: sofilt~: inlet 3 has 2 channels, not 1 or 3"});
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(r.block("ch" + std::to_string(c), 1), std::vector<pdfloat>(pdtest::block_size, 0));
}

} // namespace
