// memgrid_getmem from another external: [bankpeek], a test-only external
// written in C, holds banks through the exported function.

#include "pdtest.h"

#include <gtest/gtest.h>

using pdtest::Patch;

TEST(MemgridGetmem, AnotherExternalSharesTheBankOrIsRefusedItsDimensions)
{
    Patch p;
    // memgrid is loaded first: the host resolves bankpeek's memgrid_getmem then
    const int m = p.obj("memgrid 3 2 peeked");
    const int same = p.obj("bankpeek peeked 3 2");
    const int other = p.obj("bankpeek peeked 3 5");
    const int fresh = p.obj("bankpeek unheld 4 1");
    p.at_load(m, 0, "set 0 0 foo 1 2, put 1 7");
    p.at_load(same, 0, "bang");
    p.at_load(other, 0, "bang");
    p.at_load(fresh, 0, "bang");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.has_line("bankpeek: foo 1 2 | untitled_2 7 0 | dirty 1")) << r.console;
    EXPECT_TRUE(r.has_line("error: memgrid_getmem: memgrid peeked's dimensions must be (3 x 2)"))
        << r.console;
    EXPECT_TRUE(r.has_line("bankpeek: null")) << r.console;
    EXPECT_TRUE(r.has_line("bankpeek: untitled_0 0 0 0 | untitled_1 0 0 0 | dirty 0"))
        << r.console;
}
