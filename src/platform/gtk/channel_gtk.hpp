#pragma once
// The command channel on WebKitGTK: the "ipc" custom scheme, the "ipc" script
// message handler with reply (in a script world of its own that only the main
// frame's bridge script reaches), and the channel scripts injected at
// document start into the main frame. The checks and the routing are the core's
// (ipc/protocol, ipc/message, ipc/router); this file only moves requests and
// answers between WebKit and the core.
#include <cstdint>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace vatuno::ipc {
class Router;
}

namespace vatuno::platform::gtk {

struct ChannelLabels {
    std::string window = "main";
    std::string webview = "main";
};

// Registers the "ipc" scheme on the context, marked secure so that https pages
// may call it. Once per context; later calls do nothing.
void register_channel_scheme(WebKitWebContext* context);

// Serves the calls of one web view through `router`: registers the message
// handler "ipc" on its content manager (one manager per web view), adds the
// channel scripts (before any other script the caller adds), and follows the
// view's committed documents: a call is served only for the document the
// view shows, by that document's own address. Each new document drops the
// results the channel service held for the one before; the view's end drops
// them all. The router must outlive the web view.
void attach_channel(WebKitUserContentManager* manager, WebKitWebView* view, ipc::Router& router,
                    ChannelLabels labels = {});

// Adds the channel's page scripts to the manager, in order: the bridge to the
// message handler (in the channel's world), then the internals and the
// transports (in the page's world). attach_channel does this once.
void add_channel_scripts(WebKitUserContentManager* manager, const ipc::Router& router);
// Only the bridge.
void add_channel_bridge(WebKitUserContentManager* manager);

// register_channel_scheme + attach_channel.
void install_channel(WebKitWebContext* context, WebKitUserContentManager* manager,
                     WebKitWebView* view, ipc::Router& router, ChannelLabels labels = {});

// Hands a channel message (ipc::answer_text) to the web view's page if its
// current document is `document` (ipc::Caller::document); a message for any
// other document is dropped. Main thread only.
void send_to_document(WebKitWebView* view, std::uint64_t document, std::string text);

// What the "ipc" scheme runs for each request.
void handle_channel_request(WebKitURISchemeRequest* request);

} // namespace vatuno::platform::gtk
