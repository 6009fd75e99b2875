// Runs the real application and plays a plan against its main window: waits
// on page conditions, page calls, clicks (as page calls), snapshots. Prints one
// line "HARNESS-RESULT " + JSON on stdout and ends through the application's
// own exit path.
//
//   screen_harness PLAN.json
//
// Plan: {"javascript": true, "offline": false, "steps": [...]}, each step an
// object with "op":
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

using nlohmann::json;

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
    auto is_ink = [](const std::array<int, 3>& c) { return std::min({c[0], c[1], c[2]}) < 170; };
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
    if (all[2] >= 0) {
        out["ink"] = {{"x0", all[0]}, {"y0", all[1]}, {"x1", all[2]}, {"y1", all[3]}};
    }
    if (probe.is_object()) {
        const int x0 = static_cast<int>(probe["x"].get<double>() * scale);
        const int y0 = static_cast<int>(probe["y"].get<double>() * scale);
        const int x1 = x0 + static_cast<int>(probe["width"].get<double>() * scale);
        const int y1 = y0 + static_cast<int>(probe["height"].get<double>() * scale);
        auto b = box(x0, y0, x1, y1);
        if (b[2] >= 0) {
            const int band = std::max(1, (b[2] - b[0]) / 7);
            auto mean = [&](int from, int to) {
                long sum[3] = {0, 0, 0};
                long n = 0;
                for (int y = b[1]; y <= b[3]; ++y) {
                    for (int x = from; x <= to; ++x) {
                        auto c = pixel(x, y);
                        if (is_ink(c)) {
                            sum[0] += c[0], sum[1] += c[1], sum[2] += c[2], ++n;
                        }
                    }
                }
                return n ? json::array({sum[0] / n, sum[1] / n, sum[2] / n}) : json();
            };
            out["probe"] = {{"x0", b[0]},
                            {"y0", b[1]},
                            {"x1", b[2]},
                            {"y1", b[3]},
                            {"left", mean(b[0], b[0] + band)},
                            {"right", mean(b[2] - band, b[2])}};
        }
    }
    return out;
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
    json results = json::object();

    void finish(const std::string& error) {
        json out = {{"ok", error.empty()},
                    {"error", error},
                    {"results", results},
                    {"navigations", log ? log->ignored() : std::vector<std::string>()},
                    {"local", log ? log->local() : std::vector<std::string>()}};
        std::printf("HARNESS-RESULT %s\n", out.dump().c_str());
        std::fflush(stdout);
    }

    // Plays every step; the first failing one ends the plan with its error.
    std::string play() {
        int index = 0;
        for (const json& step : plan.value("steps", json::array())) {
            const std::string op = step.at("op");
            const std::string where = "step " + std::to_string(index++) + " (" + op + "): ";
            const int ms = step.value("ms", 20000);
            if (op == "wait") {
                if (!wait_for(view, step.at("until").get<std::string>(), ms)) {
                    return where + "timed out waiting for " + step.at("until").get<std::string>();
                }
            } else if (op == "call") {
                PageResult r = call_page(view, step.at("body").get<std::string>(), ms);
                if (!r.ok()) {
                    return where + r.error;
                }
                results[step.value("as", "call" + std::to_string(index))] = r.value;
            } else if (op == "sleep") {
                spin_for(ms);
            } else if (op == "navigations") {
                const std::size_t count = step.at("count");
                bool enough = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (!(enough = log->ignored().size() >= count) &&
                       std::chrono::steady_clock::now() < end) {
                    spin_for(20);
                }
                if (!enough) {
                    return where + "timed out waiting for " + std::to_string(count) +
                           " navigation(s)";
                }
            } else if (op == "loads") {
                if (!wait_loads(*log, step.at("count"), ms)) {
                    return where + "timed out waiting for page loads";
                }
            } else if (op == "snapshot") {
                json probe;
                double scale = 1.0;
                if (step.contains("probe")) {
                    PageResult r = call_page(
                        view, "const r = (" + step["probe"].get<std::string>() +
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
                if (probe.is_object() && probe["inner"].get<double>() > 0) {
                    scale = cairo_image_surface_get_width(surface) / probe["inner"].get<double>();
                }
                const std::string path = step.at("path");
                const bool written =
                    cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
                json summary = ink_summary(surface, probe, scale);
                cairo_surface_destroy(surface);
                if (!written) {
                    return where + "cannot write " + path;
                }
                results[step.value("as", "snapshot")] = std::move(summary);
            } else if (op == "navigations_so_far") {
                results[step.at("as").get<std::string>()] = log->ignored();
            } else if (op == "read") {
                const std::string path = step.at("path");
                results[step.at("as").get<std::string>()] =
                    g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ? json(read_file(path.c_str()))
                                                                  : json();
            } else if (op == "javascript") {
                webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view),
                                                      step.at("enabled").get<bool>());
            } else {
                return where + "unknown step";
            }
        }
        return {};
    }
};

} // namespace

} // namespace vatuno::test

using namespace vatuno::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_harness PLAN.json\n");
        return 2;
    }
    auto* harness = new Harness; // lives until the process ends
    harness->plan = json::parse(read_file(argv[1]), nullptr, false);
    if (harness->plan.is_discarded()) {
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

        webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view),
                                              harness->plan.value("javascript", true));
        const std::string source = observer_script(harness->plan.value("offline", false));
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                               script);
        webkit_user_script_unref(script);
        harness->log = std::make_unique<NavigationLog>(view);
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
