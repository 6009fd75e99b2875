// The Shell's start-up operations on a real web view: what every new web view
// gets before its first page (the channel, then the start-up scripts in
// order), page commits reported under the view's own label, and work posted
// to the loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../support/main_loop.hpp"
#include "ipc/router.hpp"
#include "platform/gtk/shell.hpp"

using namespace vatuno;

namespace vatuno::test {
namespace {

constexpr const char* kPage = "<!doctype html><title>page</title><body>page</body>";

// Runs a script in the view's page and returns its result as JSON text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Outcome {
        bool done = false;
        std::string json;
    } outcome;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                out.json = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out.done = true;
        },
        &outcome);
    test::spin_until_ms(outcome.done, 10000);
    return outcome.json;
}

TEST(Shell, NewWebViewsGetTheChannelThenTheStartupScriptsAndReportCommitsUnderTheirLabel) {
    ASSERT_TRUE(platform::gtk::Shell::init_toolkit());
    platform::gtk::Shell shell("com.kelbrimar.vatuno.test", {});
    ipc::Router router("0123456789abcdef0123",
                       ipc::OriginRules{"shell://localhost", "shelltest://localhost/", {}});
    shell.serve_channel(router);
    // Each script records what it finds: the channel's internals must exist
    // before the first, and the first must have run before the second.
    shell.add_startup_script(
        "window.__seen = [typeof window.__SHELL_INTERNALS__, typeof window.ipc];");
    shell.add_startup_script("window.__seen.push('second');");
    std::vector<std::string> commits;
    bool reloaded = false;
    shell.on_page_commit([&](std::string_view label) {
        commits.emplace_back(label);
        reloaded = commits.size() == 2;
    });
    shell.register_scheme("shelltest", [](const std::string&) {
        return platform::gtk::SchemeResponse{200, {{"Content-Type", "text/html"}}, kPage};
    });

    platform::gtk::WindowOptions options;
    options.label = "side";
    options.url = "shelltest://localhost/";
    ASSERT_TRUE(shell.create_window(options));
    bool loaded = false;
    shell.on_first_load([&] { loaded = true; });
    ASSERT_TRUE(test::spin_until_ms(loaded, 20000));

    WebKitWebView* view = shell.webview("side");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(evaluate(view, "window.__seen"), R"(["object","object","second"])");
    EXPECT_EQ(commits, std::vector<std::string>{"side"});

    // A reload is a new page: it is reported, and the scripts run again. The
    // finish handler goes in first: the reload may finish within the same
    // turn of the loop that reports its commit.
    bool finished = false;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             *static_cast<bool*>(done) = true;
                         }
                     }),
                     &finished);
    webkit_web_view_reload(view);
    ASSERT_TRUE(test::spin_until_ms(reloaded, 20000));
    EXPECT_EQ(commits, (std::vector<std::string>{"side", "side"}));
    ASSERT_TRUE(test::spin_until_ms(finished, 20000));
    g_signal_handlers_disconnect_by_data(view, &finished);
    EXPECT_EQ(evaluate(view, "window.__seen"), R"(["object","object","second"])");
    gtk_widget_hide(shell.window("side"));
}

TEST(Shell, PostedWorkWaitsForTheLoopWhileRunOnMainRunsAtOnceOnTheMainThread) {
    ASSERT_TRUE(platform::gtk::Shell::init_toolkit());
    platform::gtk::Shell shell("com.kelbrimar.vatuno.test", {});
    std::vector<std::string> order;
    bool posted = false;
    shell.post_to_main([&] {
        order.emplace_back("posted");
        posted = true;
    });
    shell.run_on_main([&] { order.emplace_back("at once"); });
    EXPECT_EQ(order, std::vector<std::string>{"at once"});
    ASSERT_TRUE(test::spin_until_ms(posted, 5000));
    EXPECT_EQ(order, (std::vector<std::string>{"at once", "posted"}));
}

} // namespace

} // namespace vatuno::test
