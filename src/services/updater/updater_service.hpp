#pragma once
// The "updater" service: `check`, `download`, `install` and
// `download_and_install` for the pages of the main window.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/service.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/install.hpp"
#include "services/updater/proxy.hpp"
#include "services/updater/settings.hpp"

namespace vatuno::updater {

// The running program as the updater sees it.
struct PackageInfo {
    std::string name;    // PackageIdentity name, "Vatuno"
    std::string version; // PackageIdentity version, "1.0.2"
};

// Everything the updater takes from its surroundings. The defaults read the
// real process (executable path, arguments, environment, temporary folder) and
// start installers for real; embedding code may replace any of them.
struct UpdaterRuntime {
    std::function<Result<std::filesystem::path>()> current_exe;
    std::vector<std::string> program_args; // executable path first
    std::function<EnvTable()> proxy_env;
    std::function<std::optional<std::string>()> system_root;
    std::filesystem::path temp_dir; // empty: the system's
    std::string bundle_marker;      // empty: this program's
    std::string ca_file;            // extra trust anchors; empty: system store
    std::shared_ptr<InstallerStarter> starter;

    // Fills every unset member with the real process's value.
    static UpdaterRuntime for_process(UpdaterRuntime overrides = {});
};

// The result of a successful `check`, kept for the page under its `rid`.
struct PendingUpdate : ipc::Resource {
    std::shared_ptr<const UpdaterSettings> settings;
    std::string current_version;
    std::string version; // the release's, as printed
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string target;
    std::string download_url;
    std::string signature;
    ipc::Json raw_json;
    HeaderList headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy; // the page's
    std::string app_name;
    std::vector<std::string> installer_args;
    std::vector<std::string> program_args;
};

// Verified installer bytes.
struct DownloadedBytes : ipc::Resource {
    std::vector<std::uint8_t> bytes;
};

class UpdaterService final : public ipc::Service {
public:
    explicit UpdaterService(PackageInfo package, UpdaterRuntime runtime = {});

    std::string_view name() const override { return "updater"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    struct Check;
    struct Download;
    void run_check(Check check);
    void run_download(Download download);
    void install_bytes(const ipc::Responder& responder, const PendingUpdate& update,
                       std::span<const std::uint8_t> bytes);

    PackageInfo package_;
    UpdaterRuntime runtime_;
    ipc::ServiceHost* host_ = nullptr;
    std::shared_ptr<const UpdaterSettings> settings_;
};

} // namespace vatuno::updater
