#pragma once
// One command call as the transports hand it to the router.
#include <cstdint>
#include <map>
#include <string>

#include "ipc/service.hpp"

namespace vatuno::ipc {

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
