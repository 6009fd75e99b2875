/*
 * Stands in for the shell in service tests. Tasks given to `spawn` run on a pool of four workers,
 * and emitted events are recorded and can also be handed to a forwarder. Channel answers are kept
 * as the text the caller's web view would get. One mutex guards the events, scripts and forwarder,
 * so tests may read them while workers emit.
 */
#pragma once
// A shell host for service tests: a real resource table and worker pool,
// events and page scripts recorded, a temporary HOME for the files.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/message.hpp"
#include "ipc/service.hpp"
#include "recording_logger.hpp"
#include "service_host.hpp"
#include "temp_home.hpp"
#include "util/worker_pool.hpp"

namespace vatuno::test {

class FakeHost final : public test::TestHost {
public:
    // Stops `delayed` while the pool, logger and records below still exist.
    ~FakeHost() override { delayed.stop(); }
    void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
    void emit(std::string_view event, const ipc::Json& payload) override {
        std::function<void(std::string_view, const ipc::Json&)> forward;
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(event), payload);
            // The forwarder is copied under the lock and called after the lock is released, so a
            // forwarder may call `events()` or emit again without deadlocking on the non-recursive
            // mutex.
            forward = forward_;
        }
        if (forward) {
            forward(event, payload);
        }
    }
    // Keeps the text that the shell would hand the caller's web view.
    void send_on_channel(const ipc::Caller& caller, std::uint32_t id, ipc::Body message) override {
        std::lock_guard lock(mutex_);
        scripts_.emplace_back(caller.webview_label, ipc::answer_text(id, message));
    }

    const Logger& logger() const override { return log; }
    test::RecordingLogger log;

    void forward_events(std::function<void(std::string_view, const ipc::Json&)> forward) {
        std::lock_guard lock(mutex_);
        forward_ = std::move(forward);
    }
    std::vector<std::pair<std::string, ipc::Json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Returns the scripts gathered since the previous take and leaves the list empty, so each call
    // sees only new answers.
    std::vector<std::pair<std::string, std::string>> take_scripts() {
        std::lock_guard lock(mutex_);
        return std::exchange(scripts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, ipc::Json>> events_;
    std::vector<std::pair<std::string, std::string>> scripts_;
    std::function<void(std::string_view, const ipc::Json&)> forward_;
    WorkerPool pool_{4};
};

} // namespace vatuno::test
