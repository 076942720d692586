#include "dsp/blocks/AllpassStage.h"

#include "dsp/simd/Stamp.h"

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
// One channel's chain of four prepared stages over a block, then the chain's own clamp.
template <class F>
QN_SIMD_INLINE void chainBlock (AllpassStage* stages, float* x, size_t count) noexcept
{
    constexpr auto kind = AllpassSanitiser::clampFinite8;
    allpass::chain<kind, F> (stages, 4, x, count);
    allpass::map<F> (x, x, count, [] (auto v) __attribute__ ((always_inline)) { return allpass::sanitised<kind> (v); });
}

// float4 on the baseline: the sanitisers' float8 limits are not paired into SSE2 registers there.
using ChainBlock = simd::StampEach<&chainBlock<simd::float4>, &chainBlock<simd::float8>, &chainBlock<simd::float8>>;
} // namespace

void processAllpassChainPairBlock (std::array<AllpassStage, 4>& left, std::array<AllpassStage, 4>& right, float* xLeft,
                                   float* xRight, size_t count) noexcept
{
    // The chains are independent: each runs alone, sample by sample while one of its stages is
    // empty.
    const auto run = ChainBlock::of (left[0].path);
    for (auto* chain : { &left, &right })
    {
        float* x = chain == &left ? xLeft : xRight;
        if (allpass::shortest (chain->data(), 4) == 0)
        {
            for (size_t n = 0; n < count; ++n)
                x[n] = processAllpassChain (*chain, x[n]);
            continue;
        }
        run (chain->data(), x, count);
    }
}

} // namespace quenor::dsp
