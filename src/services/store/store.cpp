#include "services/store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "services/store/files.hpp"
#include "util/json.hpp"

namespace vatuno::store {
namespace fs = std::filesystem;

Result<std::string> serialize(const Json& cache) {
    return dump_json(cache, 2);
}

Result<Json> deserialize(std::string_view text) {
    auto value = parse_json(text);
    if (!value) {
        return fail(std::string("Failed to deserialize store. ") + value.error());
    }
    // Valid JSON that is not an object, such as an array or a number, is refused here because
    // cache_ must stay an object; both failures carry the same prefix.
    if (!value->is_object()) {
        return fail(std::string("Failed to deserialize store. ") +
                    "the file does not hold a JSON object");
    }
    return std::move(*value);
}

// The clamp maps a negative delay to 0, which trigger_auto_save treats as "save on every change",
// and a longer one to kLongestAutoSave.
Store::Store(ipc::ServiceHost& host, StoreLocation where, Json defaults,
             std::optional<Millis> auto_save, SaveHook on_save_step)
    : host_(host), where_(std::move(where)), path_(where_.path()),
      on_save_step_(std::move(on_save_step)), defaults_(std::move(defaults)),
      auto_save_(auto_save ? std::optional(std::clamp(*auto_save, Millis(0), kLongestAutoSave))
                           : std::nullopt) {
    // With null defaults cache_ keeps its empty-object initialiser, so the cache is an object from
    // the start.
    if (defaults_.is_object()) {
        cache_ = defaults_;
    }
}

void Store::set_resource_id(std::optional<ipc::ResourceId> rid) {
    std::lock_guard lock(mutex_);
    rid_ = rid;
}

void Store::load_file(bool override_defaults) {
    // The file is read before the lock is taken, so disk access does not block other callers of
    // this store.
    auto text = read_store_file(where_);
    // A missing file, or a missing folder on its way, is not a failure: the cache keeps the
    // defaults and unreadable_ stays empty.
    if (text && !*text) {
        return; // no file yet
    }
    // A read failure and a parse failure are folded into one error, so either one marks the file
    // unreadable and the next save keeps a copy of it.
    auto object = text ? deserialize(**text) : Result<Json>(fail(text.error()));
    std::lock_guard lock(mutex_);
    if (!object) {
        unreadable_ = object.error();
        return;
    }
    if (override_defaults) {
        cache_ = std::move(*object);
        return;
    }
    // Without override, file keys overlay the defaults: defaults {a:1,b:2} with file {b:3,c:4}
    // give {a:1,b:3,c:4}. No change events are emitted and dirty_ is untouched.
    auto& cache = cache_.as_object();
    for (auto& [key, value] : object->get_object()) {
        cache[key] = std::move(value);
    }
}

Result<void> Store::reload(bool ignore_defaults) {
    auto text = read_store_file(where_);
    // A missing file clears unreadable_, since no copy is left to keep, but still reports ENOENT's
    // system message and leaves the cache unchanged.
    if (text && !*text) {
        std::lock_guard lock(mutex_);
        unreadable_.reset();
        return fail(std::system_category().message(ENOENT));
    }
    auto object = text ? deserialize(**text) : Result<Json>(fail(text.error()));
    std::lock_guard lock(mutex_);
    // On a failure the cache is unchanged and the error is recorded, so a later save keeps a copy
    // of the file first.
    if (!object) {
        unreadable_ = object.error();
        return fail(object.error());
    }
    unreadable_.reset();
    if (ignore_defaults || !defaults_.is_object()) {
        cache_ = std::move(*object);
    } else {
        cache_ = defaults_;
        auto& cache = cache_.as_object();
        for (auto& [key, value] : object->get_object()) {
            cache[key] = std::move(value);
        }
    }
    // The cache now matches the file. No change events are sent, and a waiting auto-save is not
    // cancelled.
    dirty_ = false;
    return {};
}

Result<void> Store::save() {
    std::lock_guard lock(mutex_);
    auto saved = save_locked();
    // Logs only when the error differs from the last one, so an auto-save failing again and again
    // with one message is logged once; save_locked clears failed_with_ on success, so the same
    // error after a success is logged anew.
    if (!saved && saved.error() != failed_with_) {
        failed_with_ = saved.error();
        log_failed_save(LogLevel::warning, saved.error());
    }
    return saved;
}

void Store::log_failed_save(LogLevel level, std::string_view error) const {
    const std::string file = path_.string();
    const LogField fields[] = {{"STORE_PATH", file}};
    host_.logger().write(
        level, "failed to save store " + file + " with error " + std::string(error), fields);
}

Result<void> Store::save_at_exit() {
    // cancel_auto_save takes only timer_mutex_ and runs before mutex_ is locked. Unlike close,
    // this writes even when nothing is dirty.
    cancel_auto_save();
    std::lock_guard lock(mutex_);
    return save_locked();
}

Result<void> Store::save_locked() {
    auto text = serialize(cache_);
    if (!text) {
        return fail(text.error());
    }
    std::optional<fs::path> kept;
    // Passing &kept only while unreadable_ is set is what makes save_store_file copy the
    // unreadable file aside before replacing it.
    auto written = save_store_file(where_, *text, on_save_step_, unreadable_ ? &kept : nullptr);
    // kept can be filled even when the write itself then failed; resetting unreadable_ here keeps
    // a second save from making another copy.
    if (kept) {
        const std::string file = path_.string();
        const std::string copy = kept->string();
        const LogField fields[] = {{"STORE_PATH", file}, {"KEPT_PATH", copy}};
        host_.logger().write(LogLevel::warning,
                             "the store file " + file + " could not be read (" + *unreadable_ +
                                 "); its content is kept in " + copy +
                                 " before the save replaces it",
                             fields);
        unreadable_.reset();
    }
    if (!written) {
        return written;
    }
    dirty_ = false;
    unreadable_.reset(); // the file is the store's own now
    failed_with_.clear();
    // The file now holds every change so far; a waiting auto-save would only
    // write the same bytes again. Later changes start a new one.
    cancel_auto_save();
    return {};
}

void Store::emit_locked(const std::vector<Change>& changes) {
    for (const auto& change : changes) {
        JsonObject payload;
        payload["path"] = path_.string();
        // The resource id is null before set_resource_id and after close; a removal is sent with
        // value null and exists false.
        payload["resourceId"] = rid_ ? Json(*rid_) : Json(nullptr);
        payload["key"] = change.key;
        payload["value"] = change.value;
        payload["exists"] = change.exists;
        host_.emit("store://change", std::move(payload));
    }
}

void Store::changed(std::unique_lock<std::mutex>& lock, const std::vector<Change>& changes) {
    // No changes means no dirty flag and no auto-save, e.g. a reset when the cache already equals
    // the defaults.
    if (changes.empty()) {
        return;
    }
    dirty_ = true;
    emit_locked(changes);
    // The lock must be released first: with a zero delay trigger_auto_save calls save(), which
    // locks the non-recursive mutex_ again.
    lock.unlock();
    trigger_auto_save();
}

void Store::set(const std::string& key, Json value) {
    std::unique_lock lock(mutex_);
    // set always emits a change, even when the stored value is equal to the new one.
    cache_.as_object()[key] = value;
    changed(lock, {{key, std::move(value), true}});
}

std::pair<Json, bool> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Json* it = json_find(cache_, key);
    // Returning {null, false} lets the caller tell a missing key from a stored null.
    if (!it) {
        return {nullptr, false};
    }
    return {*it, true};
}

