// The ordered worker pool: jobs of uneven length come back in order, memory
// stays within the budget, a job over the budget runs alone, a stop finishes
// the jobs in hand and starts no other, and one worker is the plain loop.
// Built for Linux and for Windows (MinGW's threads, under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ordered_pool.h"

using platform::OrderedPool;
using platform::PoolJobs;
using platform::PoolRun;
using platform::PoolSettings;

namespace {

using namespace std::chrono_literals;

// What the jobs of a run saw, recorded from every thread.
struct Trace {
    std::mutex m;
    std::vector<std::string> events; // "run 3", "deliver 3", in the order they happened
    std::vector<std::thread::id> runThread;
    std::vector<int> value; // written by run, read back by deliver
    std::atomic<uint64_t> held{0}, maxHeld{0};
    std::atomic<size_t> inFlight{0}, maxInFlight{0};

    explicit Trace(size_t n) : runThread(n), value(n, -1) {}
    void Add(const std::string& e) {
        std::lock_guard lock(m);
        events.push_back(e);
    }
    template <typename T> static void Max(std::atomic<T>& m, T v) {
        for (T cur = m; v > cur && !m.compare_exchange_weak(cur, v);) {
        }
    }
};

// Jobs of random length (up to `maxMicros`) and the given costs; deliver
// checks the order and that each job's work is seen.
PoolJobs TracedJobs(Trace& t, std::vector<uint64_t> costs, int maxMicros, std::vector<size_t>& delivered) {
    const size_t n = costs.size();
    auto lengths = std::make_shared<std::vector<int>>(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    for (int& l : *lengths)
        l = maxMicros ? static_cast<int>(rng() % static_cast<unsigned>(maxMicros)) : 0;
    auto sharedCosts = std::make_shared<std::vector<uint64_t>>(std::move(costs));
    PoolJobs jobs;
    jobs.count = n;
    jobs.cost = [sharedCosts](size_t i) { return (*sharedCosts)[i]; };
    jobs.run = [&t, lengths, sharedCosts](size_t i) {
        Trace::Max(t.maxHeld, t.held += (*sharedCosts)[i]);
        Trace::Max(t.maxInFlight, ++t.inFlight);
        t.runThread[i] = std::this_thread::get_id();
        t.Add("run " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::microseconds((*lengths)[i]));
        t.value[i] = static_cast<int>(i) * 7;
    };
    jobs.deliver = [&t, &delivered, sharedCosts](size_t i) {
        EXPECT_EQ(t.value[i], static_cast<int>(i) * 7)
            << "job " << i << " handed back before its work was seen";
        delivered.push_back(i);
        t.Add("deliver " + std::to_string(i));
        t.held -= (*sharedCosts)[i];
        --t.inFlight;
        return true;
    };
    return jobs;
}

std::vector<size_t> Iota(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

// Whatever the number of workers, every job comes back once, in order; with
// more than one they run off the calling thread, with one the run is the plain
// loop (run, hand back, next) on the calling thread.
TEST(OrderedPool, HandsBackInOrderWhateverTheWorkers) {
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const size_t n = 300;
        Trace t(n);
        std::vector<size_t> delivered;
        OrderedPool pool({workers, 1 << 20});
        EXPECT_EQ(pool.Workers(), workers);
        const PoolRun r = pool.Run(TracedJobs(t, std::vector<uint64_t>(n, 1000), 300, delivered));
        EXPECT_EQ(delivered, Iota(n));
        EXPECT_EQ(r.delivered, n);
        EXPECT_EQ(r.started, n);
        EXPECT_FALSE(r.stopped);
        const auto self = std::this_thread::get_id();
        const size_t onCaller = std::count(t.runThread.begin(), t.runThread.end(), self);
        if (workers == 1) {
            EXPECT_EQ(onCaller, n);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(t.events[2 * i], "run " + std::to_string(i));
                EXPECT_EQ(t.events[2 * i + 1], "deliver " + std::to_string(i));
            }
        } else {
            EXPECT_EQ(onCaller, 0u);
        }
    }
}

// The costs held by jobs started and not handed back never pass the budget,
// and the jobs waiting to be handed back never pass their bound, even with a
// slow calling thread (a dialog) or jobs that cost nothing (empty files).
TEST(OrderedPool, MemoryAndJobsInFlightStayBounded) {
    struct Row {
        const char* name;
        std::vector<uint64_t> costs;
        uint64_t budget;
        size_t ahead;
        bool slowDeliver;
    };
    std::vector<uint64_t> mixed(400);
    std::mt19937 rng(1);
    for (auto& c : mixed)
        c = rng() % 30;
    const Row rows[] = {
        {"uneven costs", mixed, 64, 256, false},
        {"uneven costs, slow hand-back", mixed, 64, 256, true},
        {"jobs as large as the budget", std::vector<uint64_t>(50, 64), 64, 256, false},
        {"many empty jobs", std::vector<uint64_t>(5000, 0), 64, 16, false},
        {"many empty jobs, slow hand-back", std::vector<uint64_t>(300, 0), 64, 16, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t n = row.costs.size();
        Trace t(n);
        std::vector<size_t> delivered;
        PoolJobs jobs = TracedJobs(t, row.costs, 50, delivered);
        if (row.slowDeliver) {
            auto deliver = jobs.deliver;
            jobs.deliver = [deliver](size_t i) {
                if (i % 25 == 0)
                    std::this_thread::sleep_for(5ms);
                return deliver(i);
            };
        }
        OrderedPool pool({4, row.budget, row.ahead});
        pool.Run(jobs);
        EXPECT_EQ(delivered, Iota(n));
        EXPECT_LE(t.maxHeld.load(), row.budget);
        EXPECT_LE(t.maxInFlight.load(), row.ahead);
        if (row.slowDeliver) {
            EXPECT_GE(t.maxInFlight.load(), 2u) << "nothing ran while the calling thread was busy";
        }
    }
}

// A job that costs more than the budget runs on the calling thread with no
// other job in flight, after everything before it came back.
TEST(OrderedPool, AJobOverTheBudgetRunsAlone) {
    const std::vector<uint64_t> costs = {10, 10, 10, 500, 10, 10, 700, 10};
    Trace t(costs.size());
    std::vector<size_t> delivered;
    PoolJobs jobs = TracedJobs(t, costs, 200, delivered);
    std::vector<size_t> inFlightAtLarge;
    auto run = jobs.run;
    jobs.run = [&, run](size_t i) {
        if (costs[i] > 100)
            inFlightAtLarge.push_back(t.inFlight.load());
        run(i);
        if (costs[i] > 100)
            inFlightAtLarge.push_back(t.inFlight.load());
    };
    OrderedPool pool({3, 100});
    pool.Run(jobs);
    EXPECT_EQ(delivered, Iota(costs.size()));
    EXPECT_EQ(t.runThread[3], std::this_thread::get_id());
    EXPECT_EQ(t.runThread[6], std::this_thread::get_id());
    EXPECT_NE(t.runThread[4], std::this_thread::get_id());
    // Nothing else in flight when it starts, itself alone when it ends.
    EXPECT_EQ(inFlightAtLarge, (std::vector<size_t>{0, 1, 0, 1}));
    for (size_t i : {3u, 6u}) {
        const auto runAt = std::find(t.events.begin(), t.events.end(), "run " + std::to_string(i));
        EXPECT_EQ(*(runAt - 1), "deliver " + std::to_string(i - 1));
    }
}

// A gate the jobs wait at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// A stop while two workers hold a job each: both finish, no other starts,
// nothing is handed back after the stop, and the calling thread was kept
// alive (idle) while it waited.
TEST(OrderedPool, StopFinishesTheJobsInHandAndStartsNoOther) {
    const size_t n = 50;
    Gate gate;
    std::atomic<size_t> begun{0}, ended{0};
    std::atomic<int> idles{0};
    std::vector<size_t> delivered;
    OrderedPool pool({2, 1000, 256, 1ms});
    PoolJobs jobs;
    jobs.count = n;
    jobs.run = [&](size_t) {
        ++begun;
        gate.Wait();
        ++ended;
    };
    jobs.deliver = [&](size_t i) {
        delivered.push_back(i);
        return true;
    };
    jobs.idle = [&] {
        // Both workers hold a job: stop, then let them finish.
        if (++idles == 1) {
            while (begun < 2)
                std::this_thread::yield();
            pool.Stop();
            gate.Open();
        }
    };
    const PoolRun r = pool.Run(jobs);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.started, 2u);
    EXPECT_EQ(begun.load(), 2u);
    EXPECT_EQ(ended.load(), 2u);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(r.delivered, 0u);
    EXPECT_GE(idles.load(), 1);
}

// The hand-back answers stop at job k (an abort in a failure dialog): the jobs
// in hand end, nothing after k is handed back, and the pool runs the next run
// from the start.
TEST(OrderedPool, AnAbortInTheHandBackEndsTheRun) {
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const size_t n = 200, k = 37;
        std::atomic<size_t> begun{0}, ended{0};
        std::vector<size_t> delivered;
        OrderedPool pool({workers, 1 << 20});
        PoolJobs jobs;
        jobs.count = n;
        jobs.run = [&](size_t i) {
            ++begun;
            std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 30));
            ++ended;
        };
        jobs.deliver = [&](size_t i) {
            delivered.push_back(i);
            return i != k;
        };
        const PoolRun r = pool.Run(jobs);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(delivered, Iota(k + 1));
        EXPECT_EQ(r.delivered, k + 1);
        EXPECT_EQ(begun.load(), ended.load());
        EXPECT_EQ(r.started, begun.load());
        if (workers == 1) {
            EXPECT_EQ(r.started, k + 1);
        }

        delivered.clear();
        jobs.deliver = [&](size_t i) {
            delivered.push_back(i);
            return true;
        };
        EXPECT_FALSE(pool.Run(jobs).stopped);
        EXPECT_EQ(delivered, Iota(n));
    }
}

