/*
 * Serves the store commands that a page invokes: handle accepts fourteen command names, runs load,
 * save and reload on the host's worker pool and the rest on the calling thread, and answers
 * through the responder. load parses the options, resolves the page's path under the application's
 * subfolder of the configuration folder, and keeps one resource id per file path in open_ under
 * list_mutex_, reusing a live one unless createNew is set. Every other command except get_store
 * finds the Store by its resource id and calls the matching Store method. on_exit saves each store
 * still found in the resource table.
 */
#include "services/store/store_service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ipc/args.hpp"

#include "services/store/files.hpp"

namespace vatuno::store {
namespace fs = std::filesystem;

namespace {

// An optional boolean: absent or null is false.
Result<bool> flag(const Json* value, std::string_view command, std::string_view arg_key) {
    // A non-boolean is reported under arg_key, which is "options" for the load flags.
    if (value == nullptr || value->is_null()) {
        return false;
    }
    if (!value->is_bool()) {
        return fail(ipc::invalid_args(command, arg_key, ipc::invalid_type(*value, "a boolean")));
    }
    return value->get_bool();
}

const Json* member(const Json& object, const char* key) {
    return json_find(object, key);
}

struct LoadStoreOptions {
    // defaults stays null unless the page gives an object; auto_save starts as the service's
    // default delay.
    Json defaults = nullptr;
    std::optional<Millis> auto_save;
    bool create_new = false;
    bool override_defaults = false;
};

// An auto-save delay from a page: a whole number of milliseconds, as an
// integer or as a double (JSON writes large numbers such as 1e21 that way);
// one longer than kLongestAutoSave is that long. None for anything else.
std::optional<Millis> auto_save_delay(const Json& value) {
    constexpr auto longest = kLongestAutoSave.count();
    if (json_is_unsigned(value)) {
        // Integers above the limit are clamped: 3000000000 becomes 2147483647.
        return Millis(static_cast<Millis::rep>(
            std::min(json_uint(value), static_cast<std::uint64_t>(longest))));
    }
    if (value.is_double()) {
        const double ms = value.get_double();
        // NaN fails ms >= 0 since every comparison with NaN is false; 1.5 fails the trunc test.
        if (ms >= 0 && std::trunc(ms) == ms) { // not NaN, negative or a fraction
            // The comparison is made in double before the cast, so 1e21 becomes the limit instead
            // of overflowing the conversion.
            return Millis(ms >= static_cast<double>(longest) ? longest
                                                             : static_cast<Millis::rep>(ms));
        }
    }
    return std::nullopt;
}

// No custom serialisers are registered in this build.
Result<LoadStoreOptions> parse_options(const ipc::Body& args, std::optional<Millis> default_delay) {
    constexpr std::string_view cmd = "load";
    LoadStoreOptions out;
    out.auto_save = default_delay;
    auto given = ipc::arg(args, cmd, "options");
    // Missing or null options give no defaults, the service's delay and both flags false.
    if (!given || (*given)->is_null()) {
        return out;
    }
    const Json& options = **given;
    if (!options.is_object()) {
        return fail(
            ipc::invalid_args(cmd, "options", ipc::invalid_type(options, "struct StoreOptions")));
    }
    if (const Json* d = json_find(options, "defaults"); d && !d->is_null()) {
        if (!d->is_object()) {
            return fail(ipc::invalid_args(cmd, "options", "`defaults` must be an object"));
        }
        out.defaults = *d;
    }
    if (const Json* a = json_find(options, "autoSave"); a && !a->is_null()) {
        // true takes the service's default delay, which may itself be none; false turns auto-save
        // off; a number of 0 saves on each change.
        if (a->is_bool()) {
            out.auto_save = a->get_bool() ? default_delay : std::nullopt;
        } else if (auto delay = auto_save_delay(*a)) {
            out.auto_save = *delay;
        } else {
            return fail(ipc::invalid_args(
                cmd, "options", "`autoSave` must be a number of milliseconds or a boolean"));
        }
    }
    for (auto [key, what] : {std::pair{"serializeFnName", "Serialize"},
                             std::pair{"deserializeFnName", "Deserialize"}}) {
        // Naming either function, even with a valid string, fails the load with a "not found"
        // message; a non-string is an argument error.
        if (const Json* n = json_find(options, key); n && !n->is_null()) {
            if (!n->is_string()) {
                return fail(ipc::invalid_args(cmd, "options",
                                              std::string("`") + key + "` must be a string"));
            }
            return fail(std::string(what) + " Function \"" + json_string(*n) + "\" not found");
        }
    }
    auto create_new = flag(member(options, "createNew"), cmd, "options");
    auto override_defaults = flag(member(options, "overrideDefaults"), cmd, "options");
    // Both flags are parsed before either error is reported; createNew's error is reported when
    // both fail.
    if (!create_new || !override_defaults) {
        return fail(!create_new ? create_new.error() : override_defaults.error());
    }
    out.create_new = *create_new;
    out.override_defaults = *override_defaults;
    return out;
}

} // namespace

Result<void> StoreService::initialize(ipc::ServiceHost& host, const Json& settings) {
    (void)settings;
    // host_ must be set before any command runs; on_exit checks it for a service never
    // initialized.
    host_ = &host;
    return {};
}

Result<StoreLocation> StoreService::resolve(const ipc::Body& args, std::string_view command) {
    auto path = ipc::string_arg(args, command, "path");
    if (!path) {
        return fail(path.error());
    }
    auto folder = config_folder();
    if (!folder) {
        return fail(folder.error());
    }
    // The store folder is <config folder>/<host identifier>; resolve_store_path refuses any page
    // path that leaves it.
    return resolve_store_path(*folder / std::string(host_->identifier()), *path);
}

Result<ipc::ResourceId> StoreService::load(const ipc::Body& args) {
    // Options are checked before the path, so a bad option is reported even when the path is bad
    // too.
    auto options = parse_options(args, defaults_.auto_save);
    if (!options) {
        return fail(options.error());
    }
    auto where = resolve(args, "load");
    if (!where) {
        return fail(where.error());
    }
    // Folders that are links are refused before any store is made or any file is read.
    if (auto folders = check_store_folders(*where); !folders) {
        return fail(folders.error());
    }
    const fs::path path = where->path();
    auto& table = host_->resources();
    // The lock is held through creation and the file read, so two loads of one path cannot make
    // two stores; loads of different paths wait for each other.
    std::lock_guard lock(list_mutex_);
    // open_ is keyed by the full path, so the same relative path from two pages shares one store,
    // and a reused store keeps the defaults and auto-save it was made with.
    if (auto it = open_.find(path); it != open_.end()) {
        if (options->create_new) {
            table.close(it->second);
            open_.erase(it);
        } else if (table.get_as<StoreResource>(it->second)) {
            return it->second;
        }
    }
    auto store = std::make_shared<Store>(*host_, *where, options->defaults, options->auto_save,
                                         defaults_.on_save_step);
    // With createNew the file is not read: the cache starts from the given defaults, and the file
    // is only replaced at the next save, without a kept copy.
    if (!options->create_new) {
        store->load_file(options->override_defaults);
    }
    const ipc::ResourceId rid = table.add(std::make_shared<StoreResource>(store));
    // The id is only known after add, so the store learns it afterwards; no change event can be
    // emitted before this.
    store->set_resource_id(rid);
    open_[path] = rid;
    return rid;
}

Result<Json> StoreService::get_store(const ipc::Body& args) {
    auto where = resolve(args, "get_store");
    if (!where) {
        return fail(where.error());
    }
    std::lock_guard lock(list_mutex_);
    auto it = open_.find(where->path());
    // A path that was never loaded, or whose resource is gone, answers null rather than an error;
    // the file is not read.
    if (it == open_.end() || !host_->resources().get_as<StoreResource>(it->second)) {
        return Json(nullptr);
    }
    return Json(it->second);
}

Result<std::shared_ptr<Store>> StoreService::store_of(const ipc::Body& args,
                                                      std::string_view command) {
    auto rid = ipc::u32_arg(args, command, "rid");
    if (!rid) {
        return fail(rid.error());
    }
    // A closed id or a resource of another type gives the same "invalid" message.
    auto resource = host_->resources().get_as<StoreResource>(*rid);
    if (!resource) {
        return fail("The resource id " + std::to_string(*rid) + " is invalid.");
    }
    return resource->store;
}

Result<Json> StoreService::run(const std::string& cmd, const ipc::Body& args) {
    if (cmd == "load") {
        auto rid = load(args);
        return rid ? Result<Json>(Json(*rid)) : fail(rid.error());
    }
    if (cmd == "get_store") {
        return get_store(args);
    }
    // Every command past load and get_store needs a live store; a bad rid fails before the key or
    // value is read.
    auto store = store_of(args, cmd);
    if (!store) {
        return fail(store.error());
    }
    Store& s = **store;
    auto key = [&]() { return ipc::string_arg(args, cmd, "key"); };

    if (cmd == "set") {
        auto k = key();
        if (!k) {
            return fail(k.error());
        }
        auto value = ipc::arg(args, cmd, "value");
        if (!value) {
            return fail(value.error());
        }
        // The stored value is a copy of the argument.
        s.set(*k, **value);
        return Json(nullptr);
    }
    if (cmd == "get" || cmd == "has" || cmd == "delete") {
        auto k = key();
        if (!k) {
            return fail(k.error());
        }
        if (cmd == "has") {
            return Json(s.has(*k));
        }
        if (cmd == "delete") {
            return Json(s.remove(*k));
        }
        auto [value, exists] = s.get(*k);
        // get answers [value, exists], so a page can tell a stored null from a missing key.
        return JsonArray({std::move(value), exists});
    }
    if (cmd == "clear") {
        s.clear();
        return Json(nullptr);
    }
    if (cmd == "reset") {
        s.reset();
        return Json(nullptr);
    }
    if (cmd == "keys") {
        return s.keys();
    }
    if (cmd == "values") {
        return s.values();
    }
    if (cmd == "entries") {
        return s.entries();
    }
    if (cmd == "length") {
        return Json(s.length());
    }
    if (cmd == "reload") {
        auto given = ipc::optional_arg(args, cmd, "ignoreDefaults");
        // ignoreDefaults may be absent; absent or null counts as false.
        auto ignore = flag(given ? *given : nullptr, cmd, "ignoreDefaults");
        if (!ignore) {
            return fail(ignore.error());
        }
        auto done = s.reload(*ignore);
        return done ? Result<Json>(Json(nullptr)) : fail(done.error());
    }
    // save
    auto done = s.save();
    return done ? Result<Json>(Json(nullptr)) : fail(done.error());
}

bool StoreService::handle(ipc::Invocation& call) {
    static constexpr std::string_view commands[] = {
        "load",  "get_store", "set",    "get",     "has",    "delete", "clear",
        "reset", "keys",      "values", "entries", "length", "reload", "save"};
    // Names outside the list return false so the invocation can go to another handler.
    if (std::ranges::find(commands, call.command) == std::end(commands)) {
        return false;
    }
    auto answer = [this](const std::string& command, const ipc::Body& payload,
                         const ipc::Responder& responder) {
        auto result = run(command, payload);
        if (result) {
            responder.resolve(std::move(*result));
        } else {
            responder.reject(result.error());
        }
    };
    // Commands that touch the disk leave the calling thread free.
    if (call.command == "load" || call.command == "save" || call.command == "reload") {
        // The payload is moved into the task and the responder copied; the task captures this, so
        // the service must outlive it.
        host_->spawn([answer, command = call.command, payload = std::move(call.payload),
                      responder = call.responder] { answer(command, payload, responder); });
    } else {
        answer(call.command, call.payload, call.responder);
    }
    return true;
}

void StoreService::on_exit() {
    if (host_ == nullptr) {
        return;
    }
    std::lock_guard lock(list_mutex_);
    for (const auto& [path, rid] : open_) {
        if (auto resource = host_->resources().get_as<StoreResource>(rid)) {
            // save_at_exit writes every open store, clean or not, and its failure is logged at
            // error level, above the warning level that save uses.
            if (auto saved = resource->store->save_at_exit(); !saved) {
                resource->store->log_failed_save(LogLevel::error, saved.error());
            }
        }
    }
}

} // namespace vatuno::store
