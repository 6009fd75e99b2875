/*
 * Spawned work runs on two pool threads. Channel messages may arrive from any thread, so each one
 * is appended under one mutex. A test reads a copy with messages() or empties the list with
 * clear_messages().
 */
#pragma once
// A service host with a real resource table and worker pool that records
// every channel message.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ipc/service.hpp"
#include "service_host.hpp"
#include "util/worker_pool.hpp"

namespace vatuno::test {

class RecordingHost final : public test::TestHost {
public:
    // Stops the delayed calls before pool_ goes, since a delayed call may spawn work onto it.
    ~RecordingHost() override { delayed.stop(); }
    void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
    void send_on_channel(const ipc::Caller&, std::uint32_t channel_id, ipc::Body message) override {
        std::lock_guard lock(mutex_);
        // A body that is not JSON makes std::get throw.
        messages_.emplace_back(channel_id, std::get<ipc::Json>(message));
    }

    std::vector<std::pair<std::uint32_t, ipc::Json>> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void clear_messages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, ipc::Json>> messages_;
    WorkerPool pool_{2};
};

} // namespace vatuno::test
