#pragma once
// One open settings store: a JSON object cached in memory and written to its
// file on `save`, by the debounced auto-save and at exit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/service.hpp"
#include "services/store/files.hpp"

namespace vatuno::store {

using ipc::Json;
using Millis = std::chrono::milliseconds;

// The longest auto-save delay (about 24.8 days, longer than any session): a
// longer one waits this long. The exit save writes the changes in any case.
inline constexpr Millis kLongestAutoSave{2'147'483'647};

// The exact file form: two-space pretty JSON, "{}" when empty, no final line
// break, non-ASCII characters as they are.
Result<std::string> serialize(const Json& cache);
// The whole text as one JSON object.
Result<Json> deserialize(std::string_view text);

class Store : public std::enable_shared_from_this<Store> {
public:
    // defaults: an object or null; auto_save: the debounce delay (at most
    // kLongestAutoSave), or none for off; on_save_step: sees each step of
    // every save (empty in the program).
    Store(ipc::ServiceHost& host, StoreLocation where, Json defaults,
          std::optional<Millis> auto_save, SaveHook on_save_step = {});

    const std::filesystem::path& path() const { return path_; }
    void set_resource_id(std::optional<ipc::ResourceId> rid);

    // Fills the cache from the file; any failure leaves the cache as it is.
    // A file that is there but cannot be read is kept beside before the first
    // save replaces it (see save_store_file), with a warning in the log.
    void load_file(bool override_defaults);
    Result<void> reload(bool ignore_defaults);
    // A page's save and the auto-save. A failure is logged at warning level
    // when it happens, once for each error until a save succeeds.
    Result<void> save();
    // Stops a waiting auto-save and saves; the caller logs a failure.
    Result<void> save_at_exit();
    // "failed to save store <path> with error <error>", with the path as a field.
    void log_failed_save(LogLevel level, std::string_view error) const;

    void set(const std::string& key, Json value);
    std::pair<Json, bool> get(const std::string& key) const;
    bool has(const std::string& key) const;
    bool remove(const std::string& key);
    void clear();
    void reset();
    Json keys() const;
    Json values() const;
    Json entries() const;
    std::size_t length() const;

    // The store leaves the shell: a waiting auto-save is not left behind
    // (unsaved changes are written now instead of being dropped).
    void close();

private:
    struct Change {
        std::string key;
        Json value;
        bool exists;
    };
    // Callers hold mutex_.
    void emit_locked(const std::vector<Change>& changes);
    Result<void> save_locked();
    void changed(std::unique_lock<std::mutex>& lock, const std::vector<Change>& changes);
    // The auto-save's time is kept on the host's main loop: one delayed call
    // waits at a time, and only a save that is due runs on the worker pool.
    void trigger_auto_save();
    void call_when_due(Millis delay); // callers hold timer_mutex_
    void auto_save_due();
    // Stops a waiting auto-save without writing.
    void cancel_auto_save();

    ipc::ServiceHost& host_;
    const StoreLocation where_;
    const std::filesystem::path path_;
    const SaveHook on_save_step_;
    const Json defaults_;
    const std::optional<Millis> auto_save_;

    mutable std::mutex mutex_;
    Json cache_ = JsonObject(); // always an object
    std::optional<ipc::ResourceId> rid_;
    bool dirty_ = false;
    // Why the file could not be read, until a copy of it is kept or a save
    // or reload finds it readable or gone.
    std::optional<std::string> unreadable_;
    // The error of the last save when it failed (already logged).
    std::string failed_with_;

    std::mutex timer_mutex_;
    bool call_waiting_ = false; // a delayed call is waiting on the main loop
    bool save_wanted_ = false;  // an auto-save is due at `due_`
    bool closed_ = false;
    std::chrono::steady_clock::time_point due_;
};

} // namespace vatuno::store
