#pragma once
// The channel's page scripts, compiled in from api/channel.js and api/ipc.js.
// Both go into the main frame of every page at document start, in this order
// and before the other shell scripts.
#include <string>
#include <string_view>

namespace vatuno::ipc {

// The internals object: callback registry, invoke with its queue, convertFileSrc.
std::string_view channel_script();

// The transports, with this process's invoke key and the channel's size
// limit written in.
std::string ipc_script(std::string_view invoke_key);

// Writes the channel's size limit (kMaxCallBytes) over the placeholder
// __SHELL_MAX_CALL_BYTES__ of a page script.
void with_call_limit(std::string& script);

} // namespace vatuno::ipc
