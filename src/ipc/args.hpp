#pragma once
// Reading a command's arguments from its payload, with the error texts pages
// see: "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/service.hpp"
#include "util/result.hpp"

namespace vatuno::ipc {

// The member `key` of the payload (not checked for type).
Result<const Json*> arg(const Body& payload, std::string_view command, std::string_view key);
Result<std::string> string_arg(const Body& payload, std::string_view command, std::string_view key);
Result<std::uint32_t> u32_arg(const Body& payload, std::string_view command, std::string_view key);

// The JSON reader's description of a value that has the wrong type:
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected);

} // namespace vatuno::ipc
