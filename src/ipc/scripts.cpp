#include "ipc/scripts.hpp"

#include "ipc/call.hpp"
#include "util/json.hpp"

namespace vatuno::ipc {

namespace embedded {
extern const std::string_view channel_js;
extern const std::string_view ipc_js;
} // namespace embedded

std::string_view channel_script() {
    return embedded::channel_js;
}

void with_call_limit(std::string& script) {
    static constexpr std::string_view kPlaceholder = "__SHELL_MAX_CALL_BYTES__";
    auto at = script.find(kPlaceholder);
    if (at != std::string::npos) {
        script.replace(at, kPlaceholder.size(), std::to_string(kMaxCallBytes));
    }
}

std::string ipc_script(std::string_view invoke_key) {
    // The placeholder sits inside a string literal; write the key as a JSON
    // string so that no character of it can end that literal.
    static constexpr std::string_view kPlaceholder = "\"__SHELL_INVOKE_KEY_VALUE__\"";
    std::string text(embedded::ipc_js);
    auto at = text.find(kPlaceholder);
    if (at != std::string::npos) {
        text.replace(at, kPlaceholder.size(), dump_json(Json(invoke_key)));
    }
    with_call_limit(text);
    return text;
}

} // namespace vatuno::ipc
