#pragma once

// std::sin of float arguments (the float overload) for many lanes at once, with its bits, for
// arguments in [0, 2 pi]: the delay lines' LFOs. Each pair of lanes takes lanesine's polynomial in
// double, within 1e-15 of the sine; wherever that could round to a float other than the library's
// (within 5e-9 of a rounding boundary, an argument within 1e-6 of a multiple of pi, or outside
// [0, 2 pi]), the lane asks std::sin (float) itself.
//
// The library's float sine is not always correctly rounded: near a boundary it can land on either
// side. Checked for every float from 0 to 2 pi (1,086,918,620 arguments) against this toolchain's
// library (glibc 2.36): a margin of 4e-9 already gave no difference (1e-9 gave 551,735), so 5e-9
// keeps a margin; about one lane in ten falls back. FloatSineTest repeats the check on a sample of
// the range, so another library that rounds differently shows up there.
namespace floatsine
{
// out[i] = std::sin (x[i]) for i < n; n even, at most 64.
void sineOfFloats (const float* x, float* out, int n) noexcept;
} // namespace floatsine
