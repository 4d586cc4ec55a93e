// Work on a few worker threads, handed back to the calling thread in order.
//
// A run is a list of jobs 0..n-1. Each job is run on a worker (`run`), the
// jobs started in their order, and handed back on the calling thread strictly
// in that order (`deliver`), each once its run has ended. Memory stays
// bounded: a job holds its cost (the bytes it keeps, e.g. an entry's data)
// from the start of its run until it is handed back, and a job starts only
// while the costs held stay within the budget and not too many jobs wait to be
// handed back. A job that costs more than the whole budget runs alone, on the
// calling thread, once every job before it has been handed back.
//
// With one worker there is no thread at all: each job is run and handed back
// on the calling thread before the next one starts, exactly as a plain loop.
//
// A stop (Stop, or `deliver` returning false) starts no further job; the jobs
// in hand are finished, but not handed back, before Run returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

inline constexpr uint64_t kDefaultPoolBudget = uint64_t{64} << 20;

struct PoolSettings {
    unsigned workers = 0;                    // 0: one per core this process may use
    uint64_t budget = kDefaultPoolBudget;    // bytes held by jobs started and not yet handed back
    size_t ahead = 256;                      // jobs started and not yet handed back, at most
    std::chrono::milliseconds idleEvery{20}; // how often `idle` is called while the calling thread waits
};

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// Which worker of a run the calling thread is: 1..Workers() on a worker,
// 0 on any other thread (the calling thread, the plain loop). Lets a job keep
// state of its worker's own from one job to the next.
unsigned PoolWorker();

struct PoolJobs {
    size_t count = 0;
    std::function<uint64_t(size_t)> cost; // unassigned: every job costs nothing
    std::function<void(size_t)>
        run; // on a worker (on the calling thread for one worker or a job over the budget)
    std::function<bool(size_t)> deliver; // on the calling thread, in order; false stops the run
    std::function<void()> idle;          // on the calling thread while it waits (e.g. to pump messages)
};

struct PoolRun {
    size_t delivered = 0; // jobs handed back: 0..delivered-1
    size_t started = 0;   // jobs that were run: 0..started-1, all of them to their end
    bool stopped = false; // a stop ended the run before its last job was handed back
};

class OrderedPool {
public:
    explicit OrderedPool(PoolSettings settings = {});
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // The number of workers runs use.
    unsigned Workers() const { return workers_; }

    // Runs the jobs; returns once every job started has ended. An exception
    // thrown by a job's run comes out of Run on the calling thread in the
    // job's turn (after the jobs before it were handed back), as does one
    // thrown by deliver or idle; no job starts after it.
    PoolRun Run(const PoolJobs& jobs);

    // From any thread, during a run (a run starts afresh): no job starts after
    // this call returns.
    void Stop();

private:
    struct State;
    PoolSettings settings_;
    unsigned workers_;
    std::unique_ptr<State> state_;
};

} // namespace platform
