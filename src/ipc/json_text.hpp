#pragma once
// The JSON text of reply values. Byte for byte what the JSON library writes
// (no spaces, non-ASCII kept as UTF-8, invalid UTF-8 replaced by U+FFFD), with
// a quick path for strings: a reply is often one large string, and escaping it
// a byte at a time through the library costs more than the rest of the call.
#include <string>
#include <string_view>

#include "ipc/service.hpp"

namespace vatuno::ipc {

// Appends the JSON text of `value` to `out`.
void append_json(std::string& out, const Json& value);

// The JSON text of `value`.
std::string json_text(const Json& value);

} // namespace vatuno::ipc