// A job that throws: the jobs before it come back, then the exception comes
// out of Run on the calling thread, and no job runs on after it.
TEST(OrderedPool, AJobsExceptionComesOutInItsTurn) {
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        std::atomic<size_t> begun{0}, ended{0};
        std::vector<size_t> delivered;
        OrderedPool pool({workers, 1 << 20});
        PoolJobs jobs;
        jobs.count = 100;
        jobs.run = [&](size_t i) {
            ++begun;
            if (i == 20) {
                ++ended;
                throw std::runtime_error("job 20");
            }
            std::this_thread::sleep_for(50us);
            ++ended;
        };
        jobs.deliver = [&](size_t i) {
            delivered.push_back(i);
            return true;
        };
        try {
            pool.Run(jobs);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 20");
        }
        EXPECT_EQ(delivered, Iota(20));
        const size_t after = begun.load();
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(begun.load(), after);
        EXPECT_EQ(ended.load(), after);
    }
}

TEST(OrderedPool, EachWorkerKnowsItsIndexAndKeepsIt) {
    for (unsigned workers : {1u, 3u}) {
        OrderedPool pool({workers, 1 << 20});
        constexpr size_t kJobs = 200;
        std::mutex m;
        std::vector<unsigned> index(kJobs, 99);
        std::vector<std::thread::id> thread(kJobs);
        std::vector<unsigned> seenOnDeliver;
        PoolJobs jobs;
        jobs.count = kJobs;
        jobs.run = [&](size_t i) {
            std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 50));
            std::lock_guard lock(m);
            index[i] = platform::PoolWorker();
            thread[i] = std::this_thread::get_id();
        };
        jobs.deliver = [&](size_t) {
            seenOnDeliver.push_back(platform::PoolWorker());
            return true;
        };
        pool.Run(jobs);
        std::map<std::thread::id, unsigned> indexOf;
        for (size_t i = 0; i < kJobs; ++i) {
            if (workers == 1)
                EXPECT_EQ(index[i], 0u) << "the plain loop runs on the calling thread";
            else
                EXPECT_TRUE(index[i] >= 1 && index[i] <= workers) << "job " << i << ": " << index[i];
            const auto [it, fresh] = indexOf.emplace(thread[i], index[i]);
            EXPECT_EQ(it->second, index[i]) << "one thread, one index (job " << i << ")";
        }
        std::set<unsigned> distinct;
        for (const auto& [id, i] : indexOf)
            EXPECT_TRUE(distinct.insert(i).second) << "two threads share index " << i;
        EXPECT_EQ(seenOnDeliver, std::vector<unsigned>(kJobs, 0u));
        EXPECT_EQ(platform::PoolWorker(), 0u);
    }
}

TEST(OrderedPool, OneWorkerPerUsableCoreByDefault) {
    const unsigned cores = platform::UsableCores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(OrderedPool().Workers(), cores);
}

} // namespace
