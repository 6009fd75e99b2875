#pragma once
// One command call as the transports hand it to the router.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ipc/service.hpp"

namespace vatuno::ipc {

// The largest request body or message the channel reads, in bytes: far above
// what a page sends (10 MB of bytes nested in an object are about 36 MB of
// JSON text), and below what would let one call make the shell spend
// gigabytes parsing it.
inline constexpr std::size_t kMaxCallBytes = 64 * 1024 * 1024;

// The refusal of a request body or message over that limit.
std::string too_large_text(std::string_view what, std::size_t size);

struct Call {
    std::string command; // "greet", "plugin:store|set", ...
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string origin; // the Origin header, or the page's address for messages
    Body payload;
    std::map<std::string, std::string> headers; // names in lower case
    std::string invoke_key;
    bool via_message = false;             // came in through the message interface
    bool custom_protocol_blocked = false; // the page said its custom protocol failed
};

} // namespace vatuno::ipc
