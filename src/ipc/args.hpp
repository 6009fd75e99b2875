#pragma once
// Reading a command's arguments from its payload, with the error texts pages
// see: "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/service.hpp"
#include "util/result.hpp"

namespace vatuno::ipc {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// The member `key` of the payload (not checked for type).
Result<const Json*> arg(const Body& payload, std::string_view command, std::string_view key);
// The member `key`, or nullptr when the payload lacks it or holds null there.
// A bytes payload is an error, as for the required readers.
Result<const Json*> optional_arg(const Body& payload, std::string_view command,
                                 std::string_view key);

Result<std::string> string_arg(const Body& payload, std::string_view command, std::string_view key);
// The same, read in place: valid as long as the payload is.
Result<std::string_view> string_view_arg(const Body& payload, std::string_view command,
                                         std::string_view key);
Result<std::optional<std::string>>
optional_string_arg(const Body& payload, std::string_view command, std::string_view key);
Result<bool> bool_arg(const Body& payload, std::string_view command, std::string_view key);
Result<std::uint32_t> u32_arg(const Body& payload, std::string_view command, std::string_view key);
Result<std::uint64_t> usize_arg(const Body& payload, std::string_view command,
                                std::string_view key);
// Any JSON number.
Result<double> f64_arg(const Body& payload, std::string_view command, std::string_view key);
Result<std::vector<std::string>> string_list_arg(const Body& payload, std::string_view command,
                                                 std::string_view key);
// A list of numbers 0-255.
Result<std::vector<std::uint8_t>> byte_list_arg(const Body& payload, std::string_view command,
                                                std::string_view key);

// Reads a value as a byte list; the error is the reason part only.
Result<std::vector<std::uint8_t>> to_bytes(const Json& value);
// True for a whole number that fits the range.
bool is_u32(const Json& value);

// The JSON reader's description of a value: "integer `5`", "string \"x\"",
// "map", ...
std::string describe_json(const Json& value);
// The same for a value that has the wrong type:
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected);

} // namespace vatuno::ipc
