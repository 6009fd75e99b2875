#pragma once
// The "store" service: key-value settings stores persisted as JSON files in
// the application's configuration folder, offered to pages by resource id.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ipc/service.hpp"
#include "services/store/store.hpp"

namespace vatuno::store {

// What the shell keeps in its resource table for a page's store.
class StoreResource final : public ipc::Resource {
public:
    explicit StoreResource(std::shared_ptr<Store> store) : store(std::move(store)) {}
    void on_close() override { store->close(); }
    const std::shared_ptr<Store> store;
};

// What a store gets when its load options do not say otherwise.
struct StoreDefaults {
    std::optional<Millis> auto_save = Millis(100); // none: auto-save off
    // Sees each step of every save and may stop it there; the program leaves
    // it empty, tests cut saves with it.
    SaveHook on_save_step;
};

class StoreService final : public ipc::Service {
public:
    StoreService() = default;
    explicit StoreService(StoreDefaults defaults) : defaults_(std::move(defaults)) {}

    std::string_view name() const override { return "store"; }
    Result<void> initialize(ipc::ServiceHost& host, const Json& settings) override;
    bool handle(ipc::Invocation& call) override;
    // Saves every open store; a failure cannot stop the exit and is logged.
    void on_exit() override;

private:
    Result<ipc::ResourceId> load(const ipc::Body& args);
    Result<Json> get_store(const ipc::Body& args);
    Result<StoreLocation> resolve(const ipc::Body& args, std::string_view command);
    Result<std::shared_ptr<Store>> store_of(const ipc::Body& args, std::string_view command);
    Result<Json> run(const std::string& command, const ipc::Body& args);

    StoreDefaults defaults_;
    ipc::ServiceHost* host_ = nullptr;
    std::mutex list_mutex_;
    std::map<std::filesystem::path, ipc::ResourceId> open_;
};

} // namespace vatuno::store
