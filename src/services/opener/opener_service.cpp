/*
 * Routes the opener's three commands. Each command reads its arguments from the payload. The open
 * commands also check the target against the scopes that the permission authority returns for the
 * calling page. The desktop work then goes through run, and the page's responder is answered once
 * the launcher reports. An argument or scope failure rejects the call before the launcher is
 * reached.
 */
#include "services/opener/opener_service.hpp"

#include "ipc/args.hpp"
#include "services/opener/reveal.hpp"
#include "util/command_words.hpp"

namespace vatuno::opener {

namespace {

// Turns a launcher result into the page's answer: null on success, or the error text.
void answer(const ipc::Responder& responder, const Result<void>& result) {
    if (result) {
        responder.resolve(nullptr);
    } else {
        responder.reject(result.error());
    }
}

} // namespace

OpenerService::OpenerService(std::shared_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

void OpenerService::set_authority(std::shared_ptr<const acl::PermissionAuthority> authority) {
    authority_ = std::move(authority);
}

Result<void> OpenerService::initialize(ipc::ServiceHost& host, const ipc::Json& settings) {
    (void)settings;
    host_ = &host;
    return {};
}

// Returns false only for an unknown command; the three known ones answer through their responder,
// not through this return value.
bool OpenerService::handle(ipc::Invocation& call) {
    if (call.command == "open_url") {
        open(call, OpenerScopeEntry::Kind::Url);
    } else if (call.command == "open_path") {
        open(call, OpenerScopeEntry::Kind::Path);
    } else if (call.command == "reveal_item_in_dir") {
        reveal(call);
    } else {
        return false;
    }
    return true;
}

// Before initialize sets host_, the task runs inline on the calling thread; after that, it is
// handed to the host's spawn.
void OpenerService::run(std::function<void()> task) {
    if (host_) {
        host_->spawn(std::move(task));
    } else {
        task();
    }
}

void OpenerService::open(ipc::Invocation& call, OpenerScopeEntry::Kind kind) {
    const std::string_view key = kind == OpenerScopeEntry::Kind::Url ? "url" : "path";
    auto target = ipc::string_arg(call.payload, call.command, key);
    if (!target) {
        call.responder.reject(target.error());
        return;
    }
    auto with = ipc::optional_string_arg(call.payload, call.command, "with");
    if (!with) {
        call.responder.reject(with.error());
        return;
    }
    // Until set_authority is called, every open is refused with the same text a scope refusal
    // gives.
    if (!authority_) {
        call.responder.reject(refusal_text(kind, *target, *with));
        return;
    }
    const ipc::Caller& caller = call.caller;
    // Scopes are looked up under the prefixed command name, such as the prefix followed by
    // "opener|open_url", for this window, web view and origin; each value is read by
    // OpenerScopeEntry::from_json.
    auto scopes = authority_->call_scopes<OpenerScopeEntry>(
        std::string(kServiceCommandPrefix) + "opener|" + call.command, caller.window_label,
        caller.webview_label,
        caller.local ? acl::CallOrigin::local_page() : acl::CallOrigin::remote(caller.origin),
        "opener", OpenerScopeEntry::from_json);
    if (!scopes) {
        call.responder.reject(scopes.error());
        return;
    }
    if (auto admitted = check_scope(scopes->allows(), scopes->denies(), kind, *target, *with);
        !admitted) {
        call.responder.reject(admitted.error());
        return;
    }
    // The task captures its own launcher pointer, target, program and responder, so it does not
    // depend on the invocation outliving it.
    run([launcher = launcher_, target = std::move(*target), with = std::move(*with),
         responder = call.responder] {
        if (!with || *with == in_app_browser) {
            answer(responder, launcher->open_in_default(target));
        } else {
            answer(responder, launcher->open_with_program(*with, target));
        }
    });
}

void OpenerService::reveal(ipc::Invocation& call) {
    auto paths = ipc::string_list_arg(call.payload, call.command, "paths");
    if (!paths) {
        call.responder.reject(paths.error());
        return;
    }
    // No scope applies here. Resolving and grouping happen inside the task, and a failing folder
    // rejects the call even though earlier folders may already have been shown.
    run([launcher = launcher_, paths = std::move(*paths), responder = call.responder] {
        auto groups = group_by_parent(paths);
        if (!groups) {
            responder.reject(groups.error());
            return;
        }
        for (const auto& [folder, items] : *groups) {
            if (auto shown = launcher->show_items(folder, items); !shown) {
                responder.reject(shown.error());
                return;
            }
        }
        responder.resolve(nullptr);
    });
}

} // namespace vatuno::opener
