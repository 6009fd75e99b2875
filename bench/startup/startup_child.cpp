// Starts the real application and reports when each start-up step is reached
// ("t <step> <CLOCK_MONOTONIC ns>"), then, when the main window's first page
// has finished loading, the line "loaded"; it keeps running. The driver
// (startup_bench.py) times the steps from process start, samples the memory
// of the process tree a little longer, then ends the process.
#include <cstdio>
#include <ctime>

#include <webkit2/webkit2.h>

#include "app/run.hpp"
#include "platform/gtk/shell.hpp"

namespace {

void mark(const char* step) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("t %s %lld\n", step,
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

const char* const kLoadSteps[2][4] = {
    {"remote-started", "remote-redirected", "remote-committed", "remote-finished"},
    {"page-started", "page-redirected", "page-committed", "page-finished"}};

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
        // Page steps of the main window, for a returning user's start-up: the
        // local page's load, then the navigation to the school.
        g_signal_connect(shell.webview("main"), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                             const bool local =
                                 g_str_has_prefix(webkit_web_view_get_uri(view), "shell:");
                             mark(kLoadSteps[local][event]);
                         }),
                         nullptr);
        g_signal_connect(shell.webview("main"), "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                        WebKitPolicyDecisionType type, gpointer) -> gboolean {
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                                 mark("navigation-asked");
                             }
                             return FALSE;
                         }),
                         nullptr);
    };
    seams.on_first_load = [] {
        mark("first-load");
        std::puts("loaded");
        std::fflush(stdout);
    };
    vatuno::app::run_with(std::move(seams));
}