bool Store::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return cache_.as_object().contains(key);
}

bool Store::remove(const std::string& key) {
    std::unique_lock lock(mutex_);
    // erase reports 0 for a missing key; then no event is sent and nothing is marked dirty.
    if (cache_.as_object().erase(key) == 0) {
        return false;
    }
    changed(lock, {{key, nullptr, false}});
    return true;
}

void Store::clear() {
    std::unique_lock lock(mutex_);
    std::vector<Change> changes;
    // Keys are collected before the cache is replaced; an empty cache yields no changes.
    for (const auto& [key, value] : cache_.as_object()) {
        changes.push_back({std::string(key), nullptr, false});
    }
    cache_ = JsonObject();
    changed(lock, changes);
}

void Store::reset() {
    std::unique_lock lock(mutex_);
    Json restored = defaults_.is_object() ? defaults_ : Json(JsonObject());
    std::vector<Change> changes;
    // Cache {a:1,x:5} with defaults {a:2,b:3} gives three events: a set to 2, x removed, and b
    // (from the second loop) added. Equal values give none.
    for (const auto& [key, value] : cache_.as_object()) {
        const Json* it = json_find(restored, key);
        if (!it) {
            changes.push_back({std::string(key), nullptr, false});
        } else if (!json_equal(*it, value)) {
            changes.push_back({std::string(key), *it, true});
        }
    }
    for (const auto& [key, value] : restored.as_object()) {
        if (!cache_.as_object().contains(key)) {
            changes.push_back({std::string(key), value, true});
        }
    }
    cache_ = std::move(restored);
    changed(lock, changes);
}

