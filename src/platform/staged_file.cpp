// The part of the staged writes that is the same on every system: replaced
// files removed on a worker thread.
#include "platform/staged_file.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace platform {

struct BackgroundRemover::State {
    std::mutex m;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::string> queue;
    std::vector<std::string> failures;
    // busy marks a removal that is running outside the lock, so Drain does not return while the
    // queue is empty but the last file is still being removed.
    bool busy = false;
    bool stop = false;
    std::thread worker;

    void Run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // The worker leaves only once stop is set and the queue is empty, so every queued file
            // is tried before the destructor's join returns.
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty())
                return;
            std::string path = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // The lock is released during RemoveFile so that Remove and Drain are not held up by a
            // slow device.
            lock.unlock();
            const bool removed = RemoveFile(path);
            lock.lock();
            if (!removed)
                failures.push_back(path + ": прежний файл не удалось удалить");
            busy = false;
            // Drain is woken only when the queue runs dry, not after each file.
            if (queue.empty())
                idle.notify_all();
        }
    }
};

BackgroundRemover::BackgroundRemover() : s_(std::make_unique<State>()) {}

BackgroundRemover::~BackgroundRemover() {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        // stop is set under the lock so the worker cannot miss it between checking its condition
        // and going to sleep.
        s_->stop = true;
    }
    s_->wake.notify_all();
    if (s_->worker.joinable())
        s_->worker.join(); // the worker empties the queue before it stops
}

void BackgroundRemover::Remove(std::string path) {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        s_->queue.push_back(std::move(path));
        // The worker is started on the first Remove. If no thread can be made, the file is removed
        // on the calling thread, still under the lock, and a failure is recorded the same way.
        if (!s_->worker.joinable()) {
            try {
                s_->worker = std::thread([this] { s_->Run(); });
            } catch (const std::system_error&) {
                // No thread to be had: remove it here and now.
                const std::string p = std::move(s_->queue.back());
                s_->queue.pop_back();
                if (!RemoveFile(p))
                    s_->failures.push_back(p + ": прежний файл не удалось удалить");
                return;
            }
        }
    }
    s_->wake.notify_one();
}

std::vector<std::string> BackgroundRemover::Drain() {
    std::unique_lock<std::mutex> lock(s_->m);
    // std::exchange hands back the collected failures and leaves an empty list, so each failure is
    // reported once.
    s_->idle.wait(lock, [this] { return s_->queue.empty() && !s_->busy; });
    return std::exchange(s_->failures, {});
}

} // namespace platform
