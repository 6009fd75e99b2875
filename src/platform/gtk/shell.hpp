#pragma once
// The GTK/WebKitGTK side of the shell: the event loop, the windows with their
// web views, custom schemes, and the ServiceHost that services talk to. Nothing
// here knows the compiled-in configuration; the app layer translates it.
// Includes no GTK header: the toolkit's types appear only as opaque pointers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/service.hpp"
#include "util/worker_pool.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWidget GtkWidget;

namespace vatuno::ipc {
class Router;
}

namespace vatuno::platform::gtk {

// What the platform needs to open one window.
struct WindowOptions {
    std::string label = "main";
    std::string url; // a full address (the app layer resolves asset paths)
    std::string title;
    std::optional<std::string> user_agent;
    int width = 800;
    int height = 600;
    std::optional<int> x, y;
    std::optional<int> min_width, min_height, max_width, max_height;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool devtools = false;
    bool zoom_hotkeys = false;
    bool javascript_disabled = false;
    std::optional<std::vector<std::uint8_t>> icon_rgba; // 32-bit RGBA pixels
    std::uint32_t icon_width = 0, icon_height = 0;
};

// An answer to a custom-scheme request.
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(const std::string& uri)>;

// True when the web view runtime (WebKitGTK's web-process helper) is installed.
bool webview_runtime_present();

// The modal "Error" dialog shown when the web view runtime is missing. The
// link opens in the default browser and leaves the dialog open.
void show_runtime_missing_dialog(const std::string& download_url);

// The shell's one seam between the application and GTK/WebKitGTK. This header
// includes no GTK header, so the app layer can hold a Shell without seeing the
// toolkit: it asks for what it needs through the operations below, and only
// the platform layer (and tests) use the GTK handles at the end.
class Shell final : public ipc::ServiceHost {
public:
    struct Hooks {
        // The event loop is exiting (before the process ends).
        std::function<void()> on_exit;
    };

    // Opens the display. A Shell needs it; the error names the display that
    // could not be opened.
    static Result<void> init_toolkit();

    Shell(std::string identifier, Hooks hooks);
    ~Shell() override;

    // What every web view gets before its first page, in this order: the
    // command channel served by the router given to serve_channel, then the
    // start-up scripts in the order they were added. Set them up before the
    // first window is created.

    // Serves each web view's calls through `router`, which must outlive the
    // web views (it lives until the process ends).
    void serve_channel(ipc::Router& router) { channel_router_ = &router; }
    // A script that runs at document start in the main frame of every page.
    void add_startup_script(std::string source) { startup_scripts_.push_back(std::move(source)); }
    // Called with the web view's label each time it commits a new page (a
    // navigation or a reload), after the channel has dropped that view's
    // results. The callbacks run in the order they were added.
    void on_page_commit(std::function<void(std::string_view webview_label)> committed) {
        page_commit_.push_back(std::move(committed));
    }

    // The event service's delivery of `emit`.
    void set_emitter(std::function<void(std::string_view, const ipc::Json&)> emit) {
        emit_ = std::move(emit);
    }
    // Calls `done` once, when the first window's first page has finished loading.
    void on_first_load(std::function<void()> done);
    // Registers a scheme served from memory (for example "shell").
    void register_scheme(const std::string& scheme, SchemeHandler handler);
    // Starts the web runtime's network process now, with a name lookup for
    // `host`, so that it is ready when the first window's page asks for the
    // network instead of starting then.
    void warm_network(const std::string& host);
    // Creates the window; false with an error text when it cannot be created.
    Result<void> create_window(const WindowOptions& options);
    // Queues `task` for the main loop at high priority: it never runs at once,
    // but as soon as the loop turns.
    void post_to_main(std::function<void()> task);
    // Runs the event loop on this thread and ends the process with its exit code.
    [[noreturn]] void run_loop();
    // Asks the loop to end with this code.
    void exit(int code);

    // ServiceHost
    ipc::ResourceTable& resources() override { return resources_; }
    void spawn(std::function<void()> task) override { workers_.spawn(std::move(task)); }
    void run_on_main(std::function<void()> task) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void emit(std::string_view event, const ipc::Json& payload) override;
    std::vector<std::string> webview_labels() const override;
    void send_on_channel(const ipc::Caller& caller, std::uint32_t channel_id,
                         ipc::Body message) override;
    std::string_view identifier() const override { return identifier_; }
    const Logger& logger() const override;

    // GTK handles, for the platform layer and tests: a label's web view and
    // its toplevel GtkWindow (null when there is none), and the web context.
    WebKitWebView* webview(std::string_view label) const;
    GtkWidget* window(std::string_view label) const;
    WebKitWebContext* web_context() const { return context_; }

private:
    struct Window {
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* webview = nullptr;
    };

    void prepare_webview(const std::string& label, WebKitUserContentManager* content,
                         WebKitWebView* webview);

    std::string identifier_;
    Hooks hooks_;
    std::function<void(std::string_view, const ipc::Json&)> emit_;
    ipc::ResourceTable resources_;
    WorkerPool workers_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<SchemeHandler>> scheme_handlers_;
    std::vector<Window> windows_;
    ipc::Router* channel_router_ = nullptr;
    std::vector<std::string> startup_scripts_;
    std::vector<std::function<void(std::string_view)>> page_commit_;
    int exit_code_ = 0;
};

} // namespace vatuno::platform::gtk
