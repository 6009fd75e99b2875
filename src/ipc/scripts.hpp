#pragma once
// The channel's page scripts, compiled in from api/channel.js and api/ipc.js.
// Both go into the main frame of every page at document start, in this order
// and before the other shell scripts.
#include <string>
#include <string_view>

namespace vatuno::ipc {

// The internals object: callback registry, invoke with its queue, convertFileSrc.
std::string_view channel_script();

// The transports, with this process's invoke key written in.
std::string ipc_script(std::string_view invoke_key);

} // namespace vatuno::ipc
