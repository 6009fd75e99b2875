// Runs the real application and plays a plan against its main window: waits
// on page conditions, page calls, clicks (as page calls), snapshots. Prints one
// line "HARNESS-RESULT " + JSON on stdout and ends through the application's
// own exit path.
//
//   screen_harness PLAN.json
//
// Plan: {"javascript": true, "offline": false, "proxy": null, "outside": "ignore",
// "steps": [...]}. "proxy" sends the web view's network through that proxy
// address; "outside": "load" lets outside navigations load instead of ignoring
// them (they are recorded either way). Each step is an object with "op":
//   wait        until (page expression), ms
//   call        body (async function body), as (result name)
//   sleep       ms
//   navigations count: waits until that many outside navigations were asked for
//   loads       count: waits until that many page loads have finished
//   snapshot    path (PNG), as, probe (optional page expression giving a
//               rectangle {x, y, width, height} in CSS pixels)
//   javascript  enabled: switches page scripts on or off for later loads
//   navigations_so_far  as: the outside navigations asked for until now
//   read        path, as: a file's content, or null when it does not exist
//   key         keys (an accelerator such as "<Alt>Left" or "F5"): a press and
//               release into GDK's queue for the main window, as the X server
//               delivers them
//   button      button (8 back, 9 forward): a press and release of that mouse
//               button in the middle of the web view, the same way
//   error_page  count: waits until that many loads have failed and the page
//               after the last of them (the view's error page) has loaded
//   proxy       address: later connections go through this proxy
//
// The harness instruments the window before its first page runs: it stops the
// load the application started, adds its own observer script (and, for an
// offline start, a stand-in for the browser's online flag), and loads the same
// address again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/run.hpp"
#include "page_driver.hpp"
#include "platform/gtk/shell.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;

// Test code injected at document start: keeps every text the status line has
// shown, and, offline, replaces the browser's online flag with one the
// harness switches (firing the window's "online"/"offline" events).
std::string observer_script(bool offline) {
    std::string script = R"JS((() => {
  const history = [];
  window.__harness = { history };
  const note = () => {
    const el = document.getElementById("status-message");
    if (el && history[history.length - 1] !== el.textContent) history.push(el.textContent);
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
)JS";
    if (offline) {
        script += R"JS(  let online = false;
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => online });
  window.__harness.setOnline = (value) => {
    online = value;
    window.dispatchEvent(new Event(value ? "online" : "offline"));
  };
)JS";
    }
    return script + "})();";
}

// Where ink (text, buttons; not the pale background) lies in a snapshot, and
// the mean colour at the left and right ends of the ink inside `probe`.
json ink_summary(cairo_surface_t* surface, const json& probe, double scale) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
        return std::array<int, 3>{static_cast<int>((*p >> 16) & 0xff),
                                  static_cast<int>((*p >> 8) & 0xff), static_cast<int>(*p & 0xff)};
    };
    auto is_ink = [](const std::array<int, 3>& c) {
        return std::min({c.at(0), c.at(1), c.at(2)}) < 170;
    };
    auto box = [&](int x0, int y0, int x1, int y1) {
        int bx0 = x1, by0 = y1, bx1 = -1, by1 = -1;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                if (is_ink(pixel(x, y))) {
                    bx0 = std::min(bx0, x);
                    by0 = std::min(by0, y);
                    bx1 = std::max(bx1, x);
                    by1 = std::max(by1, y);
                }
            }
        }
        return std::array<int, 4>{bx0, by0, bx1, by1};
    };
    json out = {{"width", width}, {"height", height}};
    auto all = box(0, 0, width, height);
    if (all.at(2) >= 0) {
        out.as_object()["ink"] = {
            {"x0", all.at(0)}, {"y0", all.at(1)}, {"x1", all.at(2)}, {"y1", all.at(3)}};
    }
    if (probe.is_object()) {
        const int x0 = static_cast<int>(json_double(probe.at("x")) * scale);
        const int y0 = static_cast<int>(json_double(probe.at("y")) * scale);
        const int x1 = x0 + static_cast<int>(json_double(probe.at("width")) * scale);
        const int y1 = y0 + static_cast<int>(json_double(probe.at("height")) * scale);
        auto b = box(x0, y0, x1, y1);
        if (b.at(2) >= 0) {
            const int band = std::max(1, (b.at(2) - b.at(0)) / 7);
            auto mean = [&](int from, int to) {
                long sum[3] = {0, 0, 0};
                long n = 0;
                for (int y = b.at(1); y <= b.at(3); ++y) {
                    for (int x = from; x <= to; ++x) {
                        auto c = pixel(x, y);
                        if (is_ink(c)) {
                            sum[0] += c.at(0), sum[1] += c.at(1), sum[2] += c.at(2), ++n;
                        }
                    }
                }
                return n ? JsonArray({sum[0] / n, sum[1] / n, sum[2] / n}) : json();
            };
            out.as_object()["probe"] = {{"x0", b.at(0)},
                                        {"y0", b.at(1)},
                                        {"x1", b.at(2)},
                                        {"y1", b.at(3)},
                                        {"left", mean(b.at(0), b.at(0) + band)},
                                        {"right", mean(b.at(2) - band, b.at(2))}};
        }
    }
    return out;
}

