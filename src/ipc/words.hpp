#pragma once
// Fixed names that the channel script, the service scripts and the shell share.
#include <string_view>

#include "util/command_words.hpp"

namespace vatuno::ipc {

inline constexpr std::string_view kInternalsObject = "__SHELL_INTERNALS__";
inline constexpr std::string_view kCallbackHeader = "Shell-Callback";
inline constexpr std::string_view kErrorHeader = "Shell-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Shell-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Shell-Response";
inline constexpr std::string_view kInvokeKeyField = "__SHELL_INVOKE_KEY__";
inline constexpr std::string_view kSerializeProperty = "__SHELL_TO_IPC_KEY__";
inline constexpr std::string_view kChannelService = "__SHELL_CHANNEL__";
// Names the data that a `fetch` call collects (a request header of that call).
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";
// Names the document that makes a custom-protocol call (a request header): the
// identity the channel's bridge drew for the page's document.
inline constexpr std::string_view kDocumentHeader = "Shell-Document";
// A page-side Channel's JSON form: this prefix and the callback id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// The scheme of the custom-protocol transport ("ipc://localhost/<command>").
inline constexpr std::string_view kIpcScheme = "ipc";

} // namespace vatuno::ipc
