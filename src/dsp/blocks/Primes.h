#pragma once

namespace quenor::dsp
{

// The prime nearest to n (at least 3) that sizes a delay, so that no two delays share a factor.
// The search is centred on the odd number at or just above n, and the lower prime wins a tie.
int nearestPrime (int n) noexcept;

} // namespace quenor::dsp
