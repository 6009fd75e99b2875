#pragma once
// The message-interface transport: the page posts a JSON text to the web
// view's "ipc" message handler and gets back, as the handler's reply, a JSON
// text that the channel script acts on:
//   {"id": n, "value": v}          runCallback(n, v)
//   {"id": n, "bytes": "<base64>"} runCallback(n, ArrayBuffer)
//   {"fetch": d, "callback": c, "error": e}
//                                  fetch value d through the channel service,
//                                  then runCallback(c, value) or (e, error)
//   {"console": "text"}            console.error("text")
//   {"id": n, "text": true}        runCallback(n, the text that comes with
//                                  this answer; see long_text_head)
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call.hpp"
#include "util/result.hpp"

namespace vatuno::ipc {

class ChannelService;
struct HeldOwner;

// Reads the six fields of a message; the origin is the page's address. A
// Uint8Array or ArrayBuffer payload may come instead as base64 text in the
// field "bytes": the payload is then the array of those byte values, which is
// what the JSON text of such a payload holds.
Result<Call> parse_message(std::string_view text, std::string_view page_address);

// The answer {"id": id, "value": v}, or {"id": id, "bytes": "<base64>"} for
// raw bytes: how a reply that is not held, and every channel message, reaches
// the page.
std::string answer_text(std::uint32_t id, const Body& value);

// The reply for a routed call. Object, array and raw-bytes results are held
// in `channels` for `owner` (the calling page's document and origin) unless
// the page's custom protocol failed, the call is the channel's own fetch, or
// there is no channel service. When that document is gone, or holds all it
// may, nothing is held: the value goes in the reply.
std::string message_reply(const Reply& reply, const Call& call, ChannelService* channels,
                          const HeldOwner& owner);

// A text result of this many bytes or more, in well-formed UTF-8, goes beside
// its answer rather than inside it: neither escaped here nor parsed again in
// the page. The answer is then only its head.
inline constexpr std::size_t kLongTextAnswer = 64 * 1024;

// The head, {"id":n,"text":true}, for a reply whose result is such a text;
// nothing for any other reply, which message_reply() writes whole.
std::optional<std::string> long_text_head(const Reply& reply, const Call& call);

// The reply for a message that could not be read.
std::string message_console_error(std::string_view text);

} // namespace vatuno::ipc
