/*
 * Processing an unprepared engine must leave the caller's left and right samples unchanged.
 */
#include "dsp/ReverbEngine.h"
#include <gtest/gtest.h>

TEST(ReverbEngineSmoke, ProcessBeforePrepareLeavesBufferAlone)
{
    ReverbEngine engine;
    float left[4] { 1, 2, 3, 4 }, right[4] { 4, 3, 2, 1 };
    engine.process(left, right, 4);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[3], 1.0f);
}
