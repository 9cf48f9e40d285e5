// Arithmetic of the two oscillators outside the host: the index mask of
// large periods.

#include "ombrel-audio.h"

#include <gtest/gtest.h>

TEST(PhaseMask, IsOneBelowThePeriodForEveryPowerOfTwo)
{
    // from 2^25 on, fnpoints - 1 is not a float: the mask must still have
    // every bit below the period set, or an index could leave the table
    for (int k = 0; k <= 30; k++)
        EXPECT_EQ(ombrel_phase_mask(static_cast<t_float>(1 << k)), (1 << k) - 1) << "2^" << k;
}
