/*
 * Stores parameters and transport as given and marks the engine prepared; seeding, reset and
 * processing do nothing, so process leaves both buffers unchanged.
 */
#include "dsp/ReverbEngine.h"

ReverbEngine::ReverbEngine() = default;
ReverbEngine::~ReverbEngine() = default;
void ReverbEngine::setSeed(uint64_t) {}
void ReverbEngine::setParameters(const EngineParameters& p) { params = p; }
void ReverbEngine::prepare(double) { prepared = true; reset(); }
void ReverbEngine::reset() {}
void ReverbEngine::setTransport(const TransportInfo& t) { transport = t; }
void ReverbEngine::process(float*, float*, int) {}
