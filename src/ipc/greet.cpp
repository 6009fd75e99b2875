#include "ipc/greet.hpp"

#include "util/format.hpp"

#include "ipc/args.hpp"

namespace vatuno::ipc {

bool app_invoke_handler(Invocation& call) {
    if (call.command != "greet") {
        return false;
    }
    auto name = string_arg(call.payload, "greet", "name");
    if (!name) {
        call.responder.reject(std::move(name.error()));
        return true;
    }
    call.responder.resolve(
        Json(format_text("Hello, {}! You've been greeted from {}!", *name, kLanguageWord)));
    return true;
}

} // namespace vatuno::ipc
