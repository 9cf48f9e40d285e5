// Golden output of curvramp: every value and its logical time through seeded
// sequences of ramps (long, short, shorter than the grain or than one clock
// unit), retargets in mid-ramp, jumps, "set" and "stop", at several grains,
// compared with the hash rendered when the test was written.

#include "golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using pdtest::Patch;

TEST(GoldenRender, Curvramp)
{
    const char *boxes[] = {"curvramp", "curvramp -3 1", "curvramp 0 0.3", "curvramp 100 7.5"};
    const char *ramp_times[] = {"1e-05", "0.5", "3", "17", "40", "100", "333", "1000", "0", "-5"};
    Patch p;
    std::vector<int> ids;
    for (int k = 0; k < 4; k++)
    {
        char probe[16];
        std::snprintf(probe, sizeof probe, "probe c%d", k);
        ids.push_back(p.chain({boxes[k], probe})[0]);
    }
    golden::Random rng(2024);
    double ms = 0;
    for (int e = 0; e < 400; e++)
    {
        ms += static_cast<int>(rng.uniform(0, 80)); // whole ms, some events at the same time
        const int target = ids[static_cast<int>(rng.uniform(0, 4))];
        // printf rather than string sums, which g++ 12 warns about (falsely)
        char value[32], set[40];
        std::snprintf(value, sizeof value, "%.6g", rng.uniform(-200, 200));
        std::snprintf(set, sizeof set, "set %s", value);
        const double action = rng.uniform(0, 1);
        if (action < 0.6)
        {
            p.at_ms(ms, target, 1, ramp_times[static_cast<int>(rng.uniform(0, 10))]);
            p.at_ms(ms, target, 0, value);
        }
        else if (action < 0.75)
            p.at_ms(ms, target, 0, value);
        else if (action < 0.88)
            p.at_ms(ms, target, 0, set);
        else
            p.at_ms(ms, target, 0, "stop");
    }
    const auto r = p.run_ms(ms + 1500);
    EXPECT_TRUE(r.errors().empty()) << r.console;
#if PD_FLOATSIZE == 64
    // Pd64: the doubles, printed with 17 digits
    const std::string want[] = {"3db254d5f0421e86", "d8bad290d88dbcd4", "c32b8fa22a25e7fc",
                                "a2564ade84bfc7cb"};
#else
    const std::string want[] = {"edb5e5d440166de0", "35689849bae93f09", "c53dad69fb5edfde",
                                "b8342c467ab587a5"};
#endif
    for (int k = 0; k < 4; k++)
    {
        std::vector<std::string> lines;
        char tag[8];
        std::snprintf(tag, sizeof tag, "c%d", k);
        for (const auto &m : r.messages(tag))
        {
            char time[32];
            std::snprintf(time, sizeof time, " @ %.9g", m.time_ms);
            lines.push_back(m.text() + time);
        }
        EXPECT_GT(lines.size(), 100u) << boxes[k];
        EXPECT_EQ(golden::hash_lines(lines), want[k]) << boxes[k] << ": " << lines.size()
                                                       << " outputs";
    }
}
