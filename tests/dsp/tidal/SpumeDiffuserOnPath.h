#pragma once

// The Spume diffuser as the per-path tests start it: set up with its kernels built for path, at
// Evolution 0.7 and warm.

#include "dsp/simd/Path.h"
#include "dsp/tidal/SpumeDiffuser.h"

#include <memory>

inline std::unique_ptr<quenor::dsp::SpumeDiffuser> makeDiffuser (quenor::dsp::simd::Path path)
{
    const quenor::dsp::simd::ScopedPath force { path };
    auto d = std::make_unique<quenor::dsp::SpumeDiffuser>();
    d->setup();
    d->setEvolution (0.7, true);
    return d;
}
