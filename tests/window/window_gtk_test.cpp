// The window and web-view services over real GTK windows under the X server:
// a shown window with its web view, and a realized window that is never
// mapped (without a window manager only an unmapped window changes its
// maximized state on request, so the toggle is checked on that one).
#include <gtest/gtest.h>

#include <map>

#include "../support/service_host.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/window_backend.hpp"
#include "services/window/window_service.hpp"
#include "webview_harness.hpp"

using namespace vatuno;
using ipc::Json;

namespace vatuno::test {
namespace {

// Main-thread work goes through the GLib main loop, as in the shell.
class LoopHost final : public test::TestHost {
public:
    // The task is moved to the heap and handed to GLib together with a destroy callback that
    // deletes it; returning G_SOURCE_REMOVE makes the idle source run the task once, after which
    // GLib calls the destroy callback.
    void run_on_main(std::function<void()> task) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    std::vector<std::string> webview_labels() const override { return {}; }
};

// Handles every pending GTK event, then sleeps 5 ms, twenty times over: about 100 ms for the X
// server and the main loop to settle after a realize, map or maximize request.
void spin_briefly() {
    for (int i = 0; i < 20; ++i) {
        while (gtk_events_pending()) {
            gtk_main_iteration();
        }
        g_usleep(5000);
    }
}

// Suite-wide state, built once in SetUpTestSuite and reached through the global pointer, so that
// the backend's capture-free lambdas can look windows up.
struct World {
    std::string home;
    WebKitWebContext* context = nullptr;
    test::View main;
    GtkWidget* hidden = nullptr; // realized, never mapped, no web view
    // Label to GTK handles; the backend's resolver reads this map and returns empty handles for
    // any label not in it.
    std::map<std::string, platform::gtk::WindowHandles, std::less<>> windows;
    LoopHost host;
    std::shared_ptr<window::WindowBackend> backend;
    std::unique_ptr<window::WindowService> window;
    std::unique_ptr<window::WebviewService> webview;
};

// Stays null when there is no display, which makes every test skip in SetUp.
World* world = nullptr;

class WindowGtk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without an X display GTK cannot start, so the suite returns early and leaves world null.
        if (!g_getenv("DISPLAY")) {
            return;
        }
        world = new World;
        world->home = test::use_private_home();
        // Cleared before gtk_init so an inherited theme variable cannot override the theme that
        // the theme query later reads from the settings.
        g_unsetenv("GTK_THEME");
        gtk_init(nullptr, nullptr);
        // An ephemeral context keeps no web data on disk between runs.
        world->context = webkit_web_context_new_ephemeral();
        world->main = test::View::open(world->context); // 400 by 300, shown
        gtk_window_set_title(GTK_WINDOW(world->main.window), "Vatuno");
        world->hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(world->hidden), "Hidden");
        // Realizing gives the hidden window a native window, so maximize requests take effect even
        // though it is never shown.
        gtk_widget_realize(world->hidden);
        // Lets the shown window map and take its 400 by 300 size before any query reads it.
        spin_briefly();

        world->windows["main"] = {GTK_WINDOW(world->main.window), world->main.view};
        world->windows["hidden"] = {GTK_WINDOW(world->hidden), nullptr};
        // The first lambda resolves a label to handles and the second lists labels; that list's
        // order, main then hidden, is what get_all_windows answers.
        world->backend = std::make_shared<platform::gtk::GtkWindowBackend>(
            [](std::string_view label) {
                auto it = world->windows.find(label);
                return it == world->windows.end() ? platform::gtk::WindowHandles{} : it->second;
            },
            [] {
                return std::vector<std::string>{"main", "hidden"};
            });
        world->window = std::make_unique<window::WindowService>(world->backend);
        world->webview = std::make_unique<window::WebviewService>(world->backend);
        ASSERT_TRUE(world->window->initialize(world->host, nullptr));
        ASSERT_TRUE(world->webview->initialize(world->host, nullptr));
    }

    void SetUp() override {
        if (!world) {
            GTEST_SKIP() << "no display";
        }
    }

    // A call from the main window's page; the answer comes from the main loop.
    static ipc::Reply call(ipc::Service& service, const std::string& command,
                           Json payload = JsonObject()) {
        // The state is shared with the responder through a shared_ptr, so a reply that arrives
        // after spin_until gives up still writes into a live object.
        struct State {
            bool done = false;
            std::optional<ipc::Reply> reply;
        };
        auto state = std::make_shared<State>();
        // The caller is the local page of the main window; commands sent without a label act on
        // this window or web view.
        ipc::Invocation invocation{.command = command,
                                   .payload = std::move(payload),
                                   .headers = {},
                                   .caller = {.page_id = 1,
                                              .window_label = "main",
                                              .webview_label = "main",
                                              .origin = "shell://localhost",
                                              .local = true},
                                   .responder = ipc::Responder([state](ipc::Reply r) {
                                       state->reply = std::move(r);
                                       state->done = true;
                                   })};
        EXPECT_TRUE(service.handle(invocation)) << command;
        // Replies come from main-loop work, so the loop is spun until the responder sets done or
        // spin_until stops waiting.
        test::spin_until(state->done, 10);
        if (!state->reply) {
            // When no reply came, a failed reply with the text "no reply" is returned so the test
            // fails on its expectations instead of reading an empty optional.
            return ipc::Reply{false, Json("no reply")};
        }
        return std::move(*state->reply);
    }
    static Json win(const std::string& command, Json payload = JsonObject()) {
        auto reply = call(*world->window, command, std::move(payload));
        // A failed reply is recorded, but its value is still returned so the caller's comparison
        // shows what actually came back.
        EXPECT_TRUE(reply.ok) << command << ": " << std::get<Json>(reply.value);
        return std::get<Json>(reply.value);
    }
};

