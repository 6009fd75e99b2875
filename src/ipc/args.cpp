#include "ipc/args.hpp"

#include "util/format.hpp"
#include <limits>

namespace vatuno::ipc {

namespace {

bool is_unsigned(const Json& v, std::uint64_t max) {
    if (!v.is_number_integer()) {
        return false;
    }
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return false;
    }
    return v.get<std::uint64_t>() <= max;
}

// The member `key`, checked with `fits`; `expected` names the type in the error.
template <class Fits>
Result<const Json*> typed_arg(const Body& payload, std::string_view command, std::string_view key,
                              Fits fits, std::string_view expected) {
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

std::string describe_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return format_text("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return format_text("integer `{}`", value.dump());
    case Json::value_t::number_float:
        return format_text("floating point `{}`", value.dump());
    case Json::value_t::string:
        return format_text("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
    case Json::value_t::binary:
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

Result<const Json*> arg(const Body& payload, std::string_view command, std::string_view key) {
    const auto* json = std::get_if<Json>(&payload);
    if (!json) {
        return fail(invalid_args(
            command, key,
            format_text(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                command, key)));
    }
    auto it = json->is_object() ? json->find(key) : json->end();
    if (it == json->end()) {
        return fail(invalid_args(command, key,
                                 format_text("command {} missing required key {}", command, key)));
    }
    return &*it;
}

Result<const Json*> optional_arg(const Body& payload, std::string_view command,
                                 std::string_view key) {
    const auto* json = std::get_if<Json>(&payload);
    if (!json) {
        return arg(payload, command, key); // the bytes-payload error
    }
    if (!json->is_object()) {
        return nullptr;
    }
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

Result<std::string> string_arg(const Body& payload, std::string_view command,
                               std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_string(); }, "a string");
    if (!value) {
        return fail(value.error());
    }
    return (*value)->get<std::string>();
}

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
    return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> bool_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_boolean(); }, "a boolean");
    if (!value) {
        return fail(value.error());
    }
    return (*value)->get<bool>();
}

Result<std::uint32_t> u32_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(payload, command, key, is_u32, "u32");
    if (!value) {
        return fail(value.error());
    }
    return static_cast<std::uint32_t>((*value)->get<std::uint64_t>());
}

Result<std::uint64_t> usize_arg(const Body& payload, std::string_view command,
                                std::string_view key) {
    auto value = typed_arg(
        payload, command, key,
        [](const Json& v) { return is_unsigned(v, std::numeric_limits<std::uint64_t>::max()); },
        "usize");
    if (!value) {
        return fail(value.error());
    }
    return (*value)->get<std::uint64_t>();
}

Result<double> f64_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_number(); }, "f64");
    if (!value) {
        return fail(value.error());
    }
    return (*value)->get<double>();
}

Result<std::vector<std::string>> string_list_arg(const Body& payload, std::string_view command,
                                                 std::string_view key) {
    auto value = typed_arg(
        payload, command, key, [](const Json& v) { return v.is_array(); }, "a sequence");
    if (!value) {
        return fail(value.error());
    }
    std::vector<std::string> out;
    out.reserve((*value)->size());
    for (const auto& item : **value) {
        if (!item.is_string()) {
            return fail(invalid_args(command, key, invalid_type(item, "a string")));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<std::uint8_t>> to_bytes(const Json& value) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!is_unsigned(item, 255)) {
            return fail(invalid_type(item, "u8"));
        }
        out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return out;
}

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
