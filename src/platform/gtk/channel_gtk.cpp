#include "platform/gtk/channel_gtk.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "ipc/message.hpp"
#include "ipc/protocol.hpp"
#include "ipc/router.hpp"
#include "ipc/scripts.hpp"
#include "ipc/words.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/webkit_glue.hpp"
#include "util/text.hpp"

namespace vatuno::platform::gtk {

namespace {

constexpr const char* kChannelKey = "vatuno-channel";
constexpr const char* kSchemeKey = "vatuno-channel-scheme";

// Drops a reference on the main loop's thread. Answers are often made on a
// worker thread, and the last copy of a responder may die there; WebKit and
// JavaScriptCore objects must not be released off the main thread.
void release_on_main(GDestroyNotify unref, gpointer object) {
    invoke_on_main([unref, object] { unref(object); });
}

template <class T> std::shared_ptr<T> hold(T* object) {
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)),
                              [](T* o) { release_on_main(g_object_unref, o); });
}

// The script world of the message handler. Only the bridge script below runs
// in it, and only in the main frame, so no child frame can reach the handler.
constexpr const char* kChannelWorld = "vatuno-channel";

// The main frame's end of the message interface, in the channel's world.
//
// It draws the document's identity: a random token that only this world and
// the shell know. The shell learns it from the "hello" the bridge posts at
// document start (and again when the document comes back from the page
// cache), and takes it only for the document it has just seen committed;
// every message the bridge posts carries it and the document's address, read
// here where page script cannot change them. So a message of a document the
// view has left (a page in a web process that was swapped out, still posting
// in its last moments) is known for what it is.
//
// It takes message texts from the page's world as events on the page's
// document, posts them to the handler, and hands each reply text back the
// same way (a long text result as a second event after its answer). Both
// worlds share the document; a cross-origin child frame cannot reach it. A
// page that relaxes document.domain lets every frame that does the same
// script its document, so the bridge serves nobody while the document's
// domain is not its own host. The event names are those of api/ipc.js, which
// takes the token once, at document start, for its custom-protocol calls.
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  const handler = window.webkit.messageHandlers.ipc;
  const target = document;
  const here = location;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const isArray = Array.isArray;
  const domainOf = Object.getOwnPropertyDescriptor(Document.prototype, "domain").get;
  const own = () => domainOf.call(target) === here.hostname;
  let token = "";
  for (const word of crypto.getRandomValues(new Uint32Array(4))) {
    token += word.toString(16).padStart(8, "0");
  }
  const ignore = () => {};
  const hello = () => handler.postMessage([token, here.href]).then(ignore, ignore);
  hello();
  window.addEventListener("pageshow", (event) => {
    if (event.isTrusted && event.persisted) {
      hello();
    }
  });
  // The token goes to the page's channel script once: the script that takes
  // it cancels the event.
  let handed = false;
  const hand = () => {
    handed = handed || !dispatch.call(target,
      new Custom("__SHELL_IPC_DOCUMENT__", { detail: token, cancelable: true }));
  };
  hand();
  target.addEventListener("__SHELL_IPC_HELLO__", () => handed || hand());
  const reply = (text) => {
    dispatch.call(target, new Custom("__SHELL_IPC_REPLY__", { detail: text }));
  };
  const answer = (result) => {
    if (!own()) {
      return;
    }
    if (typeof result === "string" && result !== "") {
      reply(result);
    } else if (isArray(result) && typeof result[0] === "string" && typeof result[1] === "string") {
      // A long text result beside its answer's head: the head first, then
      // the text, which the page takes for that head's call.
      reply(result[0]);
      dispatch.call(target, new Custom("__SHELL_IPC_TEXT__", { detail: result[1] }));
    }
  };
  const most = __SHELL_MAX_CALL_BYTES__;
  target.addEventListener("__SHELL_IPC_POST__", (event) => {
    const text = event.detail;
    if (typeof text !== "string" || !own()) {
      return;
    }
    if (text.length > most) {
      console.error(`message of ${text.length} characters is larger than the channel's limit ` +
                    `of ${most} bytes`);
      return;
    }
    handler.postMessage([token, here.href, text]).then(answer, ignore);
  });
  // Messages of the page's channels, which the shell addresses to the
  // document that opened them.
  window.__SHELL_DELIVER__ = (to, text) => {
    if (to === token) {
      answer(text);
    }
  };
})();
)JS";