TEST_F(WindowGtk, QueriesOfAShownWindow) {
    EXPECT_EQ(win("title"), "Vatuno");
    EXPECT_EQ(win("title", {{"label", "hidden"}}), "Hidden");
    EXPECT_EQ(win("get_all_windows"), Json({"main", "hidden"}));
    EXPECT_EQ(win("scale_factor"), 1.0);
    // The view was opened at 400 by 300, so the client area reports exactly that size.
    EXPECT_EQ(win("inner_size"), Json({{"width", 400}, {"height", 300}}));
    EXPECT_EQ(win("is_visible"), true);
    // The hidden window is realized but never mapped, so it counts as not visible.
    EXPECT_EQ(win("is_visible", {{"label", "hidden"}}), false);
    EXPECT_EQ(win("is_resizable"), true);
    EXPECT_EQ(win("is_maximizable"), true);
    EXPECT_EQ(win("is_decorated"), true);
    EXPECT_EQ(win("is_closable"), true);
    EXPECT_EQ(win("is_enabled"), true);
    EXPECT_EQ(win("is_maximized"), false);
    EXPECT_EQ(win("is_minimized"), false);
    EXPECT_EQ(win("is_fullscreen"), false);
    EXPECT_EQ(win("is_always_on_top"), false);

    const Json inner = win("inner_position");
    const Json outer = win("outer_position");
    ASSERT_TRUE((json_find(inner, "x") != nullptr) && (json_find(inner, "y") != nullptr));
    // The frame, if any, lies around the client area.
    EXPECT_LE(static_cast<int>(json_int(outer.at("x"))), static_cast<int>(json_int(inner.at("x"))));
    EXPECT_LE(static_cast<int>(json_int(outer.at("y"))), static_cast<int>(json_int(inner.at("y"))));
    const Json outer_size = win("outer_size");
    // The outer size includes any frame, so it is at least the 400 by 300 client area.
    EXPECT_GE(static_cast<int>(json_int(outer_size.at("width"))), 400);
    EXPECT_GE(static_cast<int>(json_int(outer_size.at("height"))), 300);

    // Theme: the settings' preference for dark decides.
    EXPECT_EQ(win("theme"), "light");
    GtkSettings* settings = gtk_widget_get_settings(world->main.window);
    // Flipping the settings property changes what the theme command reports; it is set back to
    // FALSE afterwards so later tests see "light" again.
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(win("theme"), "dark");
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

    // An unknown label fails with the fixed text "window not found" rather than an empty value.
    auto missing = call(*world->window, "is_focused", {{"label", "nope"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(std::get<Json>(missing.value), "window not found");
}

TEST_F(WindowGtk, MonitorsAndCursor) {
    const Json monitors = win("available_monitors");
    ASSERT_TRUE(monitors.is_array());
    ASSERT_GE(json_size(monitors), 1u);
    const Json& first = monitors.as_array().front();
    // Five keys per monitor: name, size, position, workArea and scaleFactor.
    EXPECT_EQ(json_size(first), 5u);
    EXPECT_GT(static_cast<int>(json_int(first.at("size").at("width"))), 0);
    EXPECT_EQ(first.at("scaleFactor"), 1.0);
    EXPECT_TRUE((json_find(first.at("workArea"), "position") != nullptr) &&
                (json_find(first.at("workArea"), "size") != nullptr));
    EXPECT_EQ(win("primary_monitor"), first);
    EXPECT_EQ(win("current_monitor"), first);
    // A window that was never mapped still reports a monitor, the same first one.
    EXPECT_EQ(win("current_monitor", {{"label", "hidden"}}), first);
    const int x = static_cast<int>(json_int(first.at("position").at("x"))),
              y = static_cast<int>(json_int(first.at("position").at("y")));
    // A point 5 pixels inside the first monitor's origin lies on that monitor.
    EXPECT_EQ(win("monitor_from_point", {{"x", x + 5}, {"y", y + 5}}), first);
    // A point far outside every monitor answers null rather than an error.
    EXPECT_EQ(win("monitor_from_point", {{"x", -100000}, {"y", -100000}}), nullptr);

    const Json cursor = win("cursor_position");
    // Only the types are checked, because where the pointer sits depends on the X server.
    EXPECT_TRUE(json_is_integer(cursor.at("x")) && json_is_integer(cursor.at("y")));
}

TEST_F(WindowGtk, WebviewQueries) {
    auto view = [](const std::string& command, Json payload = JsonObject()) {
        return call(*world->webview, command, std::move(payload));
    };
    // Only the main window holds a web view, so the hidden window is not listed.
    EXPECT_EQ(std::get<Json>(view("get_all_webviews").value),
              parse_json(R"([{"windowLabel":"main","label":"main"}])").value());
    // An empty label names the calling web view, which is main, and it fills the 400 by 300 client
    // area.
    EXPECT_EQ(std::get<Json>(view("webview_size", {{"label", ""}}).value),
              Json({{"width", 400}, {"height", 300}}));
    EXPECT_EQ(std::get<Json>(view("webview_position").value), Json({{"x", 0}, {"y", 0}}));
    // A window that exists but has no web view fails in the same way as an unknown label.
    for (const char* label : {"nope", "hidden"}) { // "hidden" is a window without a web view
        auto reply = view("webview_size", {{"label", label}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(std::get<Json>(reply.value), "webview not found");
    }
}

TEST_F(WindowGtk, ToggleMaximizeMaximizesThenRestoresAResizableWindow) {
    const Json hidden = {{"label", "hidden"}};
    EXPECT_EQ(win("is_maximized", hidden), false);
    // The toggle answers null at once; the state changes only after the main loop runs, hence the
    // spin before the next query.
    EXPECT_EQ(win("internal_toggle_maximize", hidden), nullptr);
    spin_briefly();
    EXPECT_EQ(win("is_maximized", hidden), true);
    // Checks the service's answer against GTK's own maximized state.
    EXPECT_TRUE(gtk_window_is_maximized(GTK_WINDOW(world->hidden)));
    EXPECT_EQ(win("internal_toggle_maximize", hidden), nullptr);
    spin_briefly();
    EXPECT_EQ(win("is_maximized", hidden), false);

    // Not resizable: left as it is.
    gtk_window_set_resizable(GTK_WINDOW(world->hidden), FALSE);
    EXPECT_EQ(win("is_maximizable", hidden), false);
    EXPECT_EQ(win("internal_toggle_maximize", hidden), nullptr);
    spin_briefly();
    EXPECT_EQ(win("is_maximized", hidden), false);
    // Restored so that later tests see the hidden window resizable again.
    gtk_window_set_resizable(GTK_WINDOW(world->hidden), TRUE);
}

// The backend as the application wires it: over the shell's own windows.
TEST_F(WindowGtk, BackendOverTheShellsWindows) {
    // The shell is built with an application id and no further options.
    platform::gtk::Shell shell("com.kelbrimar.vatuno.test", {});
    platform::gtk::WindowOptions options;
    options.url = "about:blank";
    options.title = "Shell window";
    options.width = 500;
    options.height = 350;
    // create_window opens the window labelled "main"; no window labelled "other" exists.
    ASSERT_TRUE(shell.create_window(options));
    spin_briefly();
    ASSERT_NE(shell.window("main"), nullptr);
    EXPECT_EQ(shell.window("other"), nullptr);

    // make_window_backend wires the backend to the shell's windows; each service gets a backend of
    // its own.
    window::WindowService service(platform::gtk::make_window_backend(shell));
    window::WebviewService webviews(platform::gtk::make_window_backend(shell));
    // Here the shell itself is the host, so main-thread work goes through it.
    ASSERT_TRUE(service.initialize(shell, nullptr));
    ASSERT_TRUE(webviews.initialize(shell, nullptr));
    // Title and client size come straight from the window options given to create_window.
    EXPECT_EQ(std::get<Json>(call(service, "title").value), "Shell window");
    EXPECT_EQ(std::get<Json>(call(service, "get_all_windows").value), Json({"main"}));
    EXPECT_EQ(std::get<Json>(call(service, "inner_size").value),
              Json({{"width", 500}, {"height", 350}}));
    EXPECT_EQ(std::get<Json>(call(webviews, "get_all_webviews").value),
              parse_json(R"([{"windowLabel":"main","label":"main"}])").value());
    EXPECT_EQ(std::get<Json>(call(webviews, "webview_size").value),
              Json({{"width", 500}, {"height", 350}}));
    // Hides the shell window so it does not stay on screen once the test ends.
    gtk_widget_hide(shell.window("main"));
}

} // namespace

} // namespace vatuno::test
