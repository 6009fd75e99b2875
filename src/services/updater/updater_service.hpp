#pragma once
// The "updater" service: `check`, `download`, `install` and
// `download_and_install` for the pages of the main window.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/service.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/install.hpp"
#include "services/updater/io_module.hpp"
#include "services/updater/proxy.hpp"
#include "services/updater/release.hpp"
#include "services/updater/settings.hpp"

namespace vatuno::updater {

// The largest installer the updater downloads: a body over it is refused
// while it arrives (or at once, when its announced length is over it).
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{1} << 30; // 1 GiB
// The largest release feed the check reads: a feed is a few kilobytes of
// JSON, so a body over this is refused while it arrives.
inline constexpr std::uint64_t kMaxFeedBytes = std::uint64_t{4} << 20; // 4 MiB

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
    // The network module (absolute); empty: io_module_for_program(current_exe()).
    std::filesystem::path io_module;
    std::shared_ptr<InstallerStarter> starter;
    std::optional<std::uint64_t> max_download_bytes; // unset: kMaxDownloadBytes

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

// Verified installer bytes. They live in a private file (0600, in a 0700
// folder "<app>-<version>-download-XXXXXX" of the temporary folder) that the
// download wrote as the body arrived; file and folder go when the page
// closes the resource (even while a task still holds it), when the object
// goes, or when the program ends (UpdaterService::on_exit).
struct DownloadedBytes : ipc::Resource {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::uint64_t size = 0;

    DownloadedBytes() = default;
    DownloadedBytes(const DownloadedBytes&) = delete;
    DownloadedBytes& operator=(const DownloadedBytes&) = delete;
    ~DownloadedBytes() override { remove(); }
    void on_close() override { remove(); }
    // Deletes the file and its folder now (an installer's folder is separate).
    void remove() noexcept;
};

class UpdaterService final : public ipc::Service {
public:
    explicit UpdaterService(PackageInfo package, UpdaterRuntime runtime = {});

    std::string_view name() const override { return "updater"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;
    // The program ends without running destructors: every download's folder
    // goes now, finished or still arriving. An installer's folder, which
    // holds its own copy of the package, stays for the installer.
    void on_exit() override;

private:
    struct Check;
    struct Download;
    // A release a feed offers, and the manifest that offered it.
    struct Offered {
        RemoteRelease release;
        ipc::Json raw;
    };
    void run_check(Check check);
    Result<std::optional<Offered>> ask_endpoints(const Check& check, const EndpointWords& words,
                                                 const IoModuleTable& io) const;
    void offer(Check check, std::string current_version, std::string target, Offered offered,
               const ReleaseManifestPlatform& entry, std::optional<std::string> date);
    void run_download(Download download);
    // The verified download in its file; the resource is not yet in the table.
    Result<std::shared_ptr<DownloadedBytes>> fetch(const Download& download);
    Result<void> install_bytes(const PendingUpdate& update, DownloadedBytes& bytes);
    Result<std::filesystem::path> temp_dir() const;
    // The network module, loaded on first use.
    Result<const IoModuleTable*> io();

    PackageInfo package_;
    UpdaterRuntime runtime_;
    ipc::ServiceHost* host_ = nullptr;
    std::shared_ptr<const UpdaterSettings> settings_;
    std::mutex io_mutex_;
    const IoModuleTable* io_ = nullptr;
    // Every download made so far whose object lives, from the moment its
    // folder exists (for on_exit).
    std::mutex downloads_mutex_;
    std::vector<std::weak_ptr<DownloadedBytes>> downloads_;
};

} // namespace vatuno::updater
