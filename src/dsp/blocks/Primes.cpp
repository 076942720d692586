/*
 * Finds the prime nearest n by testing odd candidates outward from an odd start, lower before
 * upper, each by trial division with odd divisors.
 */
#include "dsp/blocks/Primes.h"

namespace quenor::dsp
{

namespace
{
// m is odd and at least 3.
bool isOddPrime (int m) noexcept
{
    if (m / 3 < 3)
        return true; // 3, 5, 7

    for (int k = 3;; k += 2)
    {
        // Same as k * k > m, without overflowing.
        if (k > m / k)
            return true;
        if (m % k == 0)
            return false;
    }
}
} // namespace

int nearestPrime (int n) noexcept
{
    int s = n > 3 ? n : 3;
    if (s % 2 == 0)
        ++s;

    for (int j = 0; j < s; j += 2)
    {
        const int lower = s - j;
        if (lower >= 3 && isOddPrime (lower))
            return lower;

        if (j > 0 && isOddPrime (s + j))
            return s + j;
    }
    return s;
}

} // namespace quenor::dsp
