#pragma once

// The Drift character's spectral feedback kernels, applied in place to the eight feedback values.
// Not implemented yet: the values pass unchanged.
class DriftKernels
{
public:
    void prepare (double /*sampleRate*/) {}
    void reset() noexcept {}

    void process (float /*lines*/[8], float /*amount*/, float /*evolution*/, bool /*active*/) noexcept {}
};
