#include "ipc/greet.hpp"

#include "ipc/args.hpp"

namespace vatuno::ipc {

bool app_invoke_handler(Invocation& call) {
    if (call.command != "greet") {
        return false;
    }
    auto name = string_view_arg(call.payload, "greet", "name");
    if (!name) {
        call.responder.reject(std::move(name.error()));
        return true;
    }
    // "Hello, {name}! You've been greeted from {language}!", written once
    // into the answer's own string: the name may be megabytes long.
    constexpr std::string_view head = "Hello, ";
    constexpr std::string_view middle = "! You've been greeted from ";
    boost::json::string text;
    text.reserve(head.size() + name->size() + middle.size() + kLanguageWord.size() + 1);
    text.append(head).append(*name).append(middle).append(kLanguageWord).append("!");
    call.responder.resolve(Json(std::move(text)));
    return true;
}

} // namespace vatuno::ipc
