/*
 * Runs a function on a POSIX thread and tracks it through an atomic state, which the new thread
 * sets to Finished as its last write to the record. The owner reads that state to decide when to
 * join, and keeps a plain joinable flag that the new thread doesn't touch. Stopping is
 * cooperative: a flag is raised, and the body has to return by itself.
 */
#include "base/util/Thread.h"

#include "base/util/ErrorReport.h"

#include <algorithm>
#include <climits>
#include <sys/resource.h>
#include <unistd.h>

Thread::Thread(ThreadFunction function, void* argument, u32 stackSize)
    : function(function), argument(argument), stackSize(stackSize) {}

Thread::~Thread() {
    stop();
    if (joinable) {
        stopRequested.store(true, std::memory_order_release);
        join();
    }
}

bool Thread::start() {
    State expected = New;
    // Running is claimed before the thread exists; set after pthread_create, it could overwrite
    // the Finished of a body that returned at once.
    if (!state.compare_exchange_strong(expected, Running)) return false;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // glibc refuses stacks below its minimum; PTHREAD_STACK_MIN may be a run-time value.
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, std::max(static_cast<size_t>(stackSize), minimum));
    const int result = pthread_create(&handle, &attributes, &Thread::run, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        state.store(New, std::memory_order_release);
        ErrorReport::write("Error: Can't create thread\n");
        return false;
    }
    joinable = true;
    return true;
}

void* Thread::run(void* record) {
    Thread* const thread = static_cast<Thread*>(record);
    thread->function(thread->argument, &thread->stopRequested);
    thread->state.store(Finished, std::memory_order_release);
    return nullptr;
}

void Thread::stop() {
    if (joinOnStop && getState() == Running) {
        stopRequested.store(true, std::memory_order_release);
        join();
    }
    // Reached also when the body returned by itself; after the join above, this one finds joinable
    // false and does nothing.
    if (getState() == Finished) join();
}

void Thread::join() {
    if (!joinable) return;
    pthread_join(handle, nullptr);
    joinable = false;
}

bool setCurrentThreadPriority(i32 level) {
    static constexpr int niceValues[] = {-10, -5, 0, 5, 10};
    if (level < 0 || level > 4) {
        ErrorReport::write("Error: Invalid thread priority\n");
        return false;
    }
    // On Linux the nice value of a thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceValues[level]) == 0;
}
