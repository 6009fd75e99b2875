#pragma once
// The "app" service: facts about the running application, and its default
// window icon as an image resource.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/service.hpp"

namespace vatuno::core_services {

// The version of this shell, answered by `shell_version`.
inline constexpr std::string_view kShellVersion = "2.10.0";

struct AppInfo {
    std::string name;       // the package name, "Vatuno"
    std::string version;    // the package version, "1.0.2"
    std::string identifier; // "com.kelbrimar.vatuno"
    std::string shell_version = std::string(kShellVersion);
    // The installer kind ("nsis", "msi", "deb", "rpm", "appimage", "app");
    // any other text answers null.
    std::string bundle_type;
    struct Icon {
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::optional<Icon> default_window_icon;
};

class AppService final : public ipc::Service {
public:
    explicit AppService(AppInfo info) : info_(std::move(info)) {}

    std::string_view name() const override { return "app"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    // Commands it does not serve (the listener commands among them) return
    // false: the channel answers "Command {} not found".
    bool handle(ipc::Invocation& call) override;

private:
    AppInfo info_;
    ipc::ResourceTable* resources_ = nullptr;
};

} // namespace vatuno::core_services