Json Store::keys() const {
    std::lock_guard lock(mutex_);
    JsonArray out;
    for (const auto& [key, value] : cache_.as_object()) {
        out.push_back(Json(key));
    }
    return out;
}

Json Store::values() const {
    std::lock_guard lock(mutex_);
    JsonArray out;
    for (const auto& [key, value] : cache_.as_object()) {
        out.push_back(value);
    }
    return out;
}

Json Store::entries() const {
    std::lock_guard lock(mutex_);
    JsonArray out;
    for (const auto& [key, value] : cache_.as_object()) {
        // Each entry is a two-element [key, value] array, in the object's iteration order.
        out.push_back(JsonArray({Json(key), value}));
    }
    return out;
}

std::size_t Store::length() const {
    std::lock_guard lock(mutex_);
    return cache_.as_object().size();
}

void Store::trigger_auto_save() {
    if (!auto_save_) {
        return;
    }
    // A zero delay saves at once on the caller's thread and never touches the timer.
    if (auto_save_->count() == 0) {
        (void)save();
        return;
    }
    std::lock_guard lock(timer_mutex_);
    if (closed_) {
        return;
    }
    // Each change sets due_ to now plus the delay, so a burst of changes gives one save, one delay
    // after the last of them.
    due_ = std::chrono::steady_clock::now() + *auto_save_;
    save_wanted_ = true;
    if (!call_waiting_) {
        call_when_due(*auto_save_);
    }
    // Otherwise the waiting call comes first (every change waits as long) and
    // waits again for the rest.
}

void Store::call_when_due(Millis delay) {
    call_waiting_ = true;
    // The weak pointer lets a released store go without waiting for this call; it reaches the
    // store only when it is owned by a shared_ptr.
    host_.run_after(delay, [store = weak_from_this()] {
        if (auto self = store.lock()) {
            self->auto_save_due();
        }
    });
}

void Store::auto_save_due() {
    {
        std::lock_guard lock(timer_mutex_);
        // Cleared first, so either a re-arm below or a later trigger can start a new waiting call.
        call_waiting_ = false;
        if (!save_wanted_ || closed_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // A change made after this call was scheduled moved due_ later; the remainder is rounded
        // up, e.g. 120.4 ms waits 121, so the next call does not wake a fraction early and re-arm
        // again.
        if (now < due_) {
            call_when_due(std::chrono::ceil<Millis>(due_ - now));
            return;
        }
        // Cleared under timer_mutex_ before the save starts, so a change made during the save
        // schedules a new one.
        save_wanted_ = false;
    }
    // shared_from_this keeps the store alive until the spawned save ends; save() logs its own
    // failure.
    host_.spawn([self = shared_from_this()] { (void)self->save(); });
}

void Store::cancel_auto_save() {
    std::lock_guard lock(timer_mutex_);
    // call_waiting_ is left as it is, so the waiting call still fires and returns at once instead
    // of a second call being queued.
    save_wanted_ = false; // a waiting call then finds nothing to do
}

void Store::close() {
    bool pending;
    {
        std::lock_guard lock(timer_mutex_);
        closed_ = true;
        // closed_ keeps later changes from scheduling, and the exchange takes whether an auto-save
        // was waiting.
        pending = std::exchange(save_wanted_, false);
    }
    std::lock_guard lock(mutex_);
    rid_.reset();
    // Writes only when an auto-save was waiting and changes are unsaved; with auto-save off
    // nothing is written here.
    if (pending && dirty_) {
        (void)save_locked();
    }
}

} // namespace vatuno::store