// The channel of one web view; lives as long as the view.
struct ViewChannel {
    ipc::Router* router = nullptr;
    std::shared_ptr<ipc::ChannelService> channels;
    ChannelLabels labels;
    WebKitWebView* view = nullptr;
    std::shared_ptr<WebKitUserContentManager> manager;
    gulong message_handler = 0;
    std::string address;        // the committed page's address
    std::uint64_t page_id = 0;  // the page whose held results are the current document's
    std::uint64_t document = 0; // the current document's number
    std::string token;          // its identity, once its bridge has said it

    ~ViewChannel() {
        if (message_handler != 0) {
            g_signal_handler_disconnect(manager.get(), message_handler);
        }
        channels->end_page(page_id);
    }

    ipc::Caller caller() const {
        ipc::Caller caller;
        caller.page_id = webkit_web_view_get_page_id(view);
        caller.window_label = labels.window;
        caller.webview_label = labels.webview;
        caller.document = document;
        return caller;
    }

    bool is_current(std::string_view identity) const { return !token.empty() && identity == token; }
};

ViewChannel* channel_of(WebKitWebView* view) {
    return view ? static_cast<ViewChannel*>(g_object_get_data(G_OBJECT(view), kChannelKey))
                : nullptr;
}

void finish(WebKitURISchemeRequest* request, ipc::HttpResponse answer) {
    finish_scheme_request(request, answer.status, answer.headers, std::move(answer.body));
}

// The path of the request's address, still percent-encoded.
std::string encoded_path(const char* uri) {
    std::string_view text = uri ? uri : "";
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return "/";
    }
    auto slash = text.find('/', scheme_end + 3);
    if (slash == std::string_view::npos) {
        return "/";
    }
    std::string_view path = text.substr(slash);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// Reads the request's body into the buffer the call keeps, up to one byte
// past the channel's limit: a larger body is never read whole. A call's body
// is mostly small: it comes through the stack, so that the buffer is made at
// its size and not zeroed beyond it; a large one is then read straight into
// the buffer, which doubles as it fills.
ipc::Bytes read_body(WebKitURISchemeRequest* request) {
    ipc::Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) {
        return body;
    }
    constexpr std::size_t kSmall = 64 * 1024;
    constexpr std::size_t kMost = ipc::kMaxCallBytes + 1;
    std::array<std::uint8_t, 4096> piece;
    gssize n = 0;
    while (body.size() < kSmall &&
           (n = g_input_stream_read(stream, piece.data(), piece.size(), nullptr, nullptr)) > 0) {
        body.insert(body.end(), piece.begin(), piece.begin() + n);
    }
    std::size_t size = body.size();
    while (n > 0 && size < kMost) {
        if (body.size() == size) {
            body.resize(std::min(kMost, size + std::min<std::size_t>(size, 16 * 1024 * 1024)));
        }
        n = g_input_stream_read(stream, body.data() + size, body.size() - size, nullptr, nullptr);
        size += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    body.resize(size);
    g_object_unref(stream);
    return body;
}

// A page string made from the text's bytes, which it takes over: a text of
// plain ASCII, as JSON and base64 answers mostly are, is copied once. The
// string form first widens every character to 16 bits, then narrows it back
// (10 MB here: 110 ms against 41).
template <class Text> JSCValue* page_string(JSCContext* jsc, Text text) {
    GBytes* bytes = owning_bytes(std::move(text));
    JSCValue* value = jsc_value_new_string_from_bytes(jsc, bytes);
    g_bytes_unref(bytes);
    return value;
}

void reply_to_message(const std::shared_ptr<WebKitScriptMessageReply>& reply,
                      const std::shared_ptr<JSCContext>& jsc, std::string text) {
    invoke_on_main([reply, jsc, text = std::move(text)]() mutable {
        JSCValue* value = page_string(jsc.get(), std::move(text));
        webkit_script_message_reply_return_value(reply.get(), value);
        g_object_unref(value);
    });
}

// A long text result goes beside its answer's head, as the pair [head, text]:
// the text becomes a page string straight from the result's bytes.
void reply_with_text(const std::shared_ptr<WebKitScriptMessageReply>& reply,
                     const std::shared_ptr<JSCContext>& jsc, std::string head,
                     boost::json::string text) {
    invoke_on_main([reply, jsc, head = std::move(head), text = std::move(text)]() mutable {
        JSCValue* head_value = jsc_value_new_string(jsc.get(), head.c_str());
        JSCValue* text_value = page_string(jsc.get(), std::move(text));
        JSCValue* pair = jsc_value_new_array(jsc.get(), JSC_TYPE_VALUE, head_value, JSC_TYPE_VALUE,
                                             text_value, G_TYPE_NONE);
        g_object_unref(head_value);
        g_object_unref(text_value);
        webkit_script_message_reply_return_value(reply.get(), pair);
        g_object_unref(pair);
    });
}

