#pragma once

#include "base/util/Types.h"

#include <atomic>
#include <pthread.h>

// The body of an engine thread: it gets its argument and the record's stop-request flag,
// which it polls to learn that its owner wants it to end.
using ThreadFunction = void (*)(void* argument, const std::atomic<bool>* stopRequested);

// One engine thread over POSIX threads. The record is owned by the object that started
// it; that owner starts and destroys it from its own thread. The OS thread is joined
// exactly once, by stop() once the body has finished or by the destructor.
class Thread {
public:
    enum State : u32 { New = 0, Running = 1, Finished = 2 };

    static constexpr u32 DefaultStackSize = 524288;
    // The script collector runs Lua's collector steps, which need more than 32 KiB under glibc.
    static constexpr u32 CollectorStackSize = 262144;

    Thread(ThreadFunction function, void* argument, u32 stackSize);
    // Stops as stop() does; a body still running is asked to stop and waited for, because
    // it writes this record when it returns.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a new thread; a thread that was started before is not started again.
    // False (and logged) when the OS refuses to create the thread; the record stays new.
    bool start();

    // With joinOnStop set and the body running: requests the stop and waits for the
    // thread. A finished thread is then joined. With joinOnStop clear it only joins a
    // thread whose body has already returned.
    void stop();

    void setJoinOnStop(bool join) { joinOnStop = join; }
    State getState() const { return state.load(std::memory_order_acquire); }
    bool isStopRequested() const { return stopRequested.load(std::memory_order_acquire); }

private:
    static void* run(void* record);
    void join();

    std::atomic<State> state{New};
    ThreadFunction function;
    void* argument;
    u32 stackSize;
    std::atomic<bool> stopRequested{false};
    bool joinOnStop = false;
    pthread_t handle{};
    bool joinable = false;
};

// Sets the calling thread's priority: 0 highest, 1 above normal, 2 normal, 3 below
// normal, 4 lowest, as the nice values -10, -5, 0, 5 and 10 of this thread. False for a
// level outside 0..4 (logged) and when the system refuses the change, as it does for
// raising the priority without the privilege to.
bool setCurrentThreadPriority(i32 level);
