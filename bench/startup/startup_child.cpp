// Starts the real application and reports when each start-up step is reached
// ("t <step> <CLOCK_MONOTONIC ns>"), then, when the main window's first page
// has finished loading, the line "loaded"; it keeps running. The driver
// (startup_bench.py) times the steps from process start, samples the memory
// of the process tree a little longer, then ends the process.
#include <cstdio>
#include <ctime>
#include <string>

#include <webkit2/webkit2.h>

#include "app/run.hpp"
#include "marks.hpp"
#include "platform/gtk/shell.hpp"

namespace {

using vatuno::bench::mark;

const char* const kLoadSteps[2][4] = {
    {"remote-started", "remote-redirected", "remote-committed", "remote-finished"},
    {"page-started", "page-redirected", "page-committed", "page-finished"}};

// Reports each time this process's main loop was held up for longer than
// 30 ms ("stall <start ns> <length ns>"): the loop serves the page's files and
// channel calls, so a long stall delays the page.
gboolean watch_loop(gpointer data) {
    long long& last = *static_cast<long long*>(data);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long t = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    if (last != 0 && t - last > 30000000LL) {
        std::printf("stall %lld %lld\n", last, t - last);
        std::fflush(stdout);
    }
    last = t;
    return G_SOURCE_CONTINUE;
}

} // namespace

int main() {
    mark("main");
    auto seams = vatuno::app::default_seams();
    seams.build_context = [build = seams.build_context](vatuno::assets::EmbeddedAssetTable table) {
        mark("context-start");
        auto built = build(std::move(table));
        mark("context-built");
        return built;
    };
    seams.on_windows_created = [](vatuno::platform::gtk::Shell& shell) {
        mark("window-created");
        if (g_getenv("VATUNO_BENCH_WATCH_LOOP")) { // returning_bench.py --steps
            g_timeout_add_full(
                G_PRIORITY_HIGH, 5, watch_loop, new long long(0),
                +[](gpointer last) { delete static_cast<long long*>(last); });
        }
        // Page steps of the main window, for a returning user's start-up: the
        // local page's load, then the navigation to the school.
        g_signal_connect(shell.webview("main"), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                             const bool local =
                                 g_str_has_prefix(webkit_web_view_get_uri(view), "shell:");
                             mark(kLoadSteps[local][event]);
                         }),
                         nullptr);
        // Page-side marks ("js:<name>"): the document's start, the channel's
        // calls, its parse, the load event, and the status line's first
        // "Preparing" text, which
        // the connection screen shows once the stored key has been read.
        WebKitUserContentManager* content =
            webkit_web_view_get_user_content_manager(shell.webview("main"));
        g_signal_connect(
            content, "script-message-received::benchMark",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                // "<name> <epoch ms>": the page's own clock, so that a busy
                // main loop here does not move the mark.
                char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                std::string name = text;
                g_free(text);
                const auto space = name.rfind(' ');
                if (space == std::string::npos) {
                    mark(("js:" + name).c_str());
                    return;
                }
                timespec mono{};
                timespec real{};
                clock_gettime(CLOCK_MONOTONIC, &mono);
                clock_gettime(CLOCK_REALTIME, &real);
                const double page_ms = std::stod(name.substr(space + 1));
                const long long offset =
                    (static_cast<long long>(mono.tv_sec) - real.tv_sec) * 1000000000LL +
                    (mono.tv_nsec - real.tv_nsec);
                std::printf("t js:%s %lld\n", name.substr(0, space).c_str(),
                            static_cast<long long>(page_ms * 1e6) + offset);
                std::fflush(stdout);
            }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "benchMark");
        WebKitUserScript* marks = webkit_user_script_new(
            R"JS((() => {
  const m = (s) => window.webkit.messageHandlers.benchMark.postMessage(
    s + " " + (performance.timeOrigin + performance.now()));
  m("document-start");
  // The channel's calls by the custom protocol: "fetch:<command>" as one is
  // sent, "fetched:<command>" as its answer arrives.
  const send = window.fetch;
  window.fetch = function (input) {
    const address = String(input);
    const name = decodeURIComponent(address.slice(address.lastIndexOf("/") + 1)).replace(/\s/g, "");
    m("fetch:" + name);
    const answer = send.apply(this, arguments);
    answer.then(() => m("fetched:" + name), () => m("fetch-failed:" + name));
    return answer;
  };
  document.addEventListener("DOMContentLoaded", () => m("dom-ready"));
  requestAnimationFrame(() => m("first-frame"));
  window.addEventListener("load", () => m("load-event"));
  new MutationObserver((_, observer) => {
    const status = document.getElementById("status-message");
    if (status && status.textContent.startsWith("Preparing")) {
      m("key-read");
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();)JS",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, marks);
        webkit_user_script_unref(marks);
        // Every request of the page (its files, the channel's calls) as it
        // starts: "res:<path>" for the first of each path.
        g_signal_connect(shell.webview("main"), "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource,
                                        WebKitURIRequest*, gpointer) {
                             std::string uri = webkit_web_resource_get_uri(resource);
                             const auto scheme_end = uri.find("://");
                             const auto path_at = scheme_end == std::string::npos
                                                      ? std::string::npos
                                                      : uri.find('/', scheme_end + 3);
                             std::string step =
                                 "res:" +
                                 (path_at == std::string::npos ? uri : uri.substr(path_at));
                             std::erase_if(step, [](char c) { return c == ' ' || c == '\n'; });
                             mark(step.c_str());
                         }),
                         nullptr);
        vatuno::bench::mark_navigations(shell.webview("main"));
    };
    seams.on_first_load = [] {
        mark("first-load");
        std::puts("loaded");
        std::fflush(stdout);
    };
    vatuno::app::run_with(std::move(seams));
}
