// The demo in the real host: the piece renders its WAV file through its own
// [writesf~] without a console error, and each small demo of one object
// starts on a click (a bang into its box), not when it is loaded.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string demo_dir = OMBREL_DEMO_DIR;

// The 16-bit samples of a PCM WAV file, scaled to [-1, 1); empty if unreadable.
std::vector<float> wav_samples(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4))
        return {};
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4))
    {
        if (std::memcmp(&bytes[at], "data", 4))
            continue;
        std::vector<float> out;
        for (std::size_t i = at + 8; i + 2 <= std::min<std::size_t>(bytes.size(), at + 8 + u32(at + 4)); i += 2)
        {
            std::int16_t s;
            std::memcpy(&s, &bytes[i], 2);
            out.push_back(s / 32768.f);
        }
        return out;
    }
    return {};
}

} // namespace

TEST(Demo, PieceRendersSixteenSecondsToItsWavWithoutErrors)
{
    pdtest::Patch scratch; // only for its fresh directory
    const std::string wav = scratch.dir() + "/piece.wav";
    // As ./scripts/demo.sh runs it: the piece (16 s) ends with "ombrel-demo-done",
    // and the quitter of the demo script then waits, in real time, until
    // writesf~'s writer thread has written the whole file. In batch mode
    // logical time runs far ahead of the clock, so the harness's own quitter
    // only stands by, very late.
    const int blocks = 20'000'000;
    const auto r = pdtest::run_file(demo_dir + "/ombrel-demo.pd", blocks,
                                    {"-open", OMBREL_SOURCE_DIR "/scripts/quit-after-demo.pd",
                                     "-send", "ombrel-demo-render open " + wav});
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(r.errors().empty()) << r.console;

    const auto samples = wav_samples(wav);
    ASSERT_EQ(samples.size(), 16u * 44100u) << "no 16 s mono WAV at " << wav;
    float peak = 0;
    double energy = 0;
    for (float s : samples)
    {
        peak = std::max(peak, std::fabs(s));
        energy += double(s) * s;
    }
    const double rms = std::sqrt(energy / samples.size());
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 0.99f) << "the piece clips";
    EXPECT_GT(rms, 0.02);
}

class ObjectDemo : public ::testing::TestWithParam<std::string> {};

TEST_P(ObjectDemo, StartsOnAClickAndRunsWithoutErrors)
{
    for (bool click : {false, true})
    {
        pdtest::Patch p;
        const int box = p.obj(GetParam());
        if (click)
            p.at_load(box, 0, "bang");
        const auto r = p.run_ms(2500, {"-path", demo_dir});
        EXPECT_EQ(r.status, 0) << r.console;
        EXPECT_TRUE(r.errors().empty()) << r.console;
        // the banner a library prints when it loads is not the demo's output
        auto posts = r.posts();
        std::erase_if(posts, [](const std::string &l) { return l.find("/pd v") != std::string::npos; });
        if (click)
            EXPECT_FALSE(posts.empty()) << "the demo printed nothing:\n" << r.console;
        else
            EXPECT_TRUE(posts.empty()) << "the demo started without a click:\n" << r.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, ObjectDemo,
                         ::testing::Values("demo-fetchcub", "demo-curvramp", "demo-sofilt",
                                           "demo-oscillators", "demo-memgrid"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
