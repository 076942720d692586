#pragma once

#include "dsp/blocks/ZeroFill.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// A fractional delay ring read by linear interpolation. Any length is allowed (prime lengths
// included); positions advance modulo the length. An empty line reads 0 and ignores writes.
class DelayLine
{
public:
    // Allocates: never on the audio path.
    void prepare (size_t size)
    {
        assignZeros (buffer, size < 4 ? 4 : size);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    size_t size() const noexcept { return buffer.size(); }

    // For readers that step several lines side by side: the ring and the next write position.
    const float* data() const noexcept { return buffer.data(); }
    float* data() noexcept { return buffer.data(); }
    uint64_t position() const noexcept { return writeIndex; }

    void write (float x) noexcept
    {
        if (buffer.empty())
            return;

        buffer[writeIndex] = x;
        advance();
    }

    // Read-before-write tap: delay 1 is the most recently written sample. The delay is limited to
    // [1, N - 2]; a non-finite delay reads at 1.
    float read (float delay) const noexcept
    {
        if (buffer.empty())
            return 0.0f;

        return interpolate (limitDelay (delay, 1.0f));
    }

    // Write-then-read tap: delay 0 returns x itself. The delay is limited to [0, N - 2]; a
    // non-finite delay reads at 0.
    float writeAndRead (float x, float delay) noexcept
    {
        if (buffer.empty())
            return x;

        buffer[writeIndex] = x;
        const float y = interpolate (limitDelay (delay, 0.0f));
        advance();
        return y;
    }

    // writeAndRead on two lines at once, both at the same delay. Lines of one size stepped
    // together share their write position, so they share the read position too: found once.
    static void writeAndReadPair (DelayLine& a, DelayLine& b, float xa, float xb, float delay, float& ya, float& yb) noexcept
    {
        const auto n = static_cast<uint64_t> (a.buffer.size());
        if (n == 0 || n != b.buffer.size() || a.writeIndex != b.writeIndex)
        {
            ya = a.writeAndRead (xa, delay);
            yb = b.writeAndRead (xb, delay);
            return;
        }

        const uint64_t w = a.writeIndex;
        a.buffer[w] = xa;
        b.buffer[w] = xb;
        uint64_t i = 0, next = 0;
        const float frac = a.readPosition (a.limitDelay (delay, 0.0f), i, next);
        const float a0 = a.buffer[i], a1 = a.buffer[next];
        const float b0 = b.buffer[i], b1 = b.buffer[next];
        ya = a0 + (a1 - a0) * frac;
        yb = b0 + (b1 - b0) * frac;
        a.advance();
        b.writeIndex = a.writeIndex;
    }

    // writeAndReadPair for count samples at one delay, with the bits of count calls in turn.
    static void writeAndReadPairBlock (DelayLine& a, DelayLine& b, const float* xa, const float* xb, float delay,
                                       float* ya, float* yb, size_t count) noexcept
    {
        const auto n = static_cast<uint64_t> (a.buffer.size());
        const float d = n == 0 ? 0.0f : a.limitDelay (delay, 0.0f);
        // Every read then reaches one to d + 1 samples back, never to a sample this block writes
        // later, nor (around the ring) to one it overwrites: so all the writes can come first.
        // The position's fraction is the same for every sample, and the index steps by one.
        if (n == 0 || n != b.buffer.size() || a.writeIndex != b.writeIndex || ! (d >= 1.0f)
            || static_cast<double> (d) + static_cast<double> (count) + 2.0 > static_cast<double> (n))
        {
            for (size_t m = 0; m < count; ++m)
                writeAndReadPair (a, b, xa[m], xb[m], delay, ya[m], yb[m]);
            return;
        }

        uint64_t w = a.writeIndex;
        for (size_t m = 0; m < count; ++m)
        {
            a.buffer[w] = xa[m];
            b.buffer[w] = xb[m];
            w = w + 1 >= n ? 0 : w + 1;
        }

        uint64_t i = 0, next = 0;
        const float frac = a.readPosition (d, i, next);
        const float* ra = a.buffer.data();
        const float* rb = b.buffer.data();
        for (size_t m = 0; m < count; ++m)
        {
            const float a0 = ra[i], a1 = ra[next];
            const float b0 = rb[i], b1 = rb[next];
            ya[m] = a0 + (a1 - a0) * frac;
            yb[m] = b0 + (b1 - b0) * frac;
            i = next;
            next = next + 1 >= n ? 0 : next + 1;
        }
        a.writeIndex = b.writeIndex = w;
    }

private:
    std::vector<float> buffer;
    uint64_t writeIndex = 0;

    float limitDelay (float delay, float smallest) const noexcept
    {
        // The interpolation turns the position into an unsigned index, so a NaN must never get there.
        if (! std::isfinite (delay))
            return smallest;

        const auto largest = static_cast<float> (buffer.size() - 2);
        if (delay > largest)
            return largest;
        if (delay < smallest)
            return smallest;
        return delay;
    }

    // Position arithmetic in double, so long lines keep their fractional precision. The two ring
    // indices to interpolate between, and the fraction.
    float readPosition (float delay, uint64_t& i, uint64_t& next) const noexcept
    {
        const auto n = static_cast<uint64_t> (buffer.size());
        double pos = static_cast<double> (writeIndex) - static_cast<double> (delay);
        if (pos < 0.0)
            pos += static_cast<double> (n);
        if (pos >= static_cast<double> (n))
            pos -= static_cast<double> (n);

        // pos is now in [0, N), so the index needs no division to wrap.
        const auto whole = static_cast<uint64_t> (pos);
        i = whole < n ? whole : whole - n;
        next = i + 1 < n ? i + 1 : 0;
        return static_cast<float> (pos - static_cast<double> (i));
    }

    float interpolate (float delay) const noexcept
    {
        uint64_t i = 0, next = 0;
        const float frac = readPosition (delay, i, next);
        const float a = buffer[i];
        const float b = buffer[next];
        return a + (b - a) * frac;
    }

    void advance() noexcept
    {
        if (++writeIndex >= buffer.size())
            writeIndex = 0;
    }
};

} // namespace quenor::dsp
