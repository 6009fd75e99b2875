// Round trips from page JavaScript in a real web view: `invoke("greet")` over
// the custom protocol and over the message interface, against the two floors
// of this design measured in the same run: a bare scheme handler that answers
// an empty 200 at once, and a bare message handler that replies at once;
// also beside a scheme handler that does what any handler of a command must
// (reads the body, answers JSON under the channel's answer headers) and a
// message handler behind a bridge like the channel's.
// Then 1,000 calls in flight at once over each transport, and 10 MB of text
// and of bytes each way over each transport against floors that echo the
// same data. Runs of ours and of the floors are interleaved.
// Prints "FIGURE" lines for bench/run.
//
// Needs an X display (Xvfb). Usage:
//   ipc_roundtrip_bench [calls per run, 0: only 10 MB] [runs] [bulk run to do alone] [MB]
// The third and fourth arguments serve instruction counts: one kind of run
// alone under callgrind ("p-call"/"m-call" for calls, "p-call-floor"/
// "m-call-floor" for their floors, or a bulk run such as "mb-ours" or
// "pb-floor", with a smaller size). Further floors: "p-call-echo" reads the
// request's body and answers with it; "m-call-bridged" sits behind a bridge
// like the channel's. "m-call-stub" and "m-call-stubfloor" time the page's
// side alone: the bridge is cut off and the answer is given in the page.
// "m-floor-bridged" is the 10 MB text floor behind such a bridge.
// "p-call-greet" reads the body and answers with a greeting under the
// channel's four answer headers, read as JSON.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "../figure.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/router.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "platform/gtk/webkit_glue.hpp"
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

