// Round trips from page JavaScript in a real web view: `invoke("greet")` over
// the custom protocol and over the message interface, against the two floors
// of this design measured in the same run: a bare scheme handler that answers
// an empty 200 at once, and a bare message handler that replies at once.
// Then 1,000 calls in flight at once over each transport, and a 10 MB string
// (`invoke("greet")` with a 10 MB name, answered with 10 MB) over each
// transport against floors that echo the same bytes.
// Prints "FIGURE" lines for bench/run.
//
// Needs an X display (Xvfb). Usage: ipc_roundtrip_bench [calls]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../figure.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/router.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "webview_harness.hpp"

using namespace vatuno;
using json = vatuno::Json;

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

// Answers with the request's body.
void echo_scheme(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    GByteArray* bytes = g_byte_array_new();
    if (body) {
        guint8 chunk[65536];
        gssize n;
        while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
            g_byte_array_append(bytes, chunk, static_cast<guint>(n));
        }
        g_object_unref(body);
    }
    const gsize size = bytes->len;
    GBytes* data = g_byte_array_free_to_bytes(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// Replies with the message itself.
gboolean echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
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
                             "content=\"connect-src 'self' floor: echo:\"><title>bench</title>";

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "shell", test::serve_shell_page, &pages,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, "floor", bare_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");
    webkit_web_context_register_uri_scheme(context, "echo", echo_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "echo");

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
    webkit_user_content_manager_register_script_message_handler_with_reply(view.manager, "echo",
                                                                           nullptr);
    g_signal_connect(view.manager, "script-message-with-reply-received::echo",
                     G_CALLBACK(echo_message), nullptr);

    const std::string key = dump_json(json(router.invoke_key()));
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
            std::fprintf(stderr, "failed: %s\n", dump_json(r).c_str());
            std::exit(1);
        }
        return calls / (json_double(r) / 1000.0);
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
    using vatuno::bench::print_figure;
    using vatuno::bench::Sample;
    print_figure("channel call, custom protocol", {{1e6 / protocol}}, "bare scheme handler",
                 {{1e6 / protocol_floor}}, "us", 1.15);
    print_figure("channel call, message interface", {{1e6 / message}}, "bare message handler",
                 {{1e6 / message_floor}}, "us", 1.15);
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
                    dump_json(r).c_str(), static_cast<unsigned long long>(handled - before));
    }
    // 10 MB each way: one call per round, rounds interleaved.
    const std::string big = "const name = 'x'.repeat(10 * 1024 * 1024);";
    const std::string ours_big =
        setup + big +
        "const t0 = performance.now(); const r = await I.invoke('greet', { name });"
        "if (r.length < name.length) throw new Error('short answer');"
        "return performance.now() - t0;";
    const std::string protocol_echo =
        big + "const t0 = performance.now();"
              "const r = await (await fetch('echo://localhost/', { method: 'POST', body: "
              "JSON.stringify({ name }) })).text();"
              "if (r.length < name.length) throw new Error('short answer');"
              "return performance.now() - t0;";
    const std::string message_echo =
        big + "const t0 = performance.now();"
              "const r = await window.webkit.messageHandlers.echo.postMessage(JSON.stringify({ "
              "cmd: 'greet', payload: { name } }));"
              "if (r.length < name.length) throw new Error('short answer');"
              "return performance.now() - t0;";
    auto once = [&](const char* page, const std::string& body) {
        if (!view.load(std::string("shell://localhost/") + page)) {
            std::exit(1);
        }
        json r = view.run(body, 600);
        if (!r.is_number()) {
            std::fprintf(stderr, "10 MB failed: %s\n", dump_json(r).c_str());
            std::exit(1);
        }
        return json_double(r);
    };
    Sample p_ours, p_floor, m_ours, m_floor;
    const int big_rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    for (int r = 0; r < big_rounds; ++r) {
        p_ours.values.push_back(once("index.html", ours_big));
        p_floor.values.push_back(once("index.html", protocol_echo));
        m_ours.values.push_back(once("message.html", ours_big));
        m_floor.values.push_back(once("message.html", message_echo));
    }
    std::printf("10 MB string each way (median of %d): custom protocol %.0f ms vs echo %.0f ms; "
                "message interface %.0f ms vs echo %.0f ms\n",
                big_rounds, p_ours.median(), p_floor.median(), m_ours.median(), m_floor.median());
    print_figure("10 MB string, custom protocol", p_ours, "echo scheme handler", p_floor, "ms",
                 1.15);
    print_figure("10 MB string, message interface", m_ours, "echo message handler", m_floor, "ms",
                 1.15);
    view.close();
    g_object_unref(context);
    std::filesystem::remove_all(home);
    return 0;
}
