/*
 * Reads the updater settings from JSON into UpdaterSettings. Each struct is described as a list of
 * Field entries, each holding its accepted key spellings and a callback that stores into a local
 * result. read_fields walks the object's members and runs the matching callback.
 * read_updater_settings then checks the rules that span fields: pubkey is required, and endpoints
 * must use https unless the insecure-transport flag is set.
 */
#include "services/updater/settings.hpp"

#include <functional>
#include <set>

#include "util/format.hpp"
#include "util/json.hpp"

namespace vatuno::updater {
namespace {

// One known member: its names (main name first) and how to read it.
struct Field {
    std::vector<std::string_view> names;
    std::function<Result<void>(const Json&)> read;
};

// Walks an object's members in order: unknown keys are ignored, a field met
// twice (under any of its names) is an error, the first failing read wins.
Result<std::set<std::string_view>> read_fields(const Json& object, std::string_view what,
                                               const std::vector<Field>& fields) {
    if (!object.is_object()) {
        return fail(invalid_type(object, what));
    }
    std::set<std::string_view> seen;
    for (const auto& [key, value] : object.get_object()) {
        for (const Field& field : fields) {
            // A key is matched against every spelling. The seen set records the main name, so
            // "installMode" followed by "install-mode" counts as a duplicate.
            if (std::ranges::find(field.names, std::string_view(key)) == field.names.end()) {
                continue;
            }
            if (!seen.insert(field.names.front()).second) {
                return fail(duplicate_field(field.names.front()));
            }
            if (auto r = field.read(value); !r) {
                return fail(r.error());
            }
        }
    }
    // The returned main names let callers check required fields once every member has been read.
    return seen;
}

Result<void> set_bool(bool& out, const Json& value) {
    auto b = read_bool(value);
    if (!b) {
        return fail(b.error());
    }
    out = *b;
    return {};
}

Result<WindowsConfig> read_windows(const Json& value) {
    WindowsConfig config;
    auto read = read_fields(
        value, "struct WindowsConfig",
        {{{"installerArgs", "installer-args"},
          [&](const Json& v) -> Result<void> {
              auto args = read_strings(v);
              if (!args) {
                  return fail(args.error());
              }
              config.installer_args = std::move(*args);
              return {};
          }},
         {{"installMode", "install-mode"}, [&](const Json& v) -> Result<void> {
              auto mode = read_string(v);
              if (!mode) {
                  return fail(mode.error());
              }
              // Variant names match exactly, so "Quiet" fails. Without the key, the mode stays
              // Passive.
              if (*mode == "basicUi") {
                  config.install_mode = InstallMode::BasicUi;
              } else if (*mode == "quiet") {
                  config.install_mode = InstallMode::Quiet;
              } else if (*mode == "passive") {
                  config.install_mode = InstallMode::Passive;
              } else {
                  return fail(format_text(
                      "unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`",
                      *mode));
              }
              return {};
          }}});
    if (!read) {
        return fail(read.error());
    }
    return config;
}

} // namespace

Result<UpdaterSettings> read_updater_settings(const Json& value) {
    // Runs on the whole value before any member is read.
    if (auto depth = check_json_depth(value); !depth) {
        return fail(depth.error());
    }
    UpdaterSettings s;
    auto read = read_fields(
        value, "struct UpdaterSettings",
        {{{"endpoints"},
          [&](const Json& v) -> Result<void> {
              // Each element must parse as a URL, and the first bad one fails the whole read.
              // Endpoints keep the array's order, which is the order the service asks them in.
              if (!v.is_array()) {
                  return fail(invalid_type(v, "a sequence"));
              }
              for (const Json& item : v.get_array()) {
                  auto u = read_url(item);
                  if (!u) {
                      return fail(u.error());
                  }
                  s.endpoints.push_back(std::move(*u));
              }
              return {};
          }},
         {{"pubkey"},
          [&](const Json& v) -> Result<void> {
              auto key = read_string(v);
              if (!key) {
                  return fail(key.error());
              }
              s.pubkey = std::move(*key);
              return {};
          }},
         {{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
          [&](const Json& v) { return set_bool(s.dangerous_insecure_transport_protocol, v); }},
         {{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
          [&](const Json& v) { return set_bool(s.dangerous_accept_invalid_certs, v); }},
         {{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
          [&](const Json& v) { return set_bool(s.dangerous_accept_invalid_hostnames, v); }},
         {{"windows"}, [&](const Json& v) -> Result<void> {
              // A null windows entry leaves windows unset, so install_mode() gives Passive as if
              // the key were absent.
              if (v.is_null()) {
                  return {};
              }
              auto w = read_windows(v);
              if (!w) {
                  return fail(w.error());
              }
              s.windows = std::move(*w);
              return {};
          }}});
    if (!read) {
        return fail(read.error());
    }
    // Checked after the walk because members may arrive in any order. endpoints may be absent and
    // then stays empty.
    if (!read->contains("pubkey")) {
        return fail(missing_field("pubkey"));
    }
    // Applied after every member is read, so the flag counts wherever it appears. A single
    // endpoint with scheme http fails the whole read.
    if (!s.dangerous_insecure_transport_protocol) {
        for (const url::Url& endpoint : s.endpoints) {
            if (endpoint.scheme() != "https") {
                return fail(std::string(kInsecureEndpoint));
            }
        }
    }
    return s;
}

// Adds the configuration context for the start-up error; read_updater_settings returns its errors
// bare.
std::string settings_error(std::string_view error) {
    return format_text(
        "Error deserializing 'plugins.updater' within the application configuration: {}", error);
}

} // namespace vatuno::updater
