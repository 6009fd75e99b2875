#pragma once
// Delayed calls for test hosts: each task runs once its delay has passed, on a
// thread of their own that stands for the shell's main loop. Nothing else
// waits for them. The thread starts with the first call; calls still waiting
// at `stop` (or when the object goes) never run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vatuno::test {

class DelayedCalls {
public:
    DelayedCalls() = default;
    ~DelayedCalls() { stop(); }
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    void add(std::chrono::milliseconds delay, std::function<void()> task) {
        // Far beyond any test; keeps the clock's sum in range.
        constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        calls_.emplace(Clock::now() + std::clamp(delay, std::chrono::milliseconds(0), longest),
                       std::move(task));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        changed_.notify_one();
    }

    // Drops the waiting calls and waits for a running one to end.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            calls_.clear();
        }
        changed_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (calls_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = calls_.begin();
            if (const auto due = first->first; Clock::now() < due) {
                changed_.wait_until(lock, due); // the call may be gone when it ends
                continue;
            }
            auto task = std::move(first->second);
            calls_.erase(first);
            lock.unlock();
            task(); // may add further calls
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::function<void()>> calls_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vatuno::test
