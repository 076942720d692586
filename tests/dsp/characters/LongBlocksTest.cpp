// Block calls whose work goes through a fixed stack array, asked for more than it holds: each must
// split the work itself and give, bit for bit, what the same work does one call at a time. Under
// the sanitizer build a call that overran its array would stop the test. (The lane sines, whose
// header cannot share a file with these, have the same test in LaneSineTest.cpp.)

#include "FloatBits.h"
#include "dsp/characters/BloomStage.h"
#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/simd/Path.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quenor::dsp;
using namespace enginetest;

namespace
{
// Just past the stack arrays' 256 steps, and several of them with a remainder.
constexpr size_t longCounts[] { 257, 1000 };
} // namespace

TEST (LongBlocks, DriftIdleBlockGivesTheBitsOfSingleSteps)
{
    for (const size_t count : longCounts)
    {
        for (const simd::Path path : simd::allPaths)
        {
            if (! simd::runs (path))
                continue;
            SCOPED_TRACE (::testing::Message() << count << " steps, " << simd::nameOf (path));

            auto block = std::make_unique<DriftKernels>();
            auto single = std::make_unique<DriftKernels>();
            {
                const simd::ScopedPath force { path };
                block->prepare (48000.0);
            }
            {
                const simd::ScopedPath force { simd::Path::baseline };
                single->prepare (48000.0);
            }

            // Lines of the size the network hands over, with loud steps now and then that drive the
            // filters into their +-16 limits (the wide loop's limited run).
            Noise noise (23u);
            std::vector<float> lines (count * drift::numLines);
            for (size_t n = 0; n < count; ++n)
                for (int i = 0; i < drift::numLines; ++i)
                    lines[n * drift::numLines + static_cast<size_t> (i)] = noise.next (n % 97 < 5 ? 40.0f : 1.5f);

            block->idleBlock (lines.data(), count);
            for (size_t n = 0; n < count; ++n)
            {
                float step[drift::numLines];
                std::memcpy (step, lines.data() + n * drift::numLines, sizeof step);
                single->process (step, 0.7f, 0.4f, false);
            }

            for (int k = 0; k < drift::numCombinations; ++k)
            {
                EXPECT_EQ (bitsOf (block->getTiltKernel().getLfos().phase[k]), bitsOf (single->getTiltKernel().getLfos().phase[k]));
                EXPECT_EQ (bitsOf (block->getBandKernel().getLfos().phase[k]), bitsOf (single->getBandKernel().getLfos().phase[k]));
            }

            // The filters' states show in the active steps that follow (on the baseline step for both:
            // a step without steering ahead takes it on every path).
            for (const float evolution : { 0.0f, 0.5f, 1.0f })
            {
                float a[drift::numLines], b[drift::numLines];
                for (int i = 0; i < drift::numLines; ++i)
                    a[i] = b[i] = noise.next (2.0f);
                block->process (a, 0.9f, evolution, true);
                single->process (b, 0.9f, evolution, true);
                for (int i = 0; i < drift::numLines; ++i)
                    ASSERT_EQ (bitsOf (a[i]), bitsOf (b[i])) << "evolution " << evolution << " line " << i;
            }
        }
    }
}

TEST (LongBlocks, BloomLineModulationsBlockGivesTheBitsOfSingleCalls)
{
    for (const size_t count : longCounts)
    {
        for (const float evolution : { 0.0f, 0.8f })
        {
            SCOPED_TRACE (::testing::Message() << count << " calls, evolution " << evolution);
            auto block = std::make_unique<BloomStage>();
            auto single = std::make_unique<BloomStage>();
            block->prepare (96000.0);
            single->prepare (96000.0);

            // Exactly count calls' room, so that a write past it is caught too.
            std::vector<float> blockOffsets (count * BloomStage::numLines), singleOffsets (count * BloomStage::numLines);
            block->lineModulationsBlock (evolution, blockOffsets.data(), count);
            for (size_t n = 0; n < count; ++n)
                single->lineModulations (evolution, true, singleOffsets.data() + n * BloomStage::numLines);

            for (size_t j = 0; j < blockOffsets.size(); ++j)
                ASSERT_EQ (bitsOf (blockOffsets[j]), bitsOf (singleOffsets[j])) << "call " << j / BloomStage::numLines;
            for (size_t line = 0; line < BloomStage::numLines; ++line)
                EXPECT_EQ (bitsOf (block->getLfoPhase (line)), bitsOf (single->getLfoPhase (line))) << "line " << line;
        }
    }
}
