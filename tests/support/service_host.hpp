#pragma once
// Shell hosts for service tests. TestHost has a real resource table, runs the
// work it is given at once, and lets events and channel messages go; a test overrides what it
// watches. PoolHost hands spawned work to a real worker pool, as the shell does. A host that
// records what spawned work does keeps its own pool as its last member, so that the pool stops
// first.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/service.hpp"
#include "util/worker_pool.hpp"

namespace vatuno::test {

class TestHost : public ipc::ServiceHost {
public:
    ipc::ResourceTable& resources() override { return table; }
    void spawn(std::function<void()> task) override { task(); }
    void run_on_main(std::function<void()> task) override { task(); }
    void emit(std::string_view, const ipc::Json&) override {}
    std::vector<std::string> webview_labels() const override { return {"main"}; }
    void send_on_channel(const ipc::Caller&, std::uint32_t, ipc::Body) override {}
    std::string_view identifier() const override { return "com.kelbrimar.vatuno"; }

    // Part of the base, so it outlives a derived host's pool, whose queued
    // tasks may still use resources.
    ipc::ResourceTable table;
};

class PoolHost final : public TestHost {
public:
    explicit PoolHost(unsigned threads = 2) : pool_(threads) {}
    void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

private:
    WorkerPool pool_;
};

} // namespace vatuno::test
