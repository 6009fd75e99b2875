#pragma once
// The command channel on WebKitGTK: the "ipc" custom scheme, the "ipc" script
// message handler with reply, and the channel scripts injected at document
// start into the main frame. The checks and the routing are the core's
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
// view's committed address, which is the origin of its messages. The router
// must outlive the web view.
void attach_channel(WebKitUserContentManager* manager, WebKitWebView* view, ipc::Router& router,
                    ChannelLabels labels = {});

// register_channel_scheme + attach_channel.
void install_channel(WebKitWebContext* context, WebKitUserContentManager* manager,
                     WebKitWebView* view, ipc::Router& router, ChannelLabels labels = {});

// What the "ipc" scheme runs for each request.
void handle_channel_request(WebKitURISchemeRequest* request);

} // namespace vatuno::platform::gtk
