// What wavecub~ and wavefilt~ share in the real host.

#include "pdtest.h"

#include <gtest/gtest.h>

using pdtest::Patch;

TEST(OscillatorsTilde, DspMessageFromThePatchIsRefusedWithoutHarm)
{
    Patch p;
    p.array("tab", std::vector<float>(7, 0.25f));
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
        EXPECT_EQ(r.block(name, 1), std::vector<float>(64, 0.25f)) << name << r.console;
}