// Queues a press and its release, each filled in by `fill`, for GDK's own
// dispatch, as if the X server had sent them: they reach the widgets through
// GTK's usual routing. Unlike input faked at the X server, they go to this
// window alone, whatever window of the tests running beside it on the shared
// display has the focus or the pointer.
template <class Fill>
void put_press_and_release(GdkEventType press, GdkEventType release, GdkWindow* window,
                           GdkDevice* device, Fill fill) {
    for (GdkEventType type : {press, release}) {
        GdkEvent* event = gdk_event_new(type);
        fill(event);
        event->any.window = GDK_WINDOW(g_object_ref(window));
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
        gdk_display_put_event(gdk_window_get_display(window), event);
        gdk_event_free(event);
    }
}

bool send_key(GtkWidget* toplevel, const std::string& accelerator) {
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (keyval == 0 || window == nullptr) {
        return false;
    }
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    put_press_and_release(
        GDK_KEY_PRESS, GDK_KEY_RELEASE, window,
        gdk_seat_get_keyboard(gdk_display_get_default_seat(display)), [&](GdkEvent* event) {
            event->key.time = GDK_CURRENT_TIME;
            event->key.state = modifiers;
            event->key.keyval = keyval;
            if (count > 0) {
                event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
                event->key.group = static_cast<guint8>(keys[0].group);
            }
        });
    g_free(keys);
    return true;
}

bool send_button(WebKitWebView* view, guint button) {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr) {
        return false;
    }
    GtkAllocation area{};
    gtk_widget_get_allocation(widget, &area);
    double x = area.width / 2.0, y = area.height / 2.0;
    if (!gtk_widget_get_has_window(widget)) {
        x += area.x;
        y += area.y;
    }
    gint root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<gint>(x), static_cast<gint>(y), &root_x,
                               &root_y);
    put_press_and_release(
        GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, window,
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))),
        [&](GdkEvent* event) {
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = root_x;
            event->button.y_root = root_y;
            event->button.button = button;
        });
    return true;
}

