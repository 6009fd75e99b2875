// Round trips from page JavaScript in a real web view: `invoke("greet")` over
// the custom protocol and over the message interface, against the two floors
// of this design measured in the same run: a bare scheme handler that answers
// an empty 200 at once, and a bare message handler that replies at once.
// Then 1,000 calls in flight at once over each transport.
//
// Needs an X display (Xvfb). Usage: ipc_roundtrip_bench [calls]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/router.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "webview_harness.hpp"

using namespace vatuno;
using nlohmann::json;

namespace {

void bare_scheme(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Milliseconds for `calls` sequential awaited round trips of `step`, after a
// warm-up; batches keep performance.now()'s 1 ms rounding out of the figure.
std::string timed(const std::string& setup, const std::string& step, int calls) {
    return setup + "\nfor (let i = 0; i < 200; ++i) { " + step + " }\n" +
           "const t0 = performance.now();\nfor (let i = 0; i < " + std::to_string(calls) +
           "; ++i) { " + step + " }\nreturn performance.now() - t0;";
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (!g_getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (DISPLAY)\n");
        return 1;
    }
    const std::string home = test::use_private_home();
    gtk_init(nullptr, nullptr);

    test::Pages pages;
    pages["/index.html"] = "<!doctype html><title>bench</title>";
    // The policy refuses ipc: requests, so this page uses the message interface.
    pages["/message.html"] = "<!doctype html><meta http-equiv=\"Content-Security-Policy\" "
                             "content=\"connect-src 'self' floor:\"><title>bench</title>";

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "shell", test::serve_shell_page, &pages,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, "floor", bare_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");

    ipc::Router router(ipc::draw_invoke_key(), {"shell://localhost", "", {"shell", "ipc"}});
    router.register_service(router.channel_service());
    std::uint64_t handled = 0;
    router.set_app_handler([&](ipc::Invocation& call) {
        ++handled;
        return ipc::app_invoke_handler(call);
    });

    test::View view = test::View::open(context);
    platform::gtk::install_channel(context, view.manager, view.view, router);
    webkit_user_content_manager_register_script_message_handler_with_reply(view.manager, "floor",
                                                                           nullptr);
    g_signal_connect(view.manager, "script-message-with-reply-received::floor",
                     G_CALLBACK(bare_message), nullptr);

    const std::string key = json(router.invoke_key()).dump();
    const std::string setup = "const I = window.__SHELL_INTERNALS__;";
    const std::string headers =
        "const headers = { 'Content-Type': 'application/json', 'Shell-Callback': '1', "
        "'Shell-Error': '2', 'Shell-Invoke-Key': " +
        key + " };";
    const std::string message_setup =
        "const text = JSON.stringify({ cmd: 'greet', callback: 1, error: 2, options: "
        "{ customProtocolIpcBlocked: true }, payload: { name: 'bench' }, __SHELL_INVOKE_KEY__: " +
        key + " });";

    auto measure = [&](const char* page, const std::string& body) {
        if (!view.load(std::string("shell://localhost/") + page)) {
            std::fprintf(stderr, "cannot load %s\n", page);
            std::exit(1);
        }
        json r = view.run(body, 600);
        if (!r.is_number()) {
            std::fprintf(stderr, "failed: %s\n", r.dump().c_str());
            std::exit(1);
        }
        return calls / (r.get<double>() / 1000.0);
    };

    const double protocol =
        measure("index.html", timed(setup, "await I.invoke('greet', { name: 'bench' });", calls));
    const double protocol_floor =
        measure("index.html",
                timed(headers,
                      "await (await fetch('floor://localhost/greet', { method: 'POST', headers, "
                      "body: '{\"name\":\"bench\"}' })).arrayBuffer();",
                      calls));
    const double message =
        measure("message.html", timed(setup, "await I.invoke('greet', { name: 'bench' });", calls));
    const double message_floor =
        measure("message.html",
                timed(message_setup, "await window.webkit.messageHandlers.floor.postMessage(text);",
                      calls));

    std::printf("%d sequential awaited round trips each\n", calls);
    std::printf("  custom protocol   invoke(greet) %8.0f calls/s   bare ipc handler %8.0f calls/s"
                "   time ratio %.3f\n",
                protocol, protocol_floor, protocol_floor / protocol);
    std::printf("  message interface invoke(greet) %8.0f calls/s   bare msg handler %8.0f calls/s"
                "   time ratio %.3f\n",
                message, message_floor, message_floor / message);

    const std::string in_flight = setup + R"JS(
        const expected = "Hello, bench! You've been greeted from C++!";
        const results = await Promise.all(Array.from({ length: 1000 }, (_, i) =>
            I.invoke("greet", { name: "bench" })));
        return { answered: results.filter((r) => r === expected).length, left: I.callbacks.size };
    )JS";
    for (const char* page : {"index.html", "message.html"}) {
        view.load(std::string("shell://localhost/") + page);
        const std::uint64_t before = handled;
        json r = view.run(in_flight, 600);
        std::printf("1,000 in flight (%s): %s, shell handled %llu\n",
                    std::string(page) == "index.html" ? "custom protocol" : "message interface",
                    r.dump().c_str(), static_cast<unsigned long long>(handled - before));
    }
    view.close();
    g_object_unref(context);
    std::filesystem::remove_all(home);
    return 0;
}