// Reads the request's body and answers with a greeting under the channel's
// four answer headers: the echo floor with the channel's answer form.
void greet_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        guint8 chunk[4096];
        while (g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr) > 0) {
        }
        g_object_unref(body);
    }
    static const char kAnswer[] = "\"Hello, bench! You've been greeted from C++!\"";
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kAnswer, sizeof kAnswer - 1, nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(sizeof kAnswer - 1));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Shell-Response");
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Shell-Response", "ok");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Replies with the message itself.
gboolean echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// Replies with a copy of the message made through its UTF-8 text: the least
// that a handler which reads the text and answers with text must do.
gboolean read_echo_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
    char* read = jsc_value_to_string(value);
    GBytes* text = g_bytes_new_take(read, std::strlen(read));
    JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), text);
    g_bytes_unref(text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// CPU time (user + system, in ms) of this process and of its child processes
// by kind: the web process runs the page's script, the shell's side runs
// here. Less disturbed by other work on the machine than the wall time.
struct CpuTimes {
    double ui = 0;
    double web = 0;
    double other = 0;
};

CpuTimes cpu_times() {
    CpuTimes times;
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const pid_t self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        std::string skip;
        for (int i = 0; i < 9; ++i) {
            rest >> skip;
        }
        double user = 0, system = 0;
        rest >> user >> system;
        const double ms = (user + system) * tick;
        if (std::stol(pid) == self) {
            times.ui += ms;
        } else if (parent == self) {
            (name.starts_with("WebKitWebProces") ? times.web : times.other) += ms;
        }
    }
    return times;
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
    webkit_web_context_register_uri_scheme(context, "greet", greet_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "greet");
    webkit_web_context_register_uri_scheme(context, "echo", echo_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "echo");

    ipc::Router router(ipc::draw_invoke_key(), {"shell://localhost", "", {"shell", "ipc"}});
    router.register_service(router.channel_service());
    std::uint64_t handled = 0;
    router.set_app_handler([&](ipc::Invocation& call) {
        ++handled;
        if (call.command == "echo") {
            // Bytes come back as bytes; the message interface hands them to
            // the shell as an array of numbers.
            if (auto* raw = std::get_if<ipc::Bytes>(&call.payload)) {
                call.responder.resolve_bytes(std::move(*raw));
            } else {
                const auto& numbers = std::get<ipc::Json>(call.payload).get_array();
                ipc::Bytes out(numbers.size());
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                    out[i] = static_cast<std::uint8_t>(vatuno::json_uint(numbers[i]));
                }
                call.responder.resolve_bytes(std::move(out));
            }
            return true;
        }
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
    webkit_user_content_manager_register_script_message_handler_with_reply(view.manager, "readecho",
                                                                           nullptr);
    g_signal_connect(view.manager, "script-message-with-reply-received::readecho",
                     G_CALLBACK(read_echo_message), nullptr);

    // The message floor behind the same kind of bridge as the channel's: a
    // bare handler in a script world of its own, reached from the page's
    // world by one event each way. The channel pays for that boundary (no
    // child frame can post to its handler); this floor shows what it costs.
    webkit_user_content_manager_register_script_message_handler_with_reply(view.manager, "bridged",
                                                                           "bench-bridge");
    g_signal_connect(view.manager, "script-message-with-reply-received::bridged",
                     G_CALLBACK(bare_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        view.manager, "bridgedecho", "bench-bridge");
    g_signal_connect(view.manager, "script-message-with-reply-received::bridgedecho",
                     G_CALLBACK(echo_message), nullptr);
    platform::gtk::add_page_script(view.manager, R"JS((function () {
      const handler = window.webkit.messageHandlers.bridged;
      const answer = (reply) =>
        document.dispatchEvent(new CustomEvent("__FLOOR_REPLY__", { detail: reply }));
      document.addEventListener("__FLOOR_POST__", (event) => {
        handler.postMessage(event.detail).then(answer, () => {});
      });
      const echo = window.webkit.messageHandlers.bridgedecho;
      document.addEventListener("__FLOOR_ECHO_POST__", (event) => {
        echo.postMessage(event.detail).then(answer, () => {});
      });
    })();)JS",
                                   "bench-bridge");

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

    // One measurement: `calls` awaited round trips on a fresh page, in microseconds per call.
    auto per_call = [&](const char* page, const std::string& body) {
        if (!view.load(std::string("shell://localhost/") + page)) {
            std::fprintf(stderr, "cannot load %s\n", page);
            std::exit(1);
        }
        json r = view.run(body, 600);
        if (!r.is_number()) {
            std::fprintf(stderr, "failed: %s\n", dump_json(r).c_str());
            std::exit(1);
        }
        return json_double(r) * 1000.0 / calls;
    };
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::string ours_step = "await I.invoke('greet', { name: 'bench' });";
    const std::string protocol_floor_step =
        "await (await fetch('floor://localhost/greet', { method: 'POST', headers, "
        "body: '{\"name\":\"bench\"}' })).arrayBuffer();";
    const std::string protocol_greet_step =
        "await (await fetch('greet://localhost/greet', { method: 'POST', headers, "
        "body: '{\"name\":\"bench\"}' })).json();";
    const std::string protocol_echo_step =
        "await (await fetch('echo://localhost/greet', { method: 'POST', headers, "
        "body: '{\"name\":\"bench\"}' })).arrayBuffer();";
    const std::string message_floor_step =
        "await window.webkit.messageHandlers.floor.postMessage(text);";
    const std::string bridged_setup = message_setup +
                                      "let done; document.addEventListener('__FLOOR_REPLY__', "
                                      "(event) => done(event.detail));";
    const std::string bridged_floor_step =
        "await new Promise((resolve) => { done = resolve; document.dispatchEvent("
        "new CustomEvent('__FLOOR_POST__', { detail: text })); });";
    // The page's side alone: a listener ahead of the bridge takes each
    // message and answers it in the page, as the shell would.
    const std::string stub_setup = setup + R"JS(
        await I.invoke("greet", { name: "bench" }); // the channel now uses messages
        window.addEventListener("__SHELL_IPC_POST__", (event) => {
          event.stopImmediatePropagation();
          const id = /"callback":(\d+)/.exec(event.detail)[1];
          const detail = `{"id":${id},"value":"Hello, bench! You've been greeted from C++!"}`;
          queueMicrotask(() =>
            document.dispatchEvent(new CustomEvent("__SHELL_IPC_REPLY__", { detail })));
        }, true);)JS";
    const std::string stub_floor_setup = bridged_setup + R"JS(
        window.addEventListener("__FLOOR_POST__", (event) => {
          event.stopImmediatePropagation();
          queueMicrotask(() =>
            document.dispatchEvent(new CustomEvent("__FLOOR_REPLY__", { detail: "{}" })));
        }, true);)JS";
    using vatuno::bench::print_figure;
    using vatuno::bench::Sample;
    Sample p_call, p_call_floor, p_call_greet, m_call, m_call_floor, m_call_bridged;
    // Rounds interleave ours and the floor so that a busy machine weighs on both alike.
    const std::string only = argc > 3 ? argv[3] : "";
    // One kind of call run alone (for instruction counts): ours or its floor.
    const std::map<std::string, std::pair<const char*, std::string>> call_runs = {
        {"p-call", {"index.html", timed(setup, ours_step, calls)}},
        {"m-call", {"message.html", timed(setup, ours_step, calls)}},
        {"p-call-floor", {"index.html", timed(headers, protocol_floor_step, calls)}},
        {"m-call-floor", {"message.html", timed(message_setup, message_floor_step, calls)}},
        {"m-call-bridged", {"message.html", timed(bridged_setup, bridged_floor_step, calls)}},
        {"p-call-echo", {"index.html", timed(headers, protocol_echo_step, calls)}},
        {"p-call-greet", {"index.html", timed(headers, protocol_greet_step, calls)}},
        {"m-call-stub", {"message.html", timed(stub_setup, ours_step, calls)}},
        {"m-call-stubfloor", {"message.html", timed(stub_floor_setup, bridged_floor_step, calls)}},
    };
    if (auto found = call_runs.find(only); found != call_runs.end()) {
        const auto& [page, body] = found->second;
        for (int r = 0; r < rounds; ++r) {
            // CPU per call of each side, warm-up and page load included.
            const CpuTimes before = cpu_times();
            const double us = per_call(page, body);
            const CpuTimes after = cpu_times();
            std::fprintf(stderr,
                         "  %s %s: %.1f us (CPU per call: shell %.1f us, web process %.1f us)\n",
                         only.c_str(), page, us, (after.ui - before.ui) * 1000.0 / calls,
                         (after.web - before.web) * 1000.0 / calls);
        }
        view.close();
        g_object_unref(context);
        std::filesystem::remove_all(home);
        return 0;
    }
    for (int r = 0; r < rounds && calls > 0 && only.empty(); ++r) {
        p_call.values.push_back(per_call("index.html", timed(setup, ours_step, calls)));
        p_call_floor.values.push_back(
            per_call("index.html", timed(headers, protocol_floor_step, calls)));
        p_call_greet.values.push_back(
            per_call("index.html", timed(headers, protocol_greet_step, calls)));
        m_call.values.push_back(per_call("message.html", timed(setup, ours_step, calls)));
        m_call_floor.values.push_back(
            per_call("message.html", timed(message_setup, message_floor_step, calls)));
        m_call_bridged.values.push_back(
            per_call("message.html", timed(bridged_setup, bridged_floor_step, calls)));
    }
    if (calls > 0 && only.empty()) {
        std::printf("%d sequential awaited round trips per run, %d interleaved runs\n", calls,
                    rounds);
        print_figure("channel call, custom protocol", p_call, "bare scheme handler", p_call_floor,
                     "us", 1.15);
        print_figure("channel call, custom protocol", p_call,
                     "scheme handler answering in the channel's form", p_call_greet, "us", 1.15);
        print_figure("channel call, message interface", m_call, "bare message handler",
                     m_call_floor, "us", 1.15);
        print_figure("channel call, message interface", m_call, "bridged bare message handler",
                     m_call_bridged, "us", 1.15);
    }

    const std::string in_flight = setup + R"JS(
        const expected = "Hello, bench! You've been greeted from C++!";
        const results = await Promise.all(Array.from({ length: 1000 }, (_, i) =>
            I.invoke("greet", { name: "bench" })));
        return { answered: results.filter((r) => r === expected).length, left: I.callbacks.size };
    )JS";
    for (const char* page : {"index.html", "message.html"}) {
        if (calls == 0 || !only.empty()) {
            break;
        }
        view.load(std::string("shell://localhost/") + page);
        const std::uint64_t before = handled;
        json r = view.run(in_flight, 600);
        std::printf("1,000 in flight (%s): %s, shell handled %llu\n",
                    std::string(page) == "index.html" ? "custom protocol" : "message interface",
                    dump_json(r).c_str(), static_cast<unsigned long long>(handled - before));
    }
    // 10 MB each way: one call per run, runs interleaved. Text: `greet` with a
    // 10 MB name, answered with the greeting around it. Bytes: `echo` with a
    // 10 MB Uint8Array, answered with the same bytes.
    const std::string size =
        std::to_string(argc > 4 ? std::max(1, std::atoi(argv[4])) : 10) + " * 1024 * 1024";
    const std::string big = "const name = 'x'.repeat(" + size + ");";
    // Each run makes one small call first, ours and the floors alike, so that
    // the time is the transport's and not the page's first call: on the
    // message page ours falls back from the refused custom protocol then,
    // as it does on a page's first call in use.
    const std::string ours_first = setup + "await I.invoke('greet', { name: 'first' });";
    const std::string protocol_first =
        "await (await fetch('echo://localhost/', { method: 'POST', body: '{}' })).text();";
    const std::string message_first = "await window.webkit.messageHandlers.echo.postMessage('{}');";
    const std::string ours_big =
        ours_first + big +
        "const t0 = performance.now(); const r = await I.invoke('greet', { name });"
        "if (r.length < name.length) throw new Error('short answer');"
        "return performance.now() - t0;";
    const std::string protocol_echo =
        protocol_first + big +
        "const t0 = performance.now();"
        "const r = await (await fetch('echo://localhost/', { method: 'POST', body: "
        "JSON.stringify({ name }) })).text();"
        "if (r.length < name.length) throw new Error('short answer');"
        "return performance.now() - t0;";
    const std::string message_echo =
        message_first + big +
        "const t0 = performance.now();"
        "const r = await window.webkit.messageHandlers.echo.postMessage(JSON.stringify({ "
        "cmd: 'greet', payload: { name } }));"
        "if (r.length < name.length) throw new Error('short answer');"
        "return performance.now() - t0;";
    std::string message_read_echo = message_echo;
    message_read_echo.replace(message_read_echo.rfind("Handlers.echo"), 13, "Handlers.readecho");
    const std::string bridged_echo =
        message_first + big +
        "const t0 = performance.now();"
        "const r = await new Promise((resolve) => { document.addEventListener("
        "'__FLOOR_REPLY__', (event) => resolve(event.detail), { once: true }); "
        "document.dispatchEvent(new CustomEvent('__FLOOR_ECHO_POST__', { detail: "
        "JSON.stringify({ cmd: 'greet', payload: { name } }) })); });"
        "if (r.length < name.length) throw new Error('short answer');"
        "return performance.now() - t0;";
    const std::string bytes = "const bytes = new Uint8Array(" + size +
                              ");"
                              "for (let i = 0; i < bytes.length; ++i) bytes[i] = i * 7;";
    const std::string check_bytes =
        "if (r.byteLength !== bytes.length) throw new Error('short answer: ' + r.byteLength);";
    const std::string ours_bytes = ours_first + bytes +
                                   "const t0 = performance.now();"
                                   "const r = await I.invoke('echo', bytes);" +
                                   check_bytes + "return performance.now() - t0;";
    const std::string protocol_bytes_echo =
        protocol_first + bytes +
        "const t0 = performance.now();"
        "const r = await (await fetch('echo://localhost/', { method: 'POST', body: bytes }))"
        ".arrayBuffer();" +
        check_bytes + "return performance.now() - t0;";
    // The message interface carries text: its floor is 10 MB of text each way
    // (posting the Uint8Array itself takes minutes in this engine).
    const std::string message_bytes_echo =
        message_first + bytes + big +
        "const t0 = performance.now();"
        "const r = { byteLength: (await window.webkit.messageHandlers.echo.postMessage(name))"
        ".length };" +
        check_bytes + "return performance.now() - t0;";
    auto once = [&](const char* page, const std::string& body) {
        if (!view.load(std::string("shell://localhost/") + page)) {
            std::exit(1);
        }
        const CpuTimes before = cpu_times();
        json r = view.run(body, 600);
        const CpuTimes after = cpu_times();
        if (!r.is_number()) {
            std::fprintf(stderr, "10 MB failed: %s\n", dump_json(r).c_str());
            std::exit(1);
        }
        std::fprintf(stderr,
                     "  %s: %.0f ms (CPU: shell %.0f ms, web process %.0f ms, other %.0f ms)\n",
                     page, json_double(r), after.ui - before.ui, after.web - before.web,
                     after.other - before.other);
        return json_double(r);
    };
    if (!only.empty()) {
        const std::map<std::string, std::pair<const char*, const std::string*>> runs = {
            {"p-ours", {"index.html", &ours_big}},
            {"p-floor", {"index.html", &protocol_echo}},
            {"m-ours", {"message.html", &ours_big}},
            {"m-floor", {"message.html", &message_echo}},
            {"m-floor-bridged", {"message.html", &bridged_echo}},
            {"m-floor-read", {"message.html", &message_read_echo}},
            {"pb-ours", {"index.html", &ours_bytes}},
            {"pb-floor", {"index.html", &protocol_bytes_echo}},
            {"mb-ours", {"message.html", &ours_bytes}},
            {"mb-floor", {"message.html", &message_bytes_echo}},
        };
        auto found = runs.find(only);
        if (found == runs.end()) {
            std::fprintf(stderr, "unknown run %s\n", only.c_str());
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            once(found->second.first, *found->second.second);
        }
        view.close();
        g_object_unref(context);
        std::filesystem::remove_all(home);
        return 0;
    }
    Sample p_ours, p_floor, m_ours, m_floor, m_floor_read, pb_ours, pb_floor, mb_ours, mb_floor;
    for (int r = 0; r < rounds; ++r) {
        p_ours.values.push_back(once("index.html", ours_big));
        p_floor.values.push_back(once("index.html", protocol_echo));
        m_ours.values.push_back(once("message.html", ours_big));
        m_floor.values.push_back(once("message.html", message_echo));
        m_floor_read.values.push_back(once("message.html", message_read_echo));
        pb_ours.values.push_back(once("index.html", ours_bytes));
        pb_floor.values.push_back(once("index.html", protocol_bytes_echo));
        mb_ours.values.push_back(once("message.html", ours_bytes));
        mb_floor.values.push_back(once("message.html", message_bytes_echo));
    }
    print_figure("10 MB string, custom protocol", p_ours, "echo scheme handler", p_floor, "ms",
                 1.5);
    print_figure("10 MB string, message interface", m_ours, "echo message handler", m_floor, "ms",
                 1.5);
    print_figure("10 MB string, message interface", m_ours, "echo message handler through UTF-8",
                 m_floor_read, "ms", 1.5);
    print_figure("10 MB bytes, custom protocol", pb_ours, "echo scheme handler", pb_floor, "ms",
                 1.5);
    print_figure("10 MB bytes, message interface", mb_ours, "echo message handler", mb_floor, "ms",
                 1.5);
    view.close();
    g_object_unref(context);
    std::filesystem::remove_all(home);
    return 0;
}
