#pragma once

// For suites run once per lane path: INSTANTIATE_TEST_SUITE_P (EveryPath, Suite,
// ::testing::ValuesIn (simd::allPaths), quenor::test::pathName), with a test body that skips the
// paths the processor does not run (skipUnlessRuns) and forces its path around prepare.

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <string>

namespace quenor::test
{
inline std::string pathName (const ::testing::TestParamInfo<quenor::dsp::simd::Path>& info)
{
    return quenor::dsp::simd::nameOf (info.param);
}
} // namespace quenor::test

// Skips the test when the processor does not run path.
#define QN_SKIP_UNLESS_RUNS(path)                                                                            \
    if (! quenor::dsp::simd::runs (path))                                                                    \
    GTEST_SKIP() << "this processor does not run the " << quenor::dsp::simd::nameOf (path) << " path"
