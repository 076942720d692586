#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quenor::clap
{

// An edit made outside the host (the editor, or the processor itself) that the host must hear of.
struct ParameterEvent
{
    enum class Kind : uint8_t { gestureBegin, value, gestureEnd };

    Kind kind = Kind::value;
    uint32_t parameterId = 0;
    double value = 0.0;  // in the host's value domain; unused for gestures
};

// Bounded queue from any non-audio thread to the one thread that talks to the host's output event
// list (the audio thread while processing, the main thread in a flush). Writers take a mutex among
// themselves; the reader never locks, waits or allocates. A full queue drops the newest event.
class ParameterEventQueue
{
public:
    static constexpr size_t capacity = 2048;  // a power of two, far above what one UI frame produces

    bool push(const ParameterEvent& event)
    {
        const std::lock_guard<std::mutex> lock(writerMutex);
        const auto tail = writeIndex.load(std::memory_order_relaxed);
        const auto head = readIndex.load(std::memory_order_acquire);

        if (tail - head >= capacity)
            return false;

        slots[tail & (capacity - 1)] = event;
        writeIndex.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Looks at the oldest event without removing it, so a host list that is full loses nothing.
    bool peek(ParameterEvent& event) const
    {
        const auto head = readIndex.load(std::memory_order_relaxed);

        if (head == writeIndex.load(std::memory_order_acquire))
            return false;

        event = slots[head & (capacity - 1)];
        return true;
    }

    void pop() { readIndex.store(readIndex.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool isEmpty() const
    {
        return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
    }

private:
    std::array<ParameterEvent, capacity> slots {};
    std::atomic<uint64_t> writeIndex { 0 };
    std::atomic<uint64_t> readIndex { 0 };
    std::mutex writerMutex;
};

}  // namespace quenor::clap
