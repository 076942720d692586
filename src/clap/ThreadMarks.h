#pragma once

#include <pthread.h>

#include <atomic>

namespace quenor::clap
{

// Remembers which threads are inside some scope, without thread-local storage: in a module loaded
// with dlopen, a thread's first touch of a thread_local allocates (its TLS block), and the audio
// thread must not allocate. Holds up to two threads at once (CLAP lets the main thread and the
// audio thread work side by side); a third is not marked.
class ThreadMarks
{
public:
    bool isCurrentThreadMarked() const noexcept
    {
        const auto self = pthread_self();

        for (const auto& slot : slots)
            if (slot.load(std::memory_order_acquire) == self)
                return true;

        return false;
    }

    class Scope
    {
    public:
        explicit Scope(ThreadMarks& marksIn) noexcept : marks(marksIn)
        {
            const auto self = pthread_self();

            if (marks.isCurrentThreadMarked())
                return;  // nested: the outer scope clears the mark

            for (auto& candidate : marks.slots)
            {
                pthread_t expected {};

                if (candidate.compare_exchange_strong(expected, self, std::memory_order_acq_rel))
                {
                    slot = &candidate;
                    return;
                }
            }
        }

        ~Scope()
        {
            if (slot != nullptr)
                slot->store(pthread_t {}, std::memory_order_release);
        }

        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ThreadMarks& marks;
        std::atomic<pthread_t>* slot = nullptr;
    };

private:
    std::atomic<pthread_t> slots[2] {};
};

}  // namespace quenor::clap
