#pragma once
// Shell hosts for service tests. TestHost has a real resource table, runs the
// work it is given at once, runs delayed work on a thread that stands for the main loop, and
// lets events and channel messages go; a test overrides what it watches. PoolHost hands spawned
// work to a real worker pool, as the shell does. A host that records what spawned work does
// keeps its own pool as its last member, so that the pool stops first; a host with a pool stops
// the delayed calls in its destructor, before the pool goes, as a delayed call may spawn work.
// `call` hands a command to a service and waits for its answer.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "delayed_calls.hpp"
#include "ipc/service.hpp"
#include "util/worker_pool.hpp"

namespace vatuno::test {

class TestHost : public ipc::ServiceHost {
public:
    ipc::ResourceTable& resources() override { return table; }
    void spawn(std::function<void()> task) override { task(); }
    void run_on_main(std::function<void()> task) override { task(); }
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        delayed.add(delay, std::move(task));
    }
    void emit(std::string_view, const ipc::Json&) override {}
    std::vector<std::string> webview_labels() const override { return {"main"}; }
    void send_on_channel(const ipc::Caller&, std::uint32_t, ipc::Body) override {}
    std::string_view identifier() const override { return "com.kelbrimar.vatuno"; }

    // Part of the base, so it outlives a derived host's pool, whose queued
    // tasks may still use resources.
    ipc::ResourceTable table;
    DelayedCalls delayed; // stops before the table goes
};

class PoolHost final : public TestHost {
public:
    explicit PoolHost(unsigned threads = 2) : pool_(threads) {}
    ~PoolHost() override { delayed.stop(); }
    void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

private:
    WorkerPool pool_;
};

// Calls a command and waits for its answer, which may come from any thread;
// throws when none comes within a minute.
inline ipc::Reply call(ipc::Service& service, std::string command, ipc::Json args,
                       ipc::Caller caller = {0, "main", "main", "http://shell.localhost", true}) {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    ipc::Invocation invocation{
        std::move(command),
        std::move(args),
        {},
        std::move(caller),
        ipc::Responder([promise](ipc::Reply r) { promise->set_value(std::move(r)); })};
    if (!service.handle(invocation)) {
        return {false, ipc::Json("not handled")};
    }
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        throw std::runtime_error("no answer within 60 s");
    }
    return future.get();
}

} // namespace vatuno::test
