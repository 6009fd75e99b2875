#pragma once
// Argument readers the built-in services need beyond ipc/args.hpp. Every error
// has the channel's form: "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/service.hpp"
#include "util/result.hpp"

namespace vatuno::core_services {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// The member `key`, or nullptr when the payload lacks it or holds null there.
// A bytes payload is an error, as for the required readers.
Result<const ipc::Json*> optional_arg(const ipc::Body& payload, std::string_view command,
                                      std::string_view key);
Result<bool> bool_arg(const ipc::Body& payload, std::string_view command, std::string_view key);
Result<std::uint64_t> usize_arg(const ipc::Body& payload, std::string_view command,
                                std::string_view key);
Result<std::optional<std::string>>
optional_string_arg(const ipc::Body& payload, std::string_view command, std::string_view key);
Result<std::vector<std::string>> string_list_arg(const ipc::Body& payload, std::string_view command,
                                                 std::string_view key);
// A list of numbers 0-255.
Result<std::vector<std::uint8_t>> byte_list_arg(const ipc::Body& payload, std::string_view command,
                                                std::string_view key);

// Reads a value as a byte list; the error is the reason part only.
Result<std::vector<std::uint8_t>> to_bytes(const ipc::Json& value);
// True for a whole number that fits the range.
bool is_u32(const ipc::Json& value);

} // namespace vatuno::core_services