using GString = std::unique_ptr<gchar, decltype(&g_free)>;

// Element `index` of an array the bridge posted, as text: null for anything
// that is not a string.
GString string_at(JSCValue* array, guint index) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    GString text(jsc_value_is_string(item) ? jsc_value_to_string(item) : nullptr, g_free);
    g_object_unref(item);
    return text;
}

// The bridge posts [token, address] when its document starts and
// [token, address, message] for each call. A hello is taken only while the
// view's committed document has not said who it is, and only from a
// document of the committed address's origin.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* channel = static_cast<ViewChannel*>(data);
    if (!jsc_value_is_array(value)) {
        return TRUE;
    }
    GString token = string_at(value, 0);
    GString address = string_at(value, 1);
    if (!token || !address) {
        return TRUE;
    }
    // A message of any other document is dropped unread: that document is
    // gone, or was never this view's, and nobody waits for its answer.
    const bool current = channel->is_current(token.get());
    if (!current && !channel->token.empty()) {
        return TRUE;
    }
    // The message is read in place: it may be megabytes long.
    GString raw = string_at(value, 2);
    if (!raw) {
        if (channel->token.empty() && ipc::same_origin(address.get(), channel->address)) {
            channel->token = token.get();
        }
        return TRUE;
    }
    if (!current) {
        return TRUE;
    }
    const std::string_view text = raw.get();

    // Reply values are made in the context the message arrived in.
    auto jsc = hold(jsc_value_get_context(value));
    auto held_reply = std::shared_ptr<WebKitScriptMessageReply>(
        webkit_script_message_reply_ref(reply), [](WebKitScriptMessageReply* r) {
            release_on_main(reinterpret_cast<GDestroyNotify>(webkit_script_message_reply_unref), r);
        });
    if (text.size() > ipc::kMaxCallBytes) {
        reply_to_message(held_reply, jsc,
                         ipc::message_console_error(ipc::too_large_text("message", text.size())));
        return TRUE;
    }
    auto call = ipc::parse_message(text, address.get());
    raw.reset();
    if (!call) {
        reply_to_message(held_reply, jsc, ipc::message_console_error(call.error()));
        return TRUE;
    }
    ipc::Call meta;
    meta.command = call->command;
    meta.callback = call->callback;
    meta.error = call->error;
    meta.custom_protocol_blocked = call->custom_protocol_blocked;
    ipc::Router* router = channel->router;
    ipc::Caller caller = channel->caller();
    // Only a reply that may be held needs the channel service and the
    // holder; a page whose custom protocol failed, and the channel's own
    // fetch, always get theirs directly.
    ipc::ChannelService* channels = nullptr;
    ipc::HeldOwner owner;
    if (!meta.custom_protocol_blocked && meta.command != kChannelFetchCommand &&
        router->find_service(ipc::kChannelService)) {
        channels = channel->channels.get();
        // Held results belong to this document of this page.
        owner = {caller.page_id, address.get(), caller.document};
    }
    ipc::Responder responder([held_reply, jsc, meta = std::move(meta), channels,
                              owner = std::move(owner)](ipc::Reply answer) {
        if (auto head = ipc::long_text_head(answer, meta)) {
            reply_with_text(held_reply, jsc, std::move(*head),
                            std::move(std::get<ipc::Json>(answer.value).get_string()));
            return;
        }
        reply_to_message(held_reply, jsc, ipc::message_reply(answer, meta, channels, owner));
    });
    // A call with a wrong key is dropped: its reply is never returned.
    router->route(std::move(*call), std::move(caller), std::move(responder));
    return TRUE;
}

// A committed load is a new document (a navigation, a reload, a page back
// from the page cache): the results held for the one before it are dropped,
// and no document is the view's until the new one's bridge says who it is.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* channel = static_cast<ViewChannel*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        channel->address = uri ? uri : "";
        channel->token.clear();
        const std::uint64_t page_id = webkit_web_view_get_page_id(view);
        if (page_id != channel->page_id) {
            channel->channels->end_page(channel->page_id);
            channel->page_id = page_id;
        }
        channel->document = channel->channels->begin_document(page_id);
    }
}

} // namespace

