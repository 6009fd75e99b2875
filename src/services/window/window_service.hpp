#pragma once
// The "window" and "webview" services: queries of the shell's windows, the
// monitors, the pointer and the web views, and the maximize toggle.
//
// A service reads its arguments on the calling thread and answers argument
// errors at once; everything that touches a window runs on the main thread
// (ServiceHost::run_on_main), which also sends the answer. Commands that pages
// may not call are not served: the channel answers "Command {} not found".
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ipc/service.hpp"
#include "services/window/backend.hpp"

namespace vatuno::window {

// Reply shapes: {x, y}, {width, height}, and the monitor record
// {name, size, position, workArea: {position, size}, scaleFactor}.
ipc::Json to_json(const PhysicalPosition& position);
ipc::Json to_json(const PhysicalSize& size);
ipc::Json to_json(const Monitor& monitor);

// The monitor whose area holds the physical point, if any.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y);

class WindowService final : public ipc::Service {
public:
    explicit WindowService(std::shared_ptr<WindowBackend> backend);
    std::string_view name() const override { return "window"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    std::shared_ptr<WindowBackend> backend_;
    ipc::ServiceHost* host_ = nullptr;
};

class WebviewService final : public ipc::Service {
public:
    explicit WebviewService(std::shared_ptr<WindowBackend> backend);
    std::string_view name() const override { return "webview"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    std::shared_ptr<WindowBackend> backend_;
    ipc::ServiceHost* host_ = nullptr;
};

} // namespace vatuno::window
