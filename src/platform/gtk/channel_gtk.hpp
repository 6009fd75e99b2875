#pragma once
// The command channel on WebKitGTK: the "ipc" custom scheme, the "ipc" script
// message handler with reply (in a script world of its own that only the main
// frame's bridge script reaches), and the channel scripts injected at
// document start into the main frame. The checks and the routing are the core's
// (ipc/protocol, ipc/message, ipc/router); this file only moves requests and
// answers between WebKit and the core.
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
// view's committed address, which is the origin of its messages. Each new
// document drops the results the channel service held for the one before;
// the view's end drops them all. The router must outlive the web view.
void attach_channel(WebKitUserContentManager* manager, WebKitWebView* view, ipc::Router& router,
                    ChannelLabels labels = {});

// Adds the channel's page scripts to the manager, in order: the bridge to the
// message handler (in the channel's world), then the internals and the
// transports (in the page's world). attach_channel does this once.
void add_channel_scripts(WebKitUserContentManager* manager, const ipc::Router& router);

// register_channel_scheme + attach_channel.
void install_channel(WebKitWebContext* context, WebKitUserContentManager* manager,
                     WebKitWebView* view, ipc::Router& router, ChannelLabels labels = {});

// What the "ipc" scheme runs for each request.
void handle_channel_request(WebKitURISchemeRequest* request);

} // namespace vatuno::platform::gtk
