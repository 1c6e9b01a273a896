/*
 * Runs real threads to check how Thread starts, stops, joins and is destroyed, what stack it gets,
 * and how setCurrentThreadPriority acts on its caller. Most tests hand a Shared object to a body
 * that spins until it sees a stop request or the release flag, then read back what the body
 * recorded. Shared is declared before the Thread in each test, so it outlives the thread that
 * writes to it.
 */
#include "base/util/Thread.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// What a test body shares with the test: the argument every body is given.
struct Shared {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false}; // lets a body return without a stop request
    std::atomic<bool> returned{false};
    size_t stackSize = 0;
};

// Sets returned as its last step, so a test that reads true knows the body ran to its end and was
// not merely asked to stop.
void waitForStopOrRelease(void* argument, const std::atomic<bool>* stopRequested) {
    auto* const shared = static_cast<Shared*>(argument);
    ++shared->runs;
    while (!stopRequested->load() && !shared->release.load())
        std::this_thread::yield();
    shared->returned = true;
}

// Spins with no time limit, so the body must already have been told to return.
void waitUntilFinished(const Thread& thread) {
    while (thread.getState() != Thread::Finished)
        std::this_thread::yield();
}

TEST(ThreadConcurrency, StopWithJoinRequestsTheStopAndWaits) {
    Shared shared;
    Thread thread(&waitForStopOrRelease, &shared, Thread::DefaultStackSize);
    EXPECT_EQ(thread.getState(), Thread::New);
    thread.setJoinOnStop(true);
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start()); // not started again
    thread.stop();
    EXPECT_TRUE(thread.isStopRequested());
    EXPECT_EQ(thread.getState(), Thread::Finished);
    EXPECT_TRUE(shared.returned);
    EXPECT_FALSE(thread.start());
    EXPECT_EQ(shared.runs, 1);
}

TEST(ThreadConcurrency, StopWithoutJoinOnlyReapsAFinishedThread) {
    Shared shared;
    Thread thread(&waitForStopOrRelease, &shared, Thread::DefaultStackSize);
    thread.stop(); // never started: nothing to do
    ASSERT_TRUE(thread.start());
    // Without join-on-stop, stopping a running thread leaves it alone: the flag stays false, so
    // the body keeps spinning until release is set.
    thread.stop();
    EXPECT_FALSE(thread.isStopRequested());
    EXPECT_EQ(thread.getState(), Thread::Running);

    shared.release = true;
    waitUntilFinished(thread);
    thread.stop(); // joins; ThreadSanitizer reports a thread that is never joined
    EXPECT_FALSE(thread.isStopRequested());
    EXPECT_TRUE(shared.returned);
}

TEST(ThreadConcurrency, DestroyingARunningThreadStopsAndWaitsForIt) {
    Shared shared;
    auto thread =
        std::make_unique<Thread>(&waitForStopOrRelease, &shared, Thread::DefaultStackSize);
    ASSERT_TRUE(thread->start());
    thread.reset();
    EXPECT_TRUE(shared.returned);
}

TEST(ThreadConcurrency, ThreadsGetTheirStackSize) {
    auto measure = [](void* argument, const std::atomic<bool>*) {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &static_cast<Shared*>(argument)->stackSize);
        pthread_attr_destroy(&attributes);
    };
    for (const u32 size : {Thread::DefaultStackSize, Thread::CollectorStackSize}) {
        Shared shared;
        {
            // The inner scope destroys the thread, which waits for the body, before stackSize is
            // read. That field is a plain size_t, so reading it earlier would be a data race.
            Thread thread(measure, &shared, size);
            thread.setJoinOnStop(true);
            ASSERT_TRUE(thread.start());
        }
        // glibc may hand out a somewhat larger cached stack, never the 8 MiB default.
        EXPECT_GE(shared.stackSize, size);
        EXPECT_LT(shared.stackSize, 2048u * 1024u);
    }
}

TEST(ThreadConcurrency, PriorityLevelsMapToNiceValuesOfTheCallingThreadOnly) {
    RecordingLogSink log;
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int lowestNice = 0;
    bool lowered = false;
    // Linux keeps a nice value per thread, so gettid() selects the calling thread. A separate
    // worker takes the change because an unprivileged thread may be unable to lower its nice value
    // again.
    std::thread worker([&] {
        lowered = setCurrentThreadPriority(4);
        lowestNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    worker.join();
    EXPECT_TRUE(lowered);
    EXPECT_EQ(lowestNice, 10);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainNice);

    // Level 4 was accepted above, so -1 and 5 probe just outside the range; each refusal logs one
    // line.
    EXPECT_FALSE(setCurrentThreadPriority(-1));
    EXPECT_FALSE(setCurrentThreadPriority(5));
    EXPECT_EQ(log.joined(), "Error: Invalid thread priority\nError: Invalid thread priority\n");
}

} // namespace