void handle_channel_request(WebKitURISchemeRequest* request) {
    ViewChannel* channel = channel_of(webkit_uri_scheme_request_get_web_view(request));
    ipc::ProtocolRequest input;
    input.method = webkit_uri_scheme_request_get_http_method(request);
    input.path = encoded_path(webkit_uri_scheme_request_get_uri(request));
    input.webview_exists = channel != nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        const char* name = nullptr;
        const char* value = nullptr;
        soup_message_headers_iter_init(&it, headers);
        while (soup_message_headers_iter_next(&it, &name, &value)) {
            input.headers.emplace_back(name, value);
        }
    }
    auto checked = ipc::check_protocol_head(input);
    if (auto* answer = std::get_if<ipc::HttpResponse>(&checked)) {
        finish(request, std::move(*answer));
        return;
    }
    auto& head = std::get<ipc::ProtocolHead>(checked);
    // The call is the view's current document's only when it names that
    // document; any other is refused once its key has been checked.
    static const std::string document_header = ascii_lowercase(ipc::kDocumentHeader);
    const auto named = head.call.headers.find(document_header);
    ipc::Caller caller = channel->caller();
    caller.current_document =
        named != head.call.headers.end() && channel->is_current(named->second);
    auto held = hold(request);
    ipc::Responder responder([held](ipc::Reply reply) {
        invoke_on_main([held, answer = ipc::protocol_reply(std::move(reply))]() mutable {
            finish(held.get(), std::move(answer));
        });
    });
    // Who is calling is decided before the body is read. A call with a wrong
    // key is dropped unanswered: WebKit keeps the page's request open.
    if (channel->router->admit(head.call, caller, responder) != ipc::Router::Admission::admitted) {
        return;
    }
    if (auto answer = ipc::read_protocol_body(head, read_body(request))) {
        finish(request, std::move(*answer));
        return;
    }
    channel->router->dispatch(std::move(head.call), std::move(caller), std::move(responder));
}

void send_to_document(WebKitWebView* view, std::uint64_t document, std::string text) {
    ViewChannel* channel = channel_of(view);
    if (!channel || channel->token.empty() || channel->document != document) {
        return;
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    // Handed over as arguments, not written into the script: the bridge of
    // whatever document the view shows when it runs passes it on only if it
    // is the addressed one.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "to", "s", channel->token.c_str());
    g_variant_dict_insert_value(&arguments, "text",
                                g_variant_new_take_string(g_strndup(text.data(), text.size())));
    constexpr std::string_view kDeliver =
        "if (typeof __SHELL_DELIVER__ === \"function\") __SHELL_DELIVER__(to, text);";
    webkit_web_view_call_async_javascript_function(
        view, kDeliver.data(), static_cast<gssize>(kDeliver.size()), g_variant_dict_end(&arguments),
        kChannelWorld, nullptr, nullptr, nullptr, nullptr);
}

void register_channel_scheme(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), kSchemeKey)) {
        return;
    }
    g_object_set_data(G_OBJECT(context), kSchemeKey, GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(
        context, std::string(ipc::kIpcScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer) { handle_channel_request(request); }, nullptr,
        nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), std::string(ipc::kIpcScheme).c_str());
}

void add_channel_bridge(WebKitUserContentManager* manager) {
    std::string bridge = kBridgeScript;
    ipc::with_call_limit(bridge);
    add_page_script(manager, bridge, kChannelWorld);
}

void add_channel_scripts(WebKitUserContentManager* manager, const ipc::Router& router) {
    add_channel_bridge(manager);
    add_page_script(manager, ipc::channel_script());
    add_page_script(manager, ipc::ipc_script(router.invoke_key()));
}

void attach_channel(WebKitUserContentManager* manager, WebKitWebView* view, ipc::Router& router,
                    ChannelLabels labels) {
    auto* channel = new ViewChannel;
    channel->router = &router;
    channel->channels = router.channel_service();
    channel->labels = std::move(labels);
    channel->view = view;
    channel->manager = hold(manager);
    channel->page_id = webkit_web_view_get_page_id(view);
    const char* uri = webkit_web_view_get_uri(view);
    channel->address = uri ? uri : "";
    channel->document = channel->channels->begin_document(channel->page_id);
    g_object_set_data_full(G_OBJECT(view), kChannelKey, channel,
                           [](gpointer data) { delete static_cast<ViewChannel*>(data); });

    // The handler lives in the channel's own script world (see kBridgeScript).
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc",
                                                                           kChannelWorld);
    channel->message_handler = g_signal_connect(manager, "script-message-with-reply-received::ipc",
                                                G_CALLBACK(on_message), channel);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), channel);
    add_channel_scripts(manager, router);
}

void install_channel(WebKitWebContext* context, WebKitUserContentManager* manager,
                     WebKitWebView* view, ipc::Router& router, ChannelLabels labels) {
    register_channel_scheme(context);
    attach_channel(manager, view, router, std::move(labels));
}

} // namespace vatuno::platform::gtk
