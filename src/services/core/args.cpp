/*
 * Reads typed arguments out of a call's payload for the built-in services, building on ipc::arg
 * for required keys and on is_unsigned for range checks. Each reader returns the value or an error
 * text: type mismatches are wrapped by invalid_args so the key and command appear in the message,
 * while errors from ipc::arg pass through unchanged. to_bytes returns only the bare reason, so
 * callers such as byte_list_arg add the key and command themselves.
 */
#include "services/core/args.hpp"

#include <limits>

#include "ipc/args.hpp"
#include "ipc/text.hpp"

namespace vatuno::core_services {

using ipc::format_text;
using ipc::Json;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return format_text("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

// True only for JSON integers from 0 to max; a float such as 2.0 fails even though it is whole. A
// negative integer is turned away before the unsigned read, since that read would not give back
// its value.
bool is_unsigned(const Json& v, std::uint64_t max) {
    if (!v.is_number_integer()) {
        return false;
    }
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return false;
    }
    return v.get<std::uint64_t>() <= max;
}

} // namespace

bool is_u32(const Json& value) {
    return is_unsigned(value, std::numeric_limits<std::uint32_t>::max());
}

Result<const Json*> optional_arg(const ipc::Body& payload, std::string_view command,
                                 std::string_view key) {
    // A body that is not JSON is handed to ipc::arg so its error matches the one the required
    // readers give.
    const auto* json = std::get_if<Json>(&payload);
    if (!json) {
        return ipc::arg(payload, command, key); // the bytes-payload error
    }
    // A JSON payload that is not an object, such as an array, counts as lacking every key rather
    // than as an error.
    if (!json->is_object()) {
        return nullptr;
    }
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

Result<bool> bool_arg(const ipc::Body& payload, std::string_view command, std::string_view key) {
    auto value = ipc::arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_boolean()) {
        return fail(invalid_args(command, key, ipc::invalid_type(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

Result<std::uint64_t> usize_arg(const ipc::Body& payload, std::string_view command,
                                std::string_view key) {
    auto value = ipc::arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    // With the 64-bit maximum, any non-negative JSON integer passes; only negatives and
    // non-integers fail.
    if (!is_unsigned(**value, std::numeric_limits<std::uint64_t>::max())) {
        return fail(invalid_args(command, key, ipc::invalid_type(**value, "usize")));
    }
    return (*value)->get<std::uint64_t>();
}

Result<std::optional<std::string>>
optional_string_arg(const ipc::Body& payload, std::string_view command, std::string_view key) {
    auto value = optional_arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    // A missing or null member gives an empty optional, not an error.
    if (!*value) {
        return std::optional<std::string>();
    }
    if (!(*value)->is_string()) {
        return fail(invalid_args(command, key, ipc::invalid_type(**value, "a string")));
    }
    return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::vector<std::string>> string_list_arg(const ipc::Body& payload, std::string_view command,
                                                 std::string_view key) {
    auto value = ipc::arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    const Json& list = **value;
    if (!list.is_array()) {
        return fail(invalid_args(command, key, ipc::invalid_type(list, "a sequence")));
    }
    std::vector<std::string> out;
    out.reserve(list.size());
    // The first non-string element fails the whole read, and the reason names that element's type,
    // not the list's.
    for (const auto& item : list) {
        if (!item.is_string()) {
            return fail(invalid_args(command, key, ipc::invalid_type(item, "a string")));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<std::uint8_t>> to_bytes(const Json& value) {
    if (!value.is_array()) {
        return fail(ipc::invalid_type(value, "a sequence"));
    }
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // Each element must be an integer from 0 to 255; 256 or -1 fail with a reason naming u8.
        if (!is_unsigned(item, 255)) {
            return fail(ipc::invalid_type(item, "u8"));
        }
        out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return out;
}

Result<std::vector<std::uint8_t>> byte_list_arg(const ipc::Body& payload, std::string_view command,
                                                std::string_view key) {
    auto value = ipc::arg(payload, command, key);
    if (!value) {
        return fail(value.error());
    }
    auto bytes = to_bytes(**value);
    if (!bytes) {
        // to_bytes gives only the reason, so it is wrapped here with the key and command.
        return fail(invalid_args(command, key, bytes.error()));
    }
    return bytes;
}

} // namespace vatuno::core_services
