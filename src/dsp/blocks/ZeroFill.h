#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quenor::dsp
{
// Makes buffer hold n zeros in an allocation of exactly n elements, the way a prepare sizes its
// rings. At an unchanged size it keeps the allocation and clears it with one memset, which the
// sanitizers check as one range rather than store by store: preparing again at a rate the engine
// has had costs milliseconds in an instrumented build instead of tens of them.
template <typename T>
void assignZeros (std::vector<T>& buffer, size_t n)
{
    static_assert (std::is_arithmetic_v<T>, "all-zero bits must be the value 0");
    if (buffer.size() != n || buffer.capacity() != n)
        std::vector<T> (n).swap (buffer);
    else if (n > 0)
        std::memset (buffer.data(), 0, n * sizeof (T));
}
} // namespace quenor::dsp