// Every later connection of the web view goes through the proxy at `address`.
void use_proxy(vatuno::platform::gtk::Shell& shell, const std::string& address) {
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(address.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(shell.web_context()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Harness {
    vatuno::platform::gtk::Shell* shell = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<NavigationLog> log;
    json plan;
    json results = JsonObject();

    void finish(const std::string& error) {
        json out = {
            {"ok", error.empty()},
            {"error", error},
            {"results", results},
            {"navigations",
             boost::json::value_from(log ? log->ignored() : std::vector<std::string>())},
            {"local", boost::json::value_from(log ? log->local() : std::vector<std::string>())},
            {"failed", failed_loads()}};
        std::printf("HARNESS-RESULT %s\n", dump_json(out).c_str());
        std::fflush(stdout);
    }

    json failed_loads() const {
        json out = JsonArray();
        for (const FailedLoad& f : log ? log->failed() : std::vector<FailedLoad>()) {
            out.as_array().push_back(
                {{"uri", f.uri}, {"domain", f.domain}, {"code", f.code}, {"message", f.message}});
        }
        return out;
    }

    // Plays every step; the first failing one ends the plan with its error.
    std::string play() {
        int index = 0;
        for (const json& step : vatuno::json_at(plan, "steps").as_array()) {
            const std::string op = json_string(step.at("op"));
            const std::string where = "step " + std::to_string(index++) + " (" + op + "): ";
            const json* given_ms = vatuno::json_find(step, "ms");
            const int ms = given_ms ? static_cast<int>(vatuno::json_int(*given_ms)) : 20000;
            if (op == "wait") {
                if (!wait_for(view, json_string(step.at("until")), ms)) {
                    return where + "timed out waiting for " + json_string(step.at("until"));
                }
            } else if (op == "call") {
                PageResult r = call_page(view, json_string(step.at("body")), ms);
                if (!r.ok()) {
                    return where + r.error;
                }
                const json* as = vatuno::json_find(step, "as");
                results.as_object()[as ? json_string(*as) : "call" + std::to_string(index)] =
                    r.value;
            } else if (op == "sleep") {
                spin_for(ms);
            } else if (op == "navigations") {
                const std::size_t count = vatuno::json_uint(step.at("count"));
                if (!wait_until([&] { return log->ignored().size() >= count; }, ms)) {
                    return where + "timed out waiting for " + std::to_string(count) +
                           " navigation(s)";
                }
            } else if (op == "loads") {
                if (!wait_loads(*log, static_cast<int>(vatuno::json_int(step.at("count"))), ms)) {
                    return where + "timed out waiting for page loads";
                }
            } else if (op == "snapshot") {
                json probe;
                double scale = 1.0;
                if ((json_find(step, "probe") != nullptr)) {
                    PageResult r = call_page(
                        view, "const r = (" + json_string(step.at("probe")) +
                                  "); return {x: r.x, y: r.y, width: r.width, height: r.height, "
                                  "inner: window.innerWidth};");
                    if (!r.ok()) {
                        return where + "probe: " + r.error;
                    }
                    probe = r.value;
                }
                cairo_surface_t* surface = snapshot(view);
                if (!surface) {
                    return where + "no snapshot";
                }
                if (probe.is_object() && json_double(probe.at("inner")) > 0) {
                    scale = cairo_image_surface_get_width(surface) / json_double(probe.at("inner"));
                }
                const std::string path = json_string(step.at("path"));
                const bool written =
                    cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
                json summary = ink_summary(surface, probe, scale);
                cairo_surface_destroy(surface);
                if (!written) {
                    return where + "cannot write " + path;
                }
                const json* as = vatuno::json_find(step, "as");
                results.as_object()[as ? json_string(*as) : "snapshot"] = std::move(summary);
            } else if (op == "navigations_so_far") {
                results.as_object()[json_string(step.at("as"))] =
                    boost::json::value_from(log->ignored());
            } else if (op == "read") {
                const std::string path = json_string(step.at("path"));
                results.as_object()[json_string(step.at("as"))] =
                    g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ? json(read_file(path.c_str()))
                                                                  : json();
            } else if (op == "key") {
                if (!send_key(shell->window("main"), json_string(step.at("keys")))) {
                    return where + "cannot send " + json_string(step.at("keys"));
                }
            } else if (op == "button") {
                if (!send_button(view, static_cast<guint>(vatuno::json_uint(step.at("button"))))) {
                    return where + "cannot press the button";
                }
            } else if (op == "error_page") {
                const std::size_t count = vatuno::json_uint(step.at("count"));
                if (!wait_until([&] { return log->page_after_failures(count); }, ms)) {
                    return where + "timed out waiting for the page after " + std::to_string(count) +
                           " failed load(s)";
                }
            } else if (op == "proxy") {
                use_proxy(*shell, json_string(step.at("address")));
            } else if (op == "javascript") {
                webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view),
                                                      (step.at("enabled")).as_bool());
            } else {
                return where + "unknown step";
            }
        }
        return {};
    }
};

} // namespace

} // namespace vatuno::test

using namespace vatuno;
using namespace vatuno::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_harness PLAN.json\n");
        return 2;
    }
    auto* harness = new Harness; // lives until the process ends
    harness->plan = parse_json(read_file(argv[1])).value_or(json());
    if (!harness->plan.is_object()) {
        std::fprintf(stderr, "the plan is not JSON\n");
        return 2;
    }
    auto seams = vatuno::app::default_seams();
    seams.on_windows_created = [harness](vatuno::platform::gtk::Shell& shell) {
        harness->shell = &shell;
        harness->view = shell.webview("main");
        WebKitWebView* view = harness->view;
        const std::string address = webkit_web_view_get_uri(view);
        webkit_web_view_stop_loading(view);

        webkit_settings_set_enable_javascript(
            webkit_web_view_get_settings(view),
            !vatuno::json_at(harness->plan, "javascript").is_bool() ||
                vatuno::json_at(harness->plan, "javascript").get_bool());
        const std::string source =
            observer_script(vatuno::json_at(harness->plan, "offline").is_bool() &&
                            vatuno::json_at(harness->plan, "offline").get_bool());
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                               script);
        webkit_user_script_unref(script);
        if (const json& proxy = vatuno::json_at(harness->plan, "proxy"); proxy.is_string()) {
            use_proxy(shell, json_string(proxy));
        }
        const json& outside = vatuno::json_at(harness->plan, "outside");
        const bool load_outside = outside.is_string() && json_string(outside) == "load";
        harness->log = std::make_unique<NavigationLog>(
            view, load_outside ? NavigationLog::Outside::load : NavigationLog::Outside::ignore);
        webkit_web_view_load_uri(view, address.c_str());

        // A plan that hangs still reports.
        g_timeout_add_seconds(
            150,
            +[](gpointer data) -> gboolean {
                static_cast<Harness*>(data)->finish("the plan took too long");
                std::_Exit(3);
            },
            harness);
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* h = static_cast<Harness*>(data);
                std::string error = h->play();
                h->finish(error);
                h->shell->exit(error.empty() ? 0 : 1);
                return G_SOURCE_REMOVE;
            },
            harness);
    };
    vatuno::app::run_with(std::move(seams));
}
