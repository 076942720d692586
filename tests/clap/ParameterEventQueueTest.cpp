// The queue that carries editor edits to the audio thread's output events, under contention.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clap/ParameterEventQueue.h"

namespace quenor::clap::test
{

// Three writers each push 20000 value events tagged with their own index as parameterId, while one
// reader checks that each writer's values arrive in the order 0, 1, 2 and so on.
TEST(ParameterEventQueue, KeepsEachWritersOrderAndLosesNothingItAccepted)
{
    constexpr uint32_t writers = 3;
    constexpr uint32_t eventsPerWriter = 20000;
    ParameterEventQueue queue;
    std::vector<uint32_t> nextExpected(writers, 0);
    std::atomic<uint32_t> accepted { 0 };
    std::atomic<bool> writing { true };

    std::vector<std::thread> threads;

    for (uint32_t w = 0; w < writers; ++w)
    {
        // The lambda copies w, so each thread keeps its own id. i advances only when push
        // succeeds, so a refused event is retried with the same value.
        threads.emplace_back([&, w] {
            for (uint32_t i = 0; i < eventsPerWriter;)
            {
                if (queue.push({ ParameterEvent::Kind::value, w, (double) i }))
                {
                    ++i;
                    ++accepted;
                }
                else
                {
                    std::this_thread::yield();  // full: the reader catches up
                }
            }
        });
    }

    uint32_t received = 0;
    std::thread reader([&] {
        ParameterEvent event;

        // writing is cleared only after every writer has joined, so the isEmpty check that follows
        // drains whatever was still queued.
        while (writing || ! queue.isEmpty())
        {
            // The event is checked while it is still in the queue and popped afterwards.
            // nextExpected is touched only by this thread.
            if (! queue.peek(event))
                continue;

            ASSERT_LT(event.parameterId, writers);
            ASSERT_EQ(event.value, (double) nextExpected[event.parameterId]);
            ++nextExpected[event.parameterId];
            queue.pop();
            ++received;
        }
    });

    for (auto& t : threads)
        t.join();

    writing = false;
    reader.join();

    EXPECT_EQ(accepted.load(), writers * eventsPerWriter);
    EXPECT_EQ(received, writers * eventsPerWriter);
}

TEST(ParameterEventQueue, FullQueueRefusesTheNewestEvent)
{
    ParameterEventQueue queue;

    for (size_t i = 0; i < ParameterEventQueue::capacity; ++i)
        ASSERT_TRUE(queue.push({ ParameterEvent::Kind::value, 1, (double) i }));

    // With capacity events queued, the new push is refused and the queued events are kept. The
    // oldest is still value 0, and one pop frees room for the refused event.
    EXPECT_FALSE(queue.push({ ParameterEvent::Kind::gestureEnd, 2, 0.0 }));

    ParameterEvent oldest;
    ASSERT_TRUE(queue.peek(oldest));
    EXPECT_EQ(oldest.value, 0.0);
    queue.pop();
    EXPECT_TRUE(queue.push({ ParameterEvent::Kind::gestureEnd, 2, 0.0 }));
}

}  // namespace quenor::clap::test
