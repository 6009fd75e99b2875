/*
 * Extracts typed arguments from an IPC command payload. A Body holds either JSON or bytes, and
 * only a JSON body can yield named values. arg fetches a required key, and optional_arg treats a
 * missing or null key as absent. The typed readers check kinds through typed_arg and then convert
 * the value. Their errors nest: invalid_args wraps invalid_type, which uses describe_json, giving
 * "invalid args `key` for command `cmd`: invalid type: boolean `true`, expected a string".
 */
#include "ipc/args.hpp"

#include "util/format.hpp"
#include <limits>

namespace vatuno::ipc {

namespace {

// Non-negative integers up to max pass; negative numbers, fractions and other kinds fail.
bool is_unsigned(const Json& v, std::uint64_t max) {
    return json_is_unsigned(v, max);
}

// The member `key`, checked with `fits`; `expected` names the type in the error.
template <class Fits>
Result<const Json*> typed_arg(const Body& payload, std::string_view command, std::string_view key,
                              Fits fits, std::string_view expected) {
    // Errors for a bytes payload or a missing key come back from arg unchanged; only a wrong kind
    // gets the invalid_type wrapping.
    auto value = arg(payload, command, key);
    if (value && !fits(**value)) {
        return fail(invalid_args(command, key, invalid_type(**value, expected)));
    }
    return value;
}

} // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return format_text("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Signed and unsigned integers both print as "integer", and strings keep their JSON quotes. Any
// kind not listed, which is an object, falls to "map".
std::string describe_json(const Json& value) {
    switch (value.kind()) {
    case boost::json::kind::null:
        return "null";
    case boost::json::kind::bool_:
        return format_text("boolean `{}`", value.get_bool());
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
        return format_text("integer `{}`", dump_json(value));
    case boost::json::kind::double_:
        return format_text("floating point `{}`", dump_json(value));
    case boost::json::kind::string:
        return format_text("string {}", dump_json(value));
    case boost::json::kind::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return format_text("invalid type: {}, expected {}", describe_json(found), expected);
}

bool is_u32(const Json& value) {
    return is_unsigned(value, std::numeric_limits<std::uint32_t>::max());
}

// A bytes payload and a missing key give different messages, both wrapped by invalid_args with the
// command and key.
Result<const Json*> arg(const Body& payload, std::string_view command, std::string_view key) {
    const auto* json = std::get_if<Json>(&payload);
    if (!json) {
        return fail(invalid_args(
            command, key,
            format_text(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                command, key)));
    }
    const Json* it = json_find(*json, key);
    if (!it) {
        return fail(invalid_args(command, key,
                                 format_text("command {} missing required key {}", command, key)));
    }
    return it;
}

// A bytes payload still fails, through arg's message. A JSON payload that is not an object, a
// missing key, or a null value all give nullptr without an error.
Result<const Json*> optional_arg(const Body& payload, std::string_view command,
                                 std::string_view key) {
    const auto* json = std::get_if<Json>(&payload);
    if (!json) {
        return arg(payload, command, key); // the bytes-payload error
    }
    if (!json->is_object()) {
        return nullptr;
    }
    const Json* it = json_find(*json, key);
    if (!it || it->is_null()) {
        return nullptr;
    }
    return it;
}

// The returned view points into the payload's string, so it is valid only while the payload lives
// unchanged.
Result<std::string_view> string_view_arg(const Body& payload, std::string_view command,
                                         std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_string(); }, "a string");
    if (!value) {
        return fail(value.error());
    }
    const auto& text = (*value)->get_string();
    return std::string_view(text.data(), text.size());
}

Result<std::string> string_arg(const Body& payload, std::string_view command,
                               std::string_view key) {
    auto value = string_view_arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    return std::string(*value);
}

// A missing or null key gives an empty optional; a key that is present but not a string is an
// error.
Result<std::optional<std::string>>
optional_string_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = optional_arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    if (!*value) {
        return std::optional<std::string>();
    }
    if (!(*value)->is_string()) {
        return fail(invalid_args(command, key, invalid_type(**value, "a string")));
    }
    return std::optional<std::string>(json_string(**value));
}

Result<bool> bool_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_bool(); }, "a boolean");
    if (!value) {
        return fail(value.error());
    }
    return (*value)->get_bool();
}

// The range check bounds the value, so the cast keeps it exactly; 4294967296 and -1 are rejected.
Result<std::uint32_t> u32_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(payload, command, key, is_u32, "u32");
    if (!value) {
        return fail(value.error());
    }
    return static_cast<std::uint32_t>(json_uint(**value));
}

// Accepts any non-negative integer up to the uint64 limit; negative and fractional values fail.
Result<std::uint64_t> usize_arg(const Body& payload, std::string_view command,
                                std::string_view key) {
    auto value = typed_arg(
        payload, command, key,
        [](const Json& v) { return is_unsigned(v, std::numeric_limits<std::uint64_t>::max()); },
        "usize");
    if (!value) {
        return fail(value.error());
    }
    return json_uint(**value);
}

// Any numeric kind is accepted, and integers are converted through json_double.
Result<double> f64_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_number(); }, "f64");
    if (!value) {
        return fail(value.error());
    }
    return json_double(**value);
}

// Stops at the first item that is not a string. The message names the key and the item's kind, not
// its position.
Result<std::vector<std::string>> string_list_arg(const Body& payload, std::string_view command,
                                                 std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_array(); }, "a sequence");
    if (!value) {
        return fail(value.error());
    }
    std::vector<std::string> out;
    out.reserve((*value)->get_array().size());
    for (const auto& item : (*value)->get_array()) {
        if (!item.is_string()) {
            return fail(invalid_args(command, key, invalid_type(item, "a string")));
        }
        out.push_back(json_string(item));
    }
    return out;
}

// Each item must be a whole number from 0 to 255. The error carries no command or key, so callers
// such as byte_list_arg add them.
Result<std::vector<std::uint8_t>> to_bytes(const Json& value) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    std::vector<std::uint8_t> out;
    out.reserve(value.get_array().size());
    for (const auto& item : value.get_array()) {
        if (!is_unsigned(item, 255)) {
            return fail(invalid_type(item, "u8"));
        }
        out.push_back(static_cast<std::uint8_t>(json_uint(item)));
    }
    return out;
}

// A missing key keeps arg's message; a bad list gets to_bytes's message wrapped with the command
// and key.
Result<std::vector<std::uint8_t>> byte_list_arg(const Body& payload, std::string_view command,
                                                std::string_view key) {
    auto value = arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    auto bytes = to_bytes(**value);
    if (!bytes) {
        return fail(invalid_args(command, key, bytes.error()));
    }
    return bytes;
}

} // namespace vatuno::ipc
