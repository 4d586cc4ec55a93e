/*
 * Runs a list of jobs on worker threads and hands them back on the calling thread in index order,
 * keeping the bytes and the number of jobs in flight within limits. Run resets the shared State
 * under its mutex, then either loops on the calling thread (one worker) or starts workers that
 * claim jobs from nextStart while the calling thread waits for each job in turn, delivers it and
 * releases its cost. Workers and the caller meet only through State's mutex and its two condition
 * variables. A stop flag, set by Stop, by a false deliver or when Run exits, ends claiming, and
 * Run joins every worker before it returns.
 */
#include "platform/ordered_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace platform {

unsigned UsableCores() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        // process &= process - 1 clears the lowest set bit, so the loop counts the set bits:
        // 0b1011 becomes 0b1010, then 0b1000, then 0, giving 3.
        for (; process; process &= process - 1)
            ++n;
        return n;
    }
#else
    // What taskset or a container allows, not the machine's whole count.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
// Each worker sets this to its 1-based index when it starts; it stays 0 on every thread that never
// ran a worker, the calling thread included.
thread_local unsigned tWorker = 0;
} // namespace

unsigned PoolWorker() {
    return tWorker;
}

struct OrderedPool::State {
    std::mutex m;
    std::condition_variable canStart; // workers wait here
    std::condition_variable ended;    // the calling thread waits here

    // One run's, reset by Run.
    const PoolJobs* jobs = nullptr;
    std::vector<uint64_t> costs;
    std::vector<char> done;
    std::vector<std::exception_ptr> errors;
    size_t nextStart = 0;
    uint64_t held = 0;  // cost of the jobs started and not handed back
    size_t waiting = 0; // jobs started and not handed back
    size_t awaited = 0; // the job the calling thread waits for: only its end wakes it
    bool alone = false; // a job over the budget runs on the calling thread
    bool stopping = false;
};

OrderedPool::OrderedPool(PoolSettings settings)
    : settings_(settings), workers_(settings.workers ? settings.workers : UsableCores()),
      state_(std::make_unique<State>()) {
    // With ahead at 0, canStart could never hold, so no worker would claim anything and the caller
    // would wait forever for job 0.
    settings_.ahead = std::max<size_t>(settings_.ahead, 1);
}

OrderedPool::~OrderedPool() = default;

void OrderedPool::Stop() {
    std::lock_guard lock(state_->m);
    state_->stopping = true;
    state_->canStart.notify_all();
    state_->ended.notify_all();
}

