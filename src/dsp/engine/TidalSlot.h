#pragma once

#include "dsp/blocks/OnePole.h"
#include "dsp/tidal/OutputLeveller.h"
#include "dsp/tidal/TidalNetwork.h"

#include <memory>

namespace quenor::dsp
{

// One tidal character inside the engine: its network (on the heap, it is large), the leveller on
// its output and its own Sub Anchor state.
struct TidalSlot
{
    std::unique_ptr<TidalNetwork> network;
    OutputLeveller leveller;
    OnePole subAnchorFilter;
};

} // namespace quenor::dsp
