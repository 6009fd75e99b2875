#include "ipc/args.hpp"

#include "ipc/text.hpp"
#include <limits>

namespace vatuno::ipc {

namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return format_text("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe(const Json& value) {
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

} // namespace

std::string invalid_type(const Json& found, std::string_view expected) {
    return format_text("invalid type: {}, expected {}", describe(found), expected);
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

Result<std::string> string_arg(const Body& payload, std::string_view command,
                               std::string_view key) {
    auto value = arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(invalid_args(command, key, invalid_type(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

Result<std::uint32_t> u32_arg(const Body& payload, std::string_view command, std::string_view key) {
    auto value = arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    const Json& v = **value;
    const bool fits = v.is_number_integer() &&
                      (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) &&
                      v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) {
        return fail(invalid_args(command, key, invalid_type(v, "u32")));
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

} // namespace vatuno::ipc