PoolRun OrderedPool::Run(const PoolJobs& jobs) {
    State& s = *state_;
    PoolRun result;
    {
        std::lock_guard lock(s.m);
        s.jobs = &jobs;
        // Costs are computed once, on the calling thread and under the lock, before either path
        // runs, so cost is called count times per run.
        s.costs.assign(jobs.count, 0);
        if (jobs.cost)
            for (size_t i = 0; i < jobs.count; ++i)
                s.costs[i] = jobs.cost(i);
        s.done.assign(jobs.count, 0);
        s.errors.assign(jobs.count, nullptr);
        s.nextStart = 0;
        s.held = 0;
        s.waiting = 0;
        s.awaited = 0;
        s.alone = false;
        // Clearing the flag here means a Stop issued before this lock is taken has no effect on
        // this run.
        s.stopping = false;
    }
    const uint64_t budget = settings_.budget;

    // In this path costs and the budget are ignored, and an exception from run or deliver leaves
    // Run directly.
    if (workers_ <= 1) {
        // The plain loop: run, hand back, next.
        for (size_t i = 0; i < jobs.count; ++i) {
            {
                std::lock_guard lock(s.m);
                if (s.stopping) {
                    result.stopped = true;
                    return result;
                }
            }
            ++result.started;
            jobs.run(i);
            ++result.delivered;
            if (!jobs.deliver(i)) {
                // stopped is set only when jobs remain: with count 3, a false from deliver(2)
                // leaves stopped false.
                result.stopped = i + 1 < jobs.count;
                return result;
            }
        }
        return result;
    }

    auto canStart = [&](size_t i) {
        // Example: with budget 100 and 70 held, a job costing 40 waits until deliveries free at
        // least 10.
        return s.costs[i] <= budget && s.held + s.costs[i] <= budget && s.waiting < settings_.ahead;
    };
    auto worker = [&](unsigned index) {
        tWorker = index;
        std::unique_lock lock(s.m);
        for (;;) {
            s.canStart.wait(lock, [&] {
                return s.stopping || s.nextStart == jobs.count || (!s.alone && canStart(s.nextStart));
            });
            if (s.stopping || s.nextStart == jobs.count)
                return;
            // Jobs are claimed strictly in index order, so a job over the budget at nextStart
            // blocks every worker until the calling thread moves nextStart past it.
            const size_t i = s.nextStart++;
            s.held += s.costs[i];
            ++s.waiting;
            if (s.nextStart < jobs.count)
                s.canStart.notify_one(); // the next one may fit too
            lock.unlock();
            std::exception_ptr error;
            try {
                jobs.run(i);
            } catch (...) {
                // The error is stored with the job and rethrown by the caller in that job's turn,
                // so this worker goes on claiming.
                error = std::current_exception();
            }
            lock.lock();
            s.errors[i] = error;
            s.done[i] = 1;
            // Only the awaited job's end wakes the caller; later jobs that end earlier are found
            // through done[i] when their turn comes.
            if (i == s.awaited)
                s.ended.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // However the run ends, no job starts after it and every job in hand ends.
    struct Join {
        State& s;
        std::vector<std::thread>& threads;
        // Runs on every exit from Run, an exception from run, deliver, idle or a stored job error
        // included, so no thread outlives the State and jobs its lambdas refer to.
        ~Join() {
            {
                std::lock_guard lock(s.m);
                s.stopping = true;
                s.canStart.notify_all();
            }
            for (auto& t : threads)
                t.join();
        }
    } join{s, threads};
    for (unsigned w = 0; w < workers_; ++w)
        threads.emplace_back(worker, w + 1);

    for (size_t i = 0; i < jobs.count; ++i) {
        std::unique_lock lock(s.m);
        if (s.costs[i] > budget) {
            // Every job before it was handed back, and none after it started.
            if (s.stopping) {
                result.stopped = true;
                break;
            }
            s.alone = true;
            // Workers resume at i+1 once alone is cleared, and the job counts towards
            // result.started through nextStart.
            s.nextStart = i + 1;
            lock.unlock();
            try {
                jobs.run(i);
            } catch (...) {
                std::lock_guard relock(s.m);
                s.alone = false;
                throw;
            }
            lock.lock();
            s.alone = false;
            s.canStart.notify_all();
        } else {
            auto last = std::chrono::steady_clock::now();
            s.awaited = i;
            // Waiting in slices of idleEvery lets idle run about that often even when no job ends.
            while (!s.done[i]) {
                // A stop ends the wait only for a job no worker claimed; a claimed job is waited
                // for to its end.
                if (s.stopping && i >= s.nextStart) {
                    result.stopped = true;
                    break;
                }
                s.ended.wait_for(lock, settings_.idleEvery);
                if (jobs.idle && std::chrono::steady_clock::now() - last >= settings_.idleEvery) {
                    lock.unlock();
                    // idle runs without the lock, so workers keep running and finishing jobs
                    // meanwhile.
                    jobs.idle();
                    lock.lock();
                    last = std::chrono::steady_clock::now();
                }
            }
            if (result.stopped)
                break;
            if (s.stopping) {
                // Finished, but a stop came first: not handed back.
                result.stopped = true;
                break;
            }
            if (s.errors[i])
                std::rethrow_exception(s.errors[i]);
        }
        lock.unlock();
        const bool more = jobs.deliver(i);
        ++result.delivered;
        lock.lock();
        // Jobs over the budget were never added to held or waiting, so there is nothing to release
        // for them.
        if (s.costs[i] <= budget) {
            s.held -= s.costs[i];
            --s.waiting;
            s.canStart.notify_all();
        }
        if (!more) {
            result.stopped = i + 1 < jobs.count;
            s.stopping = true;
            break;
        }
    }
    {
        std::unique_lock lock(s.m);
        s.stopping = true;
        s.canStart.notify_all();
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    // nextStart counts every job claimed by a worker or moved past by the caller, and each of
    // these has ended by now because the threads were joined.
    result.started = std::max(result.started, s.nextStart);
    return result;
}

} // namespace platform
