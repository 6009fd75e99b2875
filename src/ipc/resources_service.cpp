/*
 * Handles only "close": a bad rid argument or an unknown id is rejected, success resolves with
 * null, and false for other commands lets the router report them as not found.
 */
#include "ipc/resources_service.hpp"

#include "util/format.hpp"

#include "ipc/args.hpp"

namespace vatuno::ipc {

bool ResourcesService::handle(Invocation& call) {
    if (call.command != "close") {
        return false;
    }
    auto rid = u32_arg(call.payload, "close", "rid");
    if (!rid) {
        call.responder.reject(std::move(rid.error()));
    } else if (!table_->close(*rid)) {
        call.responder.reject(format_text("resource id {} is invalid", *rid));
    } else {
        call.responder.resolve(nullptr);
    }
    return true;
}

} // namespace vatuno::ipc
