// The command channel in a real WebKitGTK web view: both transports, the
// queue before `ipc` exists, the fallback, refusals as the page sees them,
// calls from a remote https page (served by a local TLS server through the
// web view's proxy settings), calls from child frames, and who may fetch a
// held result.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include <glib/gstdio.h>

#include "../support/service_host.hpp"
#include "acl/authority.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/message.hpp"
#include "ipc/router.hpp"
#include "ipc/scripts.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "services/core/app_service.hpp"
#include "services/store/store_service.hpp"
#include "webview_harness.hpp"

using namespace vatuno;
using json = vatuno::Json;

// AddressSanitizer reads this hook at start-up. Returning "detect_leaks=0" turns leak reports off
// for the whole test binary, so memory still held when the process exits is not reported.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace vatuno::test {
namespace {

// The self-signed certificate made in SetUpTestSuite names all three hosts, and the web view
// trusts it for each of them. Every https load below is therefore served by the one local TLS
// server, whatever host the URL names.
constexpr const char* kRemoteHost = "vatuno.kelbrimar.com";
// A second site, cross-origin to kRemoteHost. It is used for child frames and for other web views
// that must not share the platform page's results or grants.
constexpr const char* kOtherHost = "evil.example";
// Another host of the platform's site: it may relax document.domain to the
// same site as the platform's pages.
constexpr const char* kSiteHost = "www.kelbrimar.com";

// Payloads of "mirror" calls, as they reached the shell.
std::vector<ipc::Body>* mirrored = nullptr;

// Echoes what reached it; answers late on request; hands out raw bytes and
// a broken long text; mirrors bulk data (bytes back as bytes, {text} and text back as the text);
// streams numbered messages on a page's channel.
class Probe final : public ipc::Service {
public:
    // Pages reach this service as "plugin:probe|<command>", as every script below calls it.
    std::string_view name() const override { return "probe"; }
    // Only the probe on the guarded router is initialized. The main router's probe keeps host_
    // null, so "stream" is not handled there and falls through to the unknown-command answer.
    Result<void> initialize(ipc::ServiceHost& host, const Json&) override {
        host_ = &host;
        return {};
    }
    // Returns true once the call has been taken, whether it was answered now or will be answered
    // from a GLib timeout. Returns false for unknown commands, which the pages then see as
    // "Command <name> not found".
    bool handle(ipc::Invocation& call) override {
        if (call.command == "stream" && host_) {
            // {channel, count, ms}: `count` messages {"n": i}, one every `ms`.
            const auto& p = std::get<ipc::Json>(call.payload);
            // The "channel" value is the "__CHANNEL__:<id>" string the page builds from a
            // transformCallback id. It is tied to this caller, and a failure to read it rejects
            // the call with the sender's error.
            auto sender = ipc::ChannelSender::from_json(*host_, call.caller, p.at("channel"));
            if (!sender) {
                call.responder.reject(sender.error());
                return true;
            }
            // The sender and the count of messages still to send live on the heap, so they outlive
            // this call. The timeout callback owns them and deletes them after ending the channel.
            struct Stream {
                ipc::ChannelSender sender;
                std::uint64_t left;
            };
            // Each tick decrements `left` and sends it, so a count of 30 yields n = 29, 28, … 0.
            // The tick after that finds 0, ends the channel and removes the source. That is why
            // the stream test sees {"n":29} first.
            g_timeout_add(
                static_cast<guint>(json_uint(p.at("ms"))),
                [](gpointer d) -> gboolean {
                    auto* stream = static_cast<Stream*>(d);
                    if (stream->left == 0) {
                        stream->sender.end();
                        delete stream;
                        return G_SOURCE_REMOVE;
                    }
                    --stream->left;
                    stream->sender.send(json{{"n", stream->left}});
                    return G_SOURCE_CONTINUE;
                },
                new Stream{*sender, json_uint(p.at("count"))});
            // The invoke itself settles at once with null; the numbered messages follow over the
            // channel.
            call.responder.resolve(json(nullptr));
        } else if (call.command == "mirror") {
            // `mirrored` is set only while the bulk-data test runs. It records each payload
            // exactly as the transport handed it to the service.
            if (mirrored) {
                mirrored->push_back(call.payload);
            }
            // Raw bytes go back as bytes. A JSON array, which is how the message interface carries
            // raw bytes, is turned back into bytes element by element, so [7, 8] becomes two bytes
            // 7 and 8. Anything else answers with the string itself or with its "text" member.
            if (auto* bytes = std::get_if<ipc::Bytes>(&call.payload)) {
                call.responder.resolve_bytes(std::move(*bytes));
            } else if (const auto& value = std::get<ipc::Json>(call.payload); value.is_array()) {
                ipc::Bytes out;
                for (const auto& n : value.get_array()) {
                    out.push_back(static_cast<std::uint8_t>(json_uint(n)));
                }
                call.responder.resolve_bytes(std::move(out));
            } else {
                call.responder.resolve(value.is_string() ? value : json_at(value, "text"));
            }
        } else if (call.command == "echo") {
            // Only header names are reported, so a test can check which headers arrived and how
            // they are cased.
            json headers = JsonArray();
            for (const auto& [name, value] : call.headers) {
                headers.as_array().push_back(Json(name));
            }
            // Requests over the custom protocol carry a Shell-Callback header; messages do not.
            // Its presence is how the probe tells the page which road the call took.
            json out = {
                {"origin", call.caller.origin},
                {"local", call.caller.local},
                {"window", call.caller.window_label},
                {"transport", call.headers.contains("shell-callback") ? "protocol" : "message"},
                {"headers", headers}};
            // A raw body has no JSON value, so its bytes are reported as an array of numbers under
            // "bytes" instead of "payload".
            if (auto* payload = std::get_if<ipc::Json>(&call.payload)) {
                out.as_object()["payload"] = *payload;
            } else {
                out.as_object()["bytes"] =
                    boost::json::value_from(std::get<ipc::Bytes>(call.payload));
            }
            call.responder.resolve(out);
        } else if (call.command == "bytes") {
            // Four fixed bytes, including 0 and 255, so the page can check that a binary answer
            // keeps both ends of the byte range.
            call.responder.resolve_bytes({0, 1, 2, 255});
        } else if (call.command == "broken") {
            // A long text with a byte that is not UTF-8.
            std::string text(100'000, 'a');
            // Position 10 becomes a byte that is not valid UTF-8. The long-text test expects the
            // page to receive U+FFFD in its place and all 99 999 other characters unchanged.
            text[10] = '\xff';
            call.responder.resolve(Json(text));
        } else if (call.command == "delay") {
            const auto& p = std::get<ipc::Json>(call.payload);
            // A copy of the responder is kept with the value to return and answered from the main
            // loop after `ms` milliseconds. This lets tests keep several calls in flight and have
            // them finish out of order.
            auto* pending = new std::pair<ipc::Responder, ipc::Json>(call.responder, p.at("value"));
            g_timeout_add(
                static_cast<guint>(json_uint(p.at("ms"))),
                [](gpointer d) -> gboolean {
                    auto* pair = static_cast<std::pair<ipc::Responder, ipc::Json>*>(d);
                    pair->first.resolve(pair->second);
                    delete pair;
                    return G_SOURCE_REMOVE;
                },
                pending);
        } else {
            return false;
        }
        return true;
    }

private:
    // Null until initialize; "stream" is served only when it is set.
    ipc::ServiceHost* host_ = nullptr;
};

// Hands channel messages to the platform view's current document, as the
// shell does.
class DeliveringHost final : public test::TestHost {
public:
    // Set in SetUpTestSuite once the platform view exists, and cleared before that view is closed.
    // Channel messages sent while it is null are dropped instead of going to a closed view.
    WebKitWebView* view = nullptr;
    // The message is encoded with its channel id and sent only to the document recorded in the
    // caller, not to whatever page the view shows now. The stream test relies on this.
    void send_on_channel(const ipc::Caller& caller, std::uint32_t id, ipc::Body message) override {
        if (view) {
            platform::gtk::send_to_document(view, caller.document, ipc::answer_text(id, message));
        }
    }
};

// Runs a shell command synchronously and returns its standard output; standard error is discarded.
// It throws if the command could not be spawned or exited with a non-zero status, which aborts the
// suite's set-up.
std::string run_command(const std::string& line) {
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    bool ran = g_spawn_command_line_sync(line.c_str(), &out, &err, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    g_free(err);
    if (!ran || status != 0) {
        throw std::runtime_error("command failed: " + line);
    }
    return text;
}

// Shared state for the whole suite, created once in SetUpTestSuite. The main view uses `router`,
// which has no grant check and serves the probe, the channel service and the app handler. The
// platform view uses `guarded`, which holds the real store and app services behind the permission
// authority. Both views share one context and proxy.
struct World {
    std::string home;
    test::Pages pages;
    WebKitWebContext* context = nullptr;
    test::View main;
    // The invoke key is drawn when the router is built. Page scripts that talk to the channel
    // directly must send it, and key_literal turns it into a script literal.
    ipc::Router router{ipc::draw_invoke_key(),
                       {"shell://localhost", "shell://localhost/index.html", {"shell", "ipc"}}};
    // Stays 0 unless the proxy was spawned; teardown signals the process only when it is set.
    GPid proxy = 0;

    // A channel checked by the real grant table, with the real settings
    // store and app services (the probe is let through for its echo).
    DeliveringHost host;
    std::string pages_folder; // pages the tls proxy serves from files
    // value() throws if the grant table cannot be built, which stops the suite before any test
    // runs.
    acl::PermissionAuthority authority = acl::build_permission_authority().value();
    ipc::Router guarded{ipc::draw_invoke_key(),
                        {"shell://localhost", "shell://localhost/index.html", {"shell", "ipc"}}};
    test::View platform;
};

// Null when there is no display; SetUp then skips every test.
World* world = nullptr;

class ChannelGtk : public ::testing::Test {
protected:
    // The order matters. The proxy must be running and must have printed its port before the
    // context's proxy settings can name it. The context must exist before either view opens, and
    // `world` must exist before the grant check lambda can read it.
    static void SetUpTestSuite() {
        // Without an X display the world is never built and each test is skipped in SetUp.
        if (!g_getenv("DISPLAY")) {
            return;
        }
        world = new World;
        // The certificate, the key and the proxy's pages folder are created under this private
        // home, and teardown removes it.
        world->home = test::use_private_home();
        gtk_init(nullptr, nullptr);

        // Local pages served by the shell: scheme. csp.html allows connections only to its own
        // origin, so its ipc: requests are refused and the channel must fall back to the message
        // interface.
        world->pages["/index.html"] = "<!doctype html><title>local</title><p>local";
        world->pages["/csp.html"] = "<!doctype html><meta http-equiv=\"Content-Security-Policy\" "
                                    "content=\"connect-src 'self'\"><title>csp</title>";

        // A certificate for the platform's host, and a TLS server that plays
        // that host through the web view's proxy settings.
        const std::string cert = world->home + "/cert.pem", key = world->home + "/key.pem";
        // A self-signed RSA certificate valid for two days. kRemoteHost is its subject, and all
        // three hosts are in subjectAltName, so one TLS server can answer for each of them.
        run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                    std::string(kRemoteHost) + " -addext subjectAltName=DNS:" + kRemoteHost +
                    ",DNS:" + kOtherHost + ",DNS:" + kSiteHost + " -keyout " + key + " -out " +
                    cert);
        world->pages_folder = world->home + "/pages";
        std::filesystem::create_directory(world->pages_folder);
        // The proxy script takes the certificate, the key and the folder it serves pages from. It
        // prints its listening port as the first line of its standard output.
        const std::string script = VATUNO_SOURCE_DIR "/tests/ipc/tls_proxy.py";
        const char* argv[] = {
            "python3", script.c_str(), cert.c_str(), key.c_str(), world->pages_folder.c_str(),
            nullptr};
        gint out_fd = -1;
        // G_SPAWN_SEARCH_PATH lets "python3" be found on PATH. Only standard output is piped, so
        // the port can be read from it.
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      G_SPAWN_SEARCH_PATH, nullptr, nullptr, &world->proxy, nullptr,
                                      &out_fd, nullptr, nullptr)) {
            throw std::runtime_error("cannot start the TLS proxy");
        }
        std::string port;
        char c = 0;
        // Reads one byte at a time up to the first newline, so no more than the port line is
        // consumed from the pipe.
        while (read(out_fd, &c, 1) == 1 && c != '\n') {
            port += c;
        }
        close(out_fd);

        // An ephemeral context keeps no website data on disk between runs.
        world->context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(world->context, "shell", test::serve_shell_page,
                                               &world->pages, nullptr);
        // Every network request of the context goes to the local proxy, which is how https URLs
        // for the hosts above reach the local TLS server.
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(("http://127.0.0.1:" + port).c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(world->context),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
        // Each host is trusted explicitly for the self-signed certificate; without this the https
        // loads would fail certificate checks.
        webkit_web_context_allow_tls_certificate_for_host(world->context, certificate, kRemoteHost);
        webkit_web_context_allow_tls_certificate_for_host(world->context, certificate, kOtherHost);
        webkit_web_context_allow_tls_certificate_for_host(world->context, certificate, kSiteHost);
        g_object_unref(certificate);

        world->router.register_service(std::make_shared<Probe>());
        // The router's own channel service is registered like any other service. It keeps results
        // that are waiting to be fetched and answers "plugin:__SHELL_CHANNEL__|fetch".
        world->router.register_service(world->router.channel_service());
        // Commands without a "plugin:" prefix, such as "greet", go to the app handler.
        world->router.set_app_handler(ipc::app_invoke_handler);
        world->main = test::View::open(world->context);
        // Only the main view is installed with the context. The platform view, and the extra views
        // some tests open, are joined to a router with attach_channel.
        platform::gtk::install_channel(world->context, world->main.manager, world->main.view,
                                       world->router);

        ipc::Router& guarded = world->guarded;
        auto store = std::make_shared<store::StoreService>(store::StoreDefaults{std::nullopt, {}});
        core_services::AppInfo info;
        info.name = "Vatuno";
        // This version string is what "plugin:app|version" answers in the tests that follow.
        info.version = "1.0.2";
        auto app = std::make_shared<core_services::AppService>(std::move(info));
        for (const std::shared_ptr<ipc::Service>& service :
             {std::shared_ptr<ipc::Service>(store), std::shared_ptr<ipc::Service>(app)}) {
            // Services are started with the delivering host, so channel messages they send reach
            // the platform view's documents. Any failure to start throws and aborts set-up.
            if (!service->initialize(world->host, nullptr)) {
                throw std::runtime_error("a service did not start");
            }
            guarded.register_service(service);
        }
        auto probe = std::make_shared<Probe>();
        (void)probe->initialize(world->host, nullptr);
        guarded.register_service(probe);
        guarded.register_service(guarded.channel_service());
        // Probe commands skip the permission authority so the probe can report what reached it.
        // Every other command is checked against the window label, the webview label, and whether
        // the caller is a local page or a remote origin.
        guarded.set_grant_check([](std::string_view command, const ipc::Caller& caller) {
            if (command.starts_with("plugin:probe|")) {
                return Result<void>();
            }
            auto admitted =
                world->authority.check(command, caller.window_label, caller.webview_label,
                                       caller.local ? acl::CallOrigin::local_page()
                                                    : acl::CallOrigin::remote(caller.origin));
            // The authority's error is moved into the failure, so the page sees texts like
            // "Command … not allowed by ACL".
            return admitted ? Result<void>() : Result<void>(fail(std::move(admitted.error())));
        });
        world->platform = test::View::open(world->context);
        world->host.view = world->platform.view;
        // host.view is set before the channel is attached, so the first channel message already
        // has a view to go to.
        platform::gtk::attach_channel(world->platform.manager, world->platform.view, guarded);
    }

    // Teardown closes both views and releases the context. It then sends SIGTERM to the proxy and
    // reaps it. The home folder is removed with up to 20 tries 50 ms apart, about one second in
    // all; an error on the last try is ignored.
    static void TearDownTestSuite() {
        if (!world) {
            return;
        }
        world->main.close();
        // Cleared before the platform view closes, so a late channel message finds no view and is
        // dropped.
        world->host.view = nullptr;
        world->platform.close();
        g_object_unref(world->context);
        if (world->proxy) {
            kill(world->proxy, SIGTERM);
            g_spawn_close_pid(world->proxy);
        }
        // The web processes may still be writing their caches below it.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(world->home, ec);
            if (!ec) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        delete world;
        world = nullptr;
    }

    // Every test needs the world; without it the test is skipped instead of dereferencing null.
    void SetUp() override {
        if (!world) {
            GTEST_SKIP() << "needs an X display";
        }
    }

    static const test::View& view() { return world->main; }
    static const test::View& platform() { return world->platform; }
    // The key written as a JSON string, so it can be pasted into a script as a JavaScript string
    // literal.
    static std::string key_literal() { return dump_json(json(world->router.invoke_key())); }
};

// The fixture's view accessors are protected, so helpers outside the class reach the platform view
// through this function.
const test::View& platform_view() {
    return world->platform;
}
// The platform view's invoke key as a script literal.
std::string key_literal_of() {
    return dump_json(json(world->guarded.invoke_key()));
}

} // namespace

TEST_F(ChannelGtk, LocalPageCallsOverTheCustomProtocol) {
    ASSERT_TRUE(view().load("shell://localhost/index.html"));
    // Each case is caught into {err} instead of throwing, so one refusal does not stop the rest of
    // the script.
    json r = view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        const out = {};
        const fail = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        out.greet = await I.invoke("greet", { name: "Ada" });
        out.greetNoName = await fail(I.invoke("greet"));
        out.greetCapital = await fail(I.invoke("Greet", { name: "Ada" }));
        out.noPlugin = await fail(I.invoke("plugin:sql|load", { db: "x" }));
        out.noCommand = await fail(I.invoke("plugin:probe|nothing"));
        out.echo = await I.invoke("plugin:probe|echo", {
            map: new Map([["k", 1]]), u8: new Uint8Array([1, 2]), ab: new Uint8Array([3]).buffer,
            custom: { __SHELL_TO_IPC_KEY__() { return "__CHANNEL__:7"; } },
        });
        out.raw = await I.invoke("plugin:probe|echo", new Uint8Array([9, 0, 255]));
        out.rawArray = await I.invoke("plugin:probe|echo", [7, 8]);
        out.bytes = Array.from(new Uint8Array(await I.invoke("plugin:probe|bytes")));
        // A lone surrogate is escaped by JSON.stringify but is no valid JSON
        // string for the shell: a 500 whose text rejects the call.
        out.badJson = await fail(I.invoke("greet", { name: "\uD800" }));
        out.pattern = I.__SHELL_PATTERN__;
        out.frozen = [Object.isFrozen(window.ipc), Object.isFrozen(I.ipc), typeof window.ipc.postMessage];
        out.src = I.convertFileSrc("a b/c?", "ipc");
        out.leftover = I.callbacks.size;
        return out;
    )JS");
    // Any "error" member in the result means the script itself failed. The whole result is printed
    // and the test stops before reading members that would be missing.
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    EXPECT_EQ(r.at("greet"), "Hello, Ada! You've been greeted from C++!");
    // A greet call without a payload is refused by argument checking, and that text reaches the
    // page's rejection.
    EXPECT_EQ(r.at("greetNoName").at("err"),
              "invalid args `name` for command `greet`: command greet missing required key name");
    // Command names are matched case-sensitively: "Greet" is not found even though "greet" is.
    EXPECT_EQ(r.at("greetCapital").at("err"), "Command Greet not found");
    EXPECT_EQ(r.at("noPlugin").at("err"), "plugin sql not found");
    EXPECT_EQ(r.at("noCommand").at("err"), "Command nothing not found");
    const json& echo = r.at("echo");
    EXPECT_EQ(echo.at("transport"), "protocol");
    EXPECT_EQ(echo.at("origin"), "shell://localhost");
    EXPECT_EQ(echo.at("local"), true);
    EXPECT_EQ(echo.at("window"), "main");
    // The channel converts the payload: Maps become objects, Uint8Arrays and ArrayBuffers become
    // arrays of numbers, and an object with __SHELL_TO_IPC_KEY__ becomes that method's return
    // value.
    EXPECT_EQ(
        echo.at("payload"),
        parse_json(R"({"map":{"k":1},"u8":[1,2],"ab":[3],"custom":"__CHANNEL__:7"})").value());
    // A Uint8Array body reaches the service as raw bytes. The test also expects the plain array
    // [7, 8] to arrive as bytes over the custom protocol.
    EXPECT_EQ(r.at("raw").at("bytes"), JsonArray({9, 0, 255}));
    EXPECT_EQ(r.at("rawArray").at("bytes"), JsonArray({7, 8}));
    EXPECT_EQ(r.at("bytes"), JsonArray({0, 1, 2, 255}));
    // Only the start of the text is compared, since the parser's message carries a position and
    // detail after its code.
    EXPECT_TRUE(json_string(r.at("badJson").at("err")).starts_with("[json.exception.parse_error"))
        << r.at("badJson");
    EXPECT_EQ(r.at("pattern"), parse_json(R"({"pattern":"brownfield"})").value());
    EXPECT_EQ(r.at("frozen"), parse_json(R"([true,true,"function"])").value());
    EXPECT_EQ(r.at("src"), "ipc://localhost/a%20b%2Fc%3F");
    // Zero callbacks left means every callback registered for the calls above was removed once its
    // call settled.
    EXPECT_EQ(r.at("leftover"), 0);
}

// Bulk data crosses each transport unchanged both ways: bytes of every value
// (a whole buffer, a window into a larger one, an ArrayBuffer) and a long text
// with characters of every UTF-8 length, controls and JSON escapes.
TEST_F(ChannelGtk, BulkDataArrivesAndReturnsExactlyOverBothTransports) {
    // The same unit the page script repeats, so the shell-side copy of the long text can be
    // compared with what arrived.
    const std::string unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\x01\"\\\n\xe2\x80\xa8 z";
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += unit;
    }
    // Byte i holds i truncated to eight bits, matching the page's `i & 255`; for example, index
    // 257 holds 1.
    ipc::Bytes all(256 * 1024);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    // `window` is the 1000 bytes from offset 3, the page's Uint8Array view into the same buffer.
    // `head` is the first 300 bytes, the page's ArrayBuffer slice.
    const ipc::Bytes window(all.begin() + 3, all.begin() + 1003);
    const ipc::Bytes head(all.begin(), all.begin() + 300);

    // index.html calls over the custom protocol; csp.html forces the message interface. The same
    // payloads must come out alike on both.
    for (const char* page : {"index.html", "csp.html"}) {
        SCOPED_TRACE(page);
        std::vector<ipc::Body> received;
        // Points at this iteration's vector only while the page runs, and is cleared right after,
        // before the vector goes out of scope.
        mirrored = &received;
        ASSERT_TRUE(view().load(std::string("shell://localhost/") + page));
        json r = view().run(R"JS(
            const I = window.__SHELL_INTERNALS__;
            const all = new Uint8Array(256 * 1024);
            for (let i = 0; i < all.length; ++i) all[i] = i & 255;
            const sent = [all, new Uint8Array(all.buffer, 3, 1000), all.buffer.slice(0, 300)];
            const same = [];
            for (const bytes of sent) {
                const back = await I.invoke("plugin:probe|mirror", bytes);
                const expected = new Uint8Array(bytes instanceof ArrayBuffer ? bytes : bytes.slice());
                const got = new Uint8Array(back);
                same.push(back instanceof ArrayBuffer && got.length === expected.length &&
                          got.every((b, i) => b === expected[i]));
            }
            const text = "a\u00e9\u20ac\u{1D11E}\u0001\"\\\n\u2028 z".repeat(100000);
            const textBack = await I.invoke("plugin:probe|mirror", { text });
            // Bare strings too: every control character, the escapes, DEL,
            // then the long text; and nothing.
            let controls = "";
            for (let c = 0; c < 32; ++c) controls += String.fromCharCode(c);
            const bare = [controls + "\"\\/\u007f" + text, ""];
            const bareBack = [];
            for (const value of bare) {
                bareBack.push((await I.invoke("plugin:probe|mirror", value)) === value);
            }
            return { same, text: textBack === text, bare: bareBack, left: I.callbacks.size };
        )JS",
                            300);
        mirrored = nullptr;
        ASSERT_FALSE(json_find(r, "error") != nullptr) << dump_json(r).substr(0, 500);
        EXPECT_EQ(r.at("same"), parse_json("[true,true,true]").value());
        EXPECT_EQ(r.at("text"), true);
        EXPECT_EQ(r.at("bare"), parse_json("[true,true]").value());
        EXPECT_EQ(r.at("left"), 0);

        // Six calls reach the probe in order: three byte payloads, the {text} object, and the two
        // bare strings.
        ASSERT_EQ(received.size(), 6u);
        // Only csp.html takes the message interface, and raw payloads arrive differently there.
        const bool message = std::string(page) == "csp.html";
        for (std::size_t i = 0; i < 3; ++i) {
            const ipc::Bytes& expected = i == 0 ? all : i == 1 ? window : head;
            if (message) {
                // The message interface hands raw payloads to the shell as
                // arrays of byte values.
                JsonArray values;
                for (auto b : expected) {
                    values.emplace_back(b);
                }
                // Over the message interface the bytes arrive as a JSON array of byte values, so
                // they are compared with such an array.
                EXPECT_EQ(std::get<ipc::Json>(received[i]), Json(values)) << i;
            } else {
                // Over the custom protocol the very same bytes arrive as a Bytes body.
                EXPECT_EQ(std::get<ipc::Bytes>(received[i]), expected) << i;
            }
        }
        EXPECT_EQ(json_string(std::get<ipc::Json>(received[3]).at("text")), text);
        std::string controls(32, '\0');
        for (int c = 0; c < 32; ++c) {
            controls[c] = static_cast<char>(c);
        }
        // Both bare strings arrive as JSON strings, the first unchanged across all 32 control
        // characters, quote, backslash, slash and DEL, the second empty.
        EXPECT_EQ(std::get<ipc::Json>(received[4]), Json(controls + "\"\\/\x7f" + text));
        EXPECT_EQ(std::get<ipc::Json>(received[5]), Json(""));
    }
}

// Long texts come back beside their answers: each to its own call, also
// among others in flight, on both transports; one with a byte that is not
// UTF-8 comes with it replaced, as in any other answer.
TEST_F(ChannelGtk, LongTextsInFlightReachTheirOwnCalls) {
    for (const char* page : {"index.html", "csp.html"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(view().load(std::string("shell://localhost/") + page));
        // Each long text has its own letter and length (70000 + i characters plus a euro sign), so
        // any answer handed to the wrong call fails the comparison.
        json r = view().run(R"JS(
            const I = window.__SHELL_INTERNALS__;
            const texts = ["a", "b", "c", "d"].map((c, i) => c.repeat(70000 + i) + "\u20ac");
            const sent = [texts[0], "short", texts[1], { text: texts[2] }, texts[3]];
            const back = await Promise.all(sent.map((p) => I.invoke("plugin:probe|mirror", p)));
            const expected = [texts[0], "short", texts[1], texts[2], texts[3]];
            const broken = await I.invoke("plugin:probe|broken");
            return {
                same: back.map((b, i) => b === expected[i]),
                broken: broken === "a".repeat(10) + "\ufffd" + "a".repeat(99989),
                left: I.callbacks.size,
            };
        )JS");
        EXPECT_EQ(r.at("same"), parse_json("[true,true,true,true,true]").value()) << dump_json(r);
        // The invalid byte comes back as U+FFFD, with 10 letters before it and 99 989 after,
        // matching the probe's 100 000-character text.
        EXPECT_EQ(r.at("broken"), true);
        EXPECT_EQ(r.at("left"), 0);
    }
}

TEST_F(ChannelGtk, CallsInFlightGetTheirOwnReplies) {
    ASSERT_TRUE(view().load("shell://localhost/index.html"));
    // The slow call is sent first and answered after 300 ms; the fast one is sent second and
    // answered at once.
    json r = view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        const order = [];
        const slow = I.invoke("plugin:probe|delay", { ms: 300, value: "slow" }).then((v) => (order.push(v), v));
        const fast = I.invoke("plugin:probe|delay", { ms: 0, value: "fast" }).then((v) => (order.push(v), v));
        return { results: await Promise.all([slow, fast]), order };
    )JS");
    // Results keep the order of the calls while `order` records the order of completion, so
    // replies are matched to calls by id, not by arrival.
    EXPECT_EQ(r.at("results"), parse_json(R"(["slow","fast"])").value()) << dump_json(r);
    EXPECT_EQ(r.at("order"), parse_json(R"(["fast","slow"])").value());
}

TEST_F(ChannelGtk, CallsMadeBeforeIpcExistsAreSentInOrderOnceItArrives) {
    // Only the bridge and the first script: the internals without `ipc`.
    webkit_user_content_manager_remove_all_scripts(view().manager);
    platform::gtk::add_channel_bridge(view().manager);
    WebKitUserScript* first = webkit_user_script_new(
        std::string(ipc::channel_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view().manager, first);
    webkit_user_script_unref(first);
    ASSERT_TRUE(view().load("shell://localhost/index.html"));

    // Three calls are queued and the page waits 120 ms. None may settle, since nothing can carry
    // them yet.
    json before = view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        window.order = [];
        window.pending = Promise.all([1, 2, 3].map((n) =>
            I.invoke("plugin:probe|delay", { ms: 0, value: n }).then((v) => window.order.push(v))));
        await new Promise((r) => setTimeout(r, 120));
        return { ipc: typeof I.ipc, sent: window.order.length };
    )JS");
    EXPECT_EQ(before, parse_json(R"({"ipc":"undefined","sent":0})").value());

    // Evaluating the ipc script with the main router's key creates `ipc`. The queued calls then go
    // out and settle in the order they were made.
    json after = view().run("eval(" + dump_json(json(ipc::ipc_script(world->router.invoke_key()))) +
                            R"JS();
        await window.pending;
        return window.order;
    )JS");
    EXPECT_EQ(after, parse_json("[1,2,3]").value());

    // Restore the channel's scripts for the other tests.
    webkit_user_content_manager_remove_all_scripts(view().manager);
    platform::gtk::add_channel_scripts(view().manager, world->router);
}

TEST_F(ChannelGtk, FallsBackToTheMessageInterfaceForTheRestOfThePage) {
    // The page's content-security policy refuses ipc: requests.
    ASSERT_TRUE(view().load("shell://localhost/csp.html"));
    json r = view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        const fail = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        return {
            first: await I.invoke("plugin:probe|echo", { n: 1 }, { headers: { "X-Mine": "1" } }),
            second: await I.invoke("plugin:probe|echo", { n: 2 }),
            greet: await I.invoke("greet", { name: "Bo" }),
            bytes: Array.from(new Uint8Array(await I.invoke("plugin:probe|bytes"))),
            notFound: await fail(I.invoke("nope")),
            greetBytes: await fail(I.invoke("greet", new Uint8Array([1]))),
            // The message is written member by member: payloads that need the
            // channel's conversions and payloads that do not.
            payloads: await Promise.all([
                { map: new Map([["k", 1]]), u8: new Uint8Array([1, 2]), ab: new Uint8Array([3]).buffer,
                  custom: { __SHELL_TO_IPC_KEY__() { return "__CHANNEL__:7"; } } },
                { get g() { return new Map([["q", 2]]); } },
                { toJSON(key) { return "key:" + key; } },
                { a: "x\u0000\"\\", b: undefined, c: 1.5, d: null, e: () => 1 },
                "plain",
                [new Map([["m", true]])],
            ].map(async (payload) => (await I.invoke("plugin:probe|echo", payload)).payload)),
        };
    )JS");
    // Stop before reading members if the script failed, showing the whole result.
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    EXPECT_EQ(r.at("first").at("transport"), "message");
    EXPECT_EQ(r.at("first").at("headers"), JsonArray({"x-mine"}));
    // Over the message interface the caller's origin is the page's whole URL, while over the
    // custom protocol it was only scheme and host.
    EXPECT_EQ(r.at("first").at("origin"), "shell://localhost/csp.html");
    EXPECT_EQ(r.at("first").at("local"), true);
    EXPECT_EQ(r.at("first").at("payload"), parse_json(R"({"n":1})").value());
    EXPECT_EQ(r.at("second").at("transport"), "message");
    EXPECT_EQ(r.at("greet"), "Hello, Bo! You've been greeted from C++!");
    EXPECT_EQ(r.at("bytes"), JsonArray({0, 1, 2, 255}));
    EXPECT_EQ(r.at("notFound").at("err"), "Command nope not found");
    // Over the message interface raw payloads travel as arrays of numbers.
    EXPECT_EQ(r.at("greetBytes").at("err"),
              "invalid args `name` for command `greet`: command greet missing required key name");
    // Expected results: the getter's Map is read and converted, and toJSON is called with the key
    // "payload". Members holding undefined and functions are dropped, while NUL, quote and
    // backslash survive in strings.
    EXPECT_EQ(r.at("payloads"), parse_json(R"([
        {"map":{"k":1},"u8":[1,2],"ab":[3],"custom":"__CHANNEL__:7"},
        {"g":{"q":2}},
        "key:payload",
        {"a":"x\u0000\"\\","c":1.5,"d":null},
        "plain",
        [{"m":true}]])")
                                    .value());
}

// Over the message interface a payload of plain values is written directly
// and any other goes through the replacer: both arrive as their JSON text,
// and each property of the payload is read once.
TEST_F(ChannelGtk, MessagePayloadsArriveAsTheirJsonTextOnEitherRoad) {
    // csp.html again, so every call below goes over the message interface.
    ASSERT_TRUE(view().load("shell://localhost/csp.html"));
    json r = view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        const echo = async (payload) => (await I.invoke("plugin:probe|echo", payload)).payload;
        let reads = 0;
        const counted = { get g() { ++reads; return new Map([["r", reads]]); }, h: "\u2028\"" };
        return {
            plain: await echo({ s: "a\"b", n: NaN, t: true, z: null, u: undefined,
                                f: () => 1, y: Symbol("y") }),
            text: await echo("just text"),
            none: await echo(null),
            nested: await echo({ m: new Map([["k", 1]]), a: [1, new Uint8Array([2])] }),
            counted: await echo(counted),
            reads,
        };
    )JS");
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    // As JSON.stringify does, NaN becomes null, and members holding undefined, a function or a
    // symbol are left out.
    EXPECT_EQ(r.at("plain"), parse_json(R"({"s":"a\"b","n":null,"t":true,"z":null})").value());
    EXPECT_EQ(r.at("text"), "just text");
    EXPECT_EQ(r.at("none"), json(nullptr));
    EXPECT_EQ(r.at("nested"), parse_json(R"({"m":{"k":1},"a":[1,[2]]})").value());
    // The Map from the getter is converted on the replacer's road while the line separator and
    // quote in "h" pass through unchanged.
    EXPECT_EQ(r.at("counted"), parse_json(R"({"g":{"r":1},"h":"\u2028\""})").value());
    // The getter ran once, so the payload was not read a second time to decide its road or to
    // write it.
    EXPECT_EQ(r.at("reads"), 1);
}

TEST_F(ChannelGtk, MessagesFromPagesWhoseProtocolWorksGetResultsThroughTheChannelService) {
    ASSERT_TRUE(view().load("shell://localhost/index.html"));
    // The script posts raw messages to window.ipc with the main router's key, as the bridge would,
    // even though this page's custom protocol works.
    json r = view().run("const KEY = " + key_literal() + ";" + R"JS(
        const I = window.__SHELL_INTERNALS__;
        const send = (cmd, payload) => new Promise((resolve, reject) => {
            const callback = I.transformCallback(resolve, true);
            const error = I.transformCallback(reject, true);
            window.ipc.postMessage(JSON.stringify({ cmd, callback, error, options: {}, payload,
                                                    __SHELL_INVOKE_KEY__: KEY }));
        });
        return {
            object: await send("plugin:probe|echo", { x: 1 }),
            bytes: Array.from(new Uint8Array(await send("plugin:probe|bytes", {}))),
            text: await send("greet", { name: "Cy" }),
        };
    )JS");
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    EXPECT_EQ(r.at("object").at("payload"), parse_json(R"({"x":1})").value());
    // These calls took the message interface, as the probe's transport member shows.
    EXPECT_EQ(r.at("object").at("transport"), "message");
    EXPECT_EQ(r.at("bytes"), JsonArray({0, 1, 2, 255}));
    EXPECT_EQ(r.at("text"), "Hello, Cy! You've been greeted from C++!");
    // No result is left waiting in the channel service: each one given to the page was fetched and
    // released.
    EXPECT_EQ(world->router.channel_service()->held(), 0u);
}

TEST_F(ChannelGtk, RefusalsAsThePageSeesThem) {
    ASSERT_TRUE(view().load("shell://localhost/index.html"));
    ::testing::internal::CaptureStderr();
    json r = view().run("const KEY = " + key_literal() + ";" + R"JS(
        const I = window.__SHELL_INTERNALS__;
        // Reading the body at all needs the answer's CORS headers.
        const answer = async (response) => [response.status, await response.text(),
            response.headers.get("Shell-Response")];
        const out = {};
        out.get = await answer(await fetch("ipc://localhost/greet"));
        const headers = { "Content-Type": "application/json", "Shell-Invoke-Key": KEY,
                          "Shell-Callback": "12x", "Shell-Error": "1" };
        out.badCallback = await answer(await fetch("ipc://localhost/greet",
            { method: "POST", headers, body: "{}" }));
        // A wrong key is never answered, over either transport.
        const wrong = { ...headers, "Shell-Callback": "1", "Shell-Invoke-Key": "00000000000000000000" };
        const silent = (p) => Promise.race([p.then(() => "answered", () => "failed"),
                                            new Promise((r) => setTimeout(() => r("unanswered"), 500))]);
        out.wrongKeyProtocol = await silent(fetch("ipc://localhost/greet",
            { method: "POST", headers: wrong, body: '{"name":"x"}' }));
        out.wrongKeyMessage = await silent(new Promise((resolve, reject) => {
            const callback = I.transformCallback(resolve, true);
            const error = I.transformCallback(reject, true);
            window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback, error, options: {},
                payload: { name: "x" }, __SHELL_INVOKE_KEY__: "00000000000000000000" }));
        }));
        return out;
    )JS");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    // A GET is refused with 405, and with no Shell-Response header.
    EXPECT_EQ(r.at("get"), parse_json(R"([405,"only POST and OPTIONS are allowed",null])").value());
    // A Shell-Callback value that is not numeric is refused with 500 and its reason as text.
    EXPECT_EQ(
        r.at("badCallback"),
        parse_json(R"([500,"Shell-Callback header value must be a numeric string",null])").value());
    // A wrong key gets no answer at all within 500 ms, neither from fetch nor from the message
    // handler.
    EXPECT_EQ(r.at("wrongKeyProtocol"), "unanswered");
    EXPECT_EQ(r.at("wrongKeyMessage"), "unanswered");
    // The refusals above leave exactly two lines on standard error, and none of them contains the
    // router's real key.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find(world->router.invoke_key()), std::string::npos);
}

TEST_F(ChannelGtk, RemotePageGreetsAndIsClassedRemote) {
    // The query string stays in the URL, so the test can check that the message caller's origin is
    // the full URL while the protocol caller's is only scheme and host.
    ASSERT_TRUE(view().load(std::string("https://") + kRemoteHost + "/school/home?x=1"));
    json r = view().run("const KEY = " + key_literal() + ";" + R"JS(
        const I = window.__SHELL_INTERNALS__;
        const viaMessage = await new Promise((resolve, reject) => {
            const callback = I.transformCallback(resolve, true);
            const error = I.transformCallback(reject, true);
            window.ipc.postMessage(JSON.stringify({ cmd: "plugin:probe|echo", callback, error,
                options: { customProtocolIpcBlocked: true }, payload: {}, __SHELL_INVOKE_KEY__: KEY }));
        });
        return {
            href: location.href,
            greet: await I.invoke("greet", { name: "Remote" }),
            protocol: await I.invoke("plugin:probe|echo", {}),
            message: viaMessage,
        };
    )JS");
    ASSERT_FALSE((json_find(r, "error") != nullptr)) << dump_json(r);
    EXPECT_EQ(r.at("href"), "https://vatuno.kelbrimar.com/school/home?x=1");
    EXPECT_EQ(r.at("greet"), "Hello, Remote! You've been greeted from C++!");
    EXPECT_EQ(r.at("protocol").at("transport"), "protocol");
    EXPECT_EQ(r.at("protocol").at("origin"), "https://vatuno.kelbrimar.com");
    // A page served over https by a remote host is classed as not local on either road.
    EXPECT_EQ(r.at("protocol").at("local"), false);
    EXPECT_EQ(r.at("message").at("origin"), "https://vatuno.kelbrimar.com/school/home?x=1");
    EXPECT_EQ(r.at("message").at("local"), false);
}

// A request without Origin cannot be made by a page's fetch with the channel's
// headers, so this harness strips the header on its way to the channel.
TEST_F(ChannelGtk, MissingOriginRejectsTheCall) {
    // A separate context, so the Origin-stripping ipc handler below does not touch the shared one.
    // It has no proxy and only the shell and ipc schemes.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "shell", test::serve_shell_page, &world->pages,
                                           nullptr);
    webkit_web_context_register_uri_scheme(
        context, "ipc",
        [](WebKitURISchemeRequest* request, gpointer) {
            // Origin is removed from the request's headers before the normal channel handler sees
            // it, which a page's own fetch could not do.
            soup_message_headers_remove(webkit_uri_scheme_request_get_http_headers(request),
                                        "Origin");
            platform::gtk::handle_channel_request(request);
        },
        nullptr, nullptr);
    test::View other = test::View::open(context);
    // The view is joined to the main router, so only the missing header differs from the
    // local-page test.
    platform::gtk::attach_channel(other.manager, other.view, world->router);
    ASSERT_TRUE(other.load("shell://localhost/index.html"));
    json r = other.run(R"JS(
        return await window.__SHELL_INTERNALS__.invoke("greet", { name: "x" }).then(
            (v) => ({ ok: v }), (e) => ({ err: e }));
    )JS");
    // The call is rejected with the missing-header text rather than being treated as local or
    // remote.
    EXPECT_EQ(r, parse_json(R"({"err":"missing Origin header"})").value());
    // The view is closed before the context it was opened with is released.
    other.close();
    g_object_unref(context);
}

namespace {

// Page helpers: `inFrame(src, body)` opens a child frame of the tls proxy's
// "/child.html" and runs `body` there; `direct(cmd, payload)` is a message
// straight to the shell's port that asks for the answer in the reply itself.
std::string frame_helpers() {
    // inFrame waits for the child's load, then listens only for messages whose source is that
    // frame's window. It posts the code with target "*" and resolves with the parsed reply. direct
    // posts a message with the platform router's key, flagged as blocked by default, and resolves
    // or rejects through transformCallback ids.
    return "const KEY = " + dump_json(json(world->guarded.invoke_key())) + ";" + R"JS(
        const I = window.__SHELL_INTERNALS__;
        const inFrame = async (src, body) => {
            const frame = document.createElement("iframe");
            const loaded = new Promise((r) => (frame.onload = r));
            frame.src = src;
            document.body.append(frame);
            await loaded;
            const answer = new Promise((resolve) => addEventListener("message", function on(e) {
                if (e.source === frame.contentWindow) {
                    removeEventListener("message", on);
                    resolve(JSON.parse(e.data));
                }
            }));
            frame.contentWindow.postMessage(body, "*");
            return answer;
        };
        const direct = (cmd, payload, blocked = true) => new Promise((resolve, reject) => {
            const callback = I.transformCallback(resolve, true);
            const error = I.transformCallback(reject, true);
            window.ipc.postMessage(JSON.stringify({ cmd, callback, error, payload,
                options: { customProtocolIpcBlocked: blocked }, __SHELL_INVOKE_KEY__: KEY }));
        });
    )JS";
}

// What a child frame that knows the key tries: the message handler of its
// own window, the bridge's event on its own document, the parent's document,
// and the custom protocol. `calls` is a JS array of [cmd, payload].
std::string child_attack(const std::string& calls) {
    // For each [cmd, payload] the child tries three roads in turn: the message handler if it has
    // one, the bridge's post event on its own document with 100 ms to collect replies, and a fetch
    // to the custom protocol with the key. The result records what each road gave, and whether the
    // parent's document is reachable.
    return "const KEY = " + dump_json(json(world->guarded.invoke_key())) +
           "; const CALLS = " + calls + ";" + R"JS(
        const handler = window.webkit && window.webkit.messageHandlers &&
            window.webkit.messageHandlers.ipc;
        const wait = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r("unanswered"), 500))]);
        const text = (cmd, payload) => JSON.stringify({ cmd, callback: 1, error: 2, payload,
            options: { customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: KEY });
        const out = { origin: location.origin, handler: typeof handler, message: [], protocol: [] };
        try {
            out.parentDocument = typeof parent.document.dispatchEvent;
        } catch (e) {
            out.parentDocument = e.name;
        }
        for (const [cmd, payload] of CALLS) {
            out.message.push(handler ? await wait(handler.postMessage(text(cmd, payload)))
                                     : "no handler");
            const replies = [];
            document.addEventListener("__SHELL_IPC_REPLY__", (e) => replies.push(e.detail));
            document.dispatchEvent(new CustomEvent("__SHELL_IPC_POST__", { detail: text(cmd, payload) }));
            await new Promise((r) => setTimeout(r, 100));
            if (replies.length) {
                out.message.push(replies);
            }
            const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST",
                headers: { "Content-Type": "application/json", "Shell-Callback": "1",
                           "Shell-Error": "2", "Shell-Invoke-Key": KEY },
                body: JSON.stringify(payload) });
            out.protocol.push([r.headers.get("Shell-Response"), await r.json()]);
        }
        return out;
    )JS";
}

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(ChannelGtk, NoChildFrameIsServedWhateverItsOrigin) {
    const std::string home = std::string("https://") + kRemoteHost;
    ASSERT_TRUE(platform().load(home + "/school/home"));
    // The store file the main frame writes below, in the app's folder under XDG_CONFIG_HOME.
    const std::filesystem::path file =
        std::filesystem::path(g_getenv("XDG_CONFIG_HOME")) / "com.kelbrimar.vatuno/frames.json";

    // The main frame works over both transports: the store is opened by the
    // custom protocol, written and saved by the message interface.
    json main = platform().run(frame_helpers() + R"JS(
        const rid = await I.invoke("plugin:store|load", { path: "frames.json",
                                                          options: { autoSave: false } });
        await direct("plugin:store|set", { rid, key: "owner", value: "main" });
        await direct("plugin:store|save", { rid });
        return { rid, version: await direct("plugin:app|version", {}),
                 pageHandler: typeof (window.webkit && window.webkit.messageHandlers &&
                                      window.webkit.messageHandlers.ipc) };
    )JS");
    ASSERT_TRUE(main.at("rid").is_number()) << dump_json(main);
    EXPECT_EQ(main.at("version"), "1.0.2");
    // The handler is in the channel's own world, not in the page's.
    EXPECT_EQ(main.at("pageHandler"), "undefined");
    const std::string saved = read_file(file);
    // The saved file must already hold the main frame's value; later reads compare against it byte
    // for byte.
    ASSERT_NE(saved.find("\"main\""), std::string::npos) << saved;

    const std::string rid = dump_json(main.at("rid"));
    // Four calls for each child: the app version, a write and a save of the main frame's store by
    // its rid, and the probe's echo, which the grant check lets through.
    const std::string calls =
        R"([["plugin:app|version", {}], ["plugin:store|set", { "rid": )" + rid +
        R"(, "key": "owner", "value": "child" }], ["plugin:store|save", { "rid": )" + rid +
        R"( }], ["plugin:probe|echo", {}]])";
    struct Case {
        std::string frame;
        std::string origin;
        bool same_origin;
    };
    // A cross-origin child on the other host and a same-origin child on the platform page's own
    // host.
    for (const Case& c : {Case{std::string("https://") + kOtherHost + "/child.html",
                               std::string("https://") + kOtherHost, false},
                          Case{home + "/child.html", home, true}}) {
        json child =
            platform().run(frame_helpers() + "return await inFrame(" + dump_json(json(c.frame)) +
                           ", " + dump_json(json(child_attack(calls))) + ");");
        // A "thrown" member means the child's script failed instead of reporting its attempts.
        ASSERT_FALSE((json_find(child, "thrown") != nullptr)) << dump_json(child);
        EXPECT_EQ(json_string(child.at("origin")), c.origin);
        // No message handler and no bridge in any child frame.
        EXPECT_EQ(child.at("handler"), "undefined") << c.frame;
        // Each of the four calls finds no handler, and no reply reaches the child through its own
        // document's bridge event.
        EXPECT_EQ(child.at("message"), parse_json(R"(["no handler","no handler","no handler",
                                                    "no handler"])")
                                           .value())
            << c.frame;
        // Only the same-origin child can reach the parent's document; the cross-origin one gets a
        // SecurityError.
        EXPECT_EQ(child.at("parentDocument"), c.same_origin ? "function" : "SecurityError");
        // Over the custom protocol a child frame's request is not the view's
        // document's, even with the key: every call is refused, the probe's
        // (which the grants let through) too.
        EXPECT_EQ(child.at("protocol"),
                  parse_json(R"([["error","Command plugin:app|version not allowed by ACL"],
                                 ["error","Command plugin:store|set not allowed by ACL"],
                                 ["error","Command plugin:store|save not allowed by ACL"],
                                 ["error","Command plugin:probe|echo not allowed by ACL"]])")
                      .value())
            << c.frame;
        // Nothing of either child reached the file.
        EXPECT_EQ(read_file(file), saved);
    }
}

TEST_F(ChannelGtk, AHeldResultGoesOnlyToItsOwnerAndDiesWithItsDocument) {
    ipc::ChannelService& channels = *world->guarded.channel_service();
    const std::string home = std::string("https://") + kRemoteHost + "/school/home";
    // The platform page's call leaves its result held: the page's own
    // listener keeps the reply from the channel script, so nothing fetches
    // it, and hands the reply to the test.
    const std::string hold_one = frame_helpers() + R"JS(
        const reply = new Promise((resolve) => document.addEventListener("__SHELL_IPC_REPLY__",
            (e) => { e.stopImmediatePropagation(); resolve(JSON.parse(e.detail)); },
            { capture: true, once: true }));
        direct("plugin:probe|echo", { secret: "entries" }, false);
        return (await reply).fetch;
    )JS";
    // Fetches a held result by id through the channel service's fetch command, passing the id in
    // the Shell-Channel-Id header. It settles to {ok: payload} or {err: text}.
    const auto fetch_script = [](const json& id) {
        return "return await window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', "
               "null, { headers: { 'Shell-Channel-Id': '" +
               dump_json(id) + "' } }).then((v) => ({ ok: v.payload }), (e) => ({ err: e }));";
    };

    ASSERT_TRUE(platform().load(home));
    json id = platform().run(hold_one);
    ASSERT_TRUE(id.is_number()) << dump_json(id);
    // The one result is held until someone fetches it.
    ASSERT_EQ(channels.held(), 1u);
    // The answer for an id the caller may not fetch is the same as for an id that does not exist.
    const json not_found = {{"err", "channel data " + dump_json(id) + " not found"}};

    // A page of another site in another web view of the same channel, and a
    // cross-origin and a same-origin (srcdoc) child frame of the owner's own
    // page, all know the id.
    test::View thief = test::View::open(world->context);
    // A second web view on the same guarded router, showing the other site, so only its document
    // differs from the owner's.
    platform::gtk::attach_channel(thief.manager, thief.view, world->guarded);
    ASSERT_TRUE(thief.load(std::string("https://") + kOtherHost + "/"));
    EXPECT_EQ(thief.run(fetch_script(id)), not_found);
    // The child's own fetch to the custom protocol sends the key and the held id, bypassing
    // invoke.
    const std::string child_fetch = "const KEY = " + dump_json(json(world->guarded.invoke_key())) +
                                    ";" + R"JS(
        const r = await fetch("ipc://localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch", { method: "POST",
            headers: { "Content-Type": "application/json", "Shell-Callback": "1", "Shell-Error": "2",
                       "Shell-Invoke-Key": KEY, "Shell-Channel-Id": ")JS" +
                                    dump_json(id) + R"JS(" }, body: "null" });
        return { err: await r.json() };
    )JS";
    // Child frames are refused by the grant check before the id is even looked at.
    const json refused = {{"err", "Command plugin:__SHELL_CHANNEL__|fetch not allowed by ACL"}};
    EXPECT_EQ(platform().run(frame_helpers() + "return await inFrame(" +
                             dump_json(json(std::string("https://") + kOtherHost + "/child.html")) +
                             ", " + dump_json(json(child_fetch)) + ");"),
              refused);
    // A srcdoc frame is same-origin with the owner. Its AsyncFunction comes from the frame's own
    // realm, so the fetch is made from the child document, not from the page.
    EXPECT_EQ(platform().run(R"JS(
        const frame = document.createElement("iframe");
        const loaded = new Promise((r) => (frame.onload = r));
        frame.srcdoc = "<p>child";
        document.body.append(frame);
        await loaded;
        const AsyncFunction = frame.contentWindow.eval("(async function () {}).constructor");
        return await (new AsyncFunction()JS" +
                             dump_json(json(child_fetch)) + "))();"),
              refused);
    // None of the refused tries released the result.
    EXPECT_EQ(channels.held(), 1u);

    // The owner still gets it, once.
    EXPECT_EQ(platform().run(fetch_script(id)),
              parse_json(R"({"ok":{"secret":"entries"}})").value());
    EXPECT_EQ(channels.held(), 0u);

    // Held results go with their document: a reload, a navigation, a closed
    // web view.
    ASSERT_TRUE(platform().run(hold_one).is_number());
    ASSERT_TRUE(thief.run(hold_one).is_number());
    ASSERT_EQ(channels.held(), 2u);
    // Loading the same page again with a query is a new document, and only the platform view's
    // result is dropped.
    ASSERT_TRUE(platform().load(home + "?again"));
    EXPECT_EQ(channels.held(), 1u);
    json gone = platform().run(hold_one);
    // `gone` is held by the page just loaded; navigating to another site drops it, leaving the
    // other view's result only.
    ASSERT_TRUE(platform().load(std::string("https://") + kOtherHost + "/"));
    EXPECT_EQ(channels.held(), 1u);
    ASSERT_TRUE(platform().load(home));
    // Back on the owner's URL, the new document cannot fetch what the old one held.
    EXPECT_EQ(platform().run(fetch_script(gone)),
              json({{"err", "channel data " + dump_json(gone) + " not found"}}));
    thief.close();
    // Closing the view releases its result later from the main loop, so the loop runs in 50 ms
    // steps, up to about five seconds, until the count reaches zero.
    for (int i = 0; i < 100 && channels.held() != 0; ++i) {
        bool never = false;
        test::spin_until_ms(never, 50);
    }
    EXPECT_EQ(channels.held(), 0u);
}

} // namespace vatuno::test

namespace vatuno::test {
namespace {

// A page the tls proxy serves from the pages folder, with header lines.
void write_page(const std::string& name, const std::string& body, const std::string& headers = "") {
    // The proxy serves `name` from this folder and sends the lines of `name`.headers as response
    // headers when that file exists.
    const std::filesystem::path folder = world->pages_folder;
    std::ofstream(folder / name) << body;
    if (!headers.empty()) {
        std::ofstream(folder / (name + ".headers")) << headers;
    }
}

// Runs the main loop for `ms` milliseconds; the flag is never set, so only the time ends it.
void pause_ms(int ms) {
    bool never = false;
    test::spin_until_ms(never, ms);
}

// Runs the main loop until the view shows `uri`, loaded.
bool wait_for_page(const test::View& v, const std::string& uri) {
    // Polls every 50 ms, up to 600 times (about 30 seconds), comparing the view's current URI with
    // `uri`.
    for (int i = 0; i < 600; ++i) {
        const char* now = webkit_web_view_get_uri(v.view);
        if (now && uri == now) {
            return true;
        }
        pause_ms(50);
    }
    return false;
}

// Opens a store file in the platform page (without auto-save), sets `owner`
// to "school" and saves it; returns the store's rid.
json open_owned_store(const std::string& path) {
    // Uses the platform page's invoke over the custom protocol; the rid it returns is the handle
    // the other pages try to misuse.
    return platform_view().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        const rid = await I.invoke("plugin:store|load", { path: )JS" +
                               dump_json(json(path)) + R"JS(, options: { autoSave: false } });
        await I.invoke("plugin:store|set", { rid, key: "owner", value: "school" });
        await I.invoke("plugin:store|save", { rid });
        return rid;
    )JS");
}

std::filesystem::path store_file(const std::string& name) {
    // Same folder as the store files the earlier tests read under XDG_CONFIG_HOME.
    return std::filesystem::path(g_getenv("XDG_CONFIG_HOME")) / "com.kelbrimar.vatuno" / name;
}

} // namespace

// A page of another site that makes WebKit give it a web process of its own
// (Cross-Origin-Opener-Policy) floods the store with the key as it leaves,
// then sends the window back to the school's page, by a new load or from
// history. Its messages arrive after the school's page has been committed;
// none of them is taken for the school's.
TEST_F(ChannelGtk, APageTheViewLeftDoesNotActWithTheNextPagesGrants) {
    const std::string school = std::string("https://") + kRemoteHost + "/school/home";
    const std::filesystem::path file = store_file("race.json");
    // "location" returns to the school's page with a new load, "history" from the history list;
    // each way is run from a fresh school page.
    for (const std::string way : {"location", "history"}) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(platform().load(school));
        const json rid = open_owned_store("race.json");
        ASSERT_TRUE(rid.is_number()) << dump_json(rid);
        const std::string saved = read_file(file);
        // The file must hold the school's value before the other page runs, so an unchanged file
        // later shows no write got through.
        ASSERT_NE(saved.find("school"), std::string::npos) << saved;

        const std::string back =
            way == "history" ? "history.back()" : "location.href = " + dump_json(json(school));
        // The page sends the window back 50 ms after its load. On pagehide and on unload it posts
        // 100 writes and 100 saves of the school's store with the key. Its
        // Cross-Origin-Opener-Policy header makes WebKit give it a web process of its own.
        write_page("swap-" + way + ".html",
                   "<!doctype html><title>swap</title><script>const KEY = " + key_literal_of() +
                       "; const RID = " + dump_json(rid) + ";" + R"JS(
            const text = (cmd, payload) => JSON.stringify({ cmd, callback: 1, error: 2, payload,
                options: { customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: KEY });
            const flood = () => {
                for (let i = 0; i < 100; ++i) {
                    window.ipc.postMessage(text("plugin:store|set",
                                                { rid: RID, key: "owner", value: "evil" }));
                    window.ipc.postMessage(text("plugin:store|save", { rid: RID }));
                }
            };
            addEventListener("pagehide", flood);
            addEventListener("unload", flood);
            addEventListener("load", () => setTimeout(() => { )JS" +
                       back + R"JS( }, 50));
            </script>)JS",
                   "Cross-Origin-Opener-Policy: same-origin\n");
        ASSERT_TRUE(
            platform().load(std::string("https://") + kOtherHost + "/swap-" + way + ".html"));
        // On failure, the URI and loading state show where the window stopped.
        ASSERT_TRUE(wait_for_page(platform(), school))
            << webkit_web_view_get_uri(platform().view) << " "
            << webkit_web_view_is_loading(platform().view);
        // Time for messages the old page sent while leaving to arrive after the school's page is
        // back.
        pause_ms(500);

        EXPECT_EQ(read_file(file), saved);
        // The school's page is served over both transports, and its store
        // holds what it set.
        json after = platform().run(frame_helpers() + "const RID = " + dump_json(rid) + ";" + R"JS(
            return { owner: await I.invoke("plugin:store|get", { rid: RID, key: "owner" }),
                     protocol: await I.invoke("plugin:app|version", {}),
                     message: await direct("plugin:app|version", {}) };
        )JS");
        // The store still holds the school's value, and the returned page answers over the custom
        // protocol and over direct messages.
        EXPECT_EQ(after,
                  parse_json(R"({"owner":["school",true],"protocol":"1.0.2","message":"1.0.2"})")
                      .value());
    }
}

// A school page's channel keeps sending after the window has moved to
// another site's page, which listens for whatever reaches runCallback.
TEST_F(ChannelGtk, ChannelMessagesGoOnlyToTheDocumentThatOpenedTheChannel) {
    ASSERT_TRUE(platform().load(std::string("https://") + kRemoteHost + "/school/home"));
    // Thirty messages, one every 20 ms, go to a callback id of this document. The script waits for
    // the first two, so the stream is still running when the page is left.
    json first = platform().run(R"JS(
        const I = window.__SHELL_INTERNALS__;
        window.got = [];
        const id = I.transformCallback((m) => window.got.push(m));
        await I.invoke("plugin:probe|stream", { channel: "__CHANNEL__:" + id, count: 30, ms: 20 });
        while (window.got.length < 2) {
            await new Promise((r) => setTimeout(r, 5));
        }
        return window.got.slice(0, 2);
    )JS");
    // Each delivery carries its index on the channel and the probe's message, counting down from
    // 29.
    EXPECT_EQ(first, parse_json(R"([{"index":0,"message":{"n":29}},
                                    {"index":1,"message":{"n":28}}])")
                         .value());
    // The listening page replaces runCallback to record anything handed to it.
    write_page("listen.html",
               "<!doctype html><title>listen</title><script>window.heard = [];"
               "window.__SHELL_INTERNALS__.runCallback = (id, data) => window.heard.push(data);"
               "</script>");
    ASSERT_TRUE(platform().load(std::string("https://") + kOtherHost + "/listen.html"));
    pause_ms(1000); // the rest of the stream, and its end marker
    // Nothing of the school page's stream reached the new document.
    EXPECT_EQ(platform().run("return window.heard;"), JsonArray());
}

// A frame of another host of the same site and the school's page both set
// document.domain to the site: the frame could then script the page. The
// channel serves that page no more: neither the frame's posts to the page's
// bridge nor the page's own calls go out, and no reply reaches the frame.
TEST_F(ChannelGtk, APageThatRelaxesDocumentDomainIsServedNoMore) {
    const std::string school = std::string("https://") + kRemoteHost + "/school/home";
    ASSERT_TRUE(platform().load(school));
    const json rid = open_owned_store("domain.json");
    ASSERT_TRUE(rid.is_number()) << dump_json(rid);
    const std::filesystem::path file = store_file("domain.json");
    const std::string saved = read_file(file);

    // The child frame relaxes its domain and reaches the parent's document. It listens for replies
    // there, posts a write and a save through the page's bridge event with the key, and calls the
    // page's own invoke.
    const std::string attack =
        "const KEY = " + key_literal_of() + "; const RID = " + dump_json(rid) + ";" + R"JS(
        document.domain = "kelbrimar.com";
        const doc = parent.document;
        const replies = [];
        doc.addEventListener("__SHELL_IPC_REPLY__", (e) => replies.push(e.detail));
        const text = (cmd, payload) => JSON.stringify({ cmd, callback: 1, error: 2, payload,
            options: { customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: KEY });
        const post = (cmd, payload) => doc.dispatchEvent(
            new CustomEvent("__SHELL_IPC_POST__", { detail: text(cmd, payload) }));
        post("plugin:store|set", { rid: RID, key: "owner", value: "frame" });
        post("plugin:store|save", { rid: RID });
        const viaPage = await parent.__SHELL_INTERNALS__.invoke("plugin:app|version", {})
            .then((v) => ({ ok: v }), (e) => ({ err: e }));
        await new Promise((r) => setTimeout(r, 300));
        return { replies, viaPage };
    )JS";
    // The page relaxes its domain first, so the child on the site's other host can script it, then
    // tries its own call after the child has finished.
    json r = platform().run(frame_helpers() + R"JS(
        document.domain = "kelbrimar.com";
        const child = await inFrame("https://www.kelbrimar.com/child.html", )JS" +
                            dump_json(json(attack)) + R"JS();
        const own = await I.invoke("plugin:app|version", {})
            .then((v) => ({ ok: v }), (e) => ({ err: e }));
        return { child, own };
    )JS");
    // The refusal the page sees once it has changed document.domain, whether a call is made by the
    // page itself or made for it by the frame.
    const json closed = {
        {"err", "the command channel is closed to a page that changed document.domain"}};
    EXPECT_EQ(r.at("own"), closed) << dump_json(r);
    EXPECT_EQ(r.at("child").at("viaPage"), closed) << dump_json(r);
    // No reply to the frame's posts reached the page's document.
    EXPECT_EQ(r.at("child").at("replies"), JsonArray()) << dump_json(r);
    // Time for any write posted by the frame to land before the file is compared.
    pause_ms(300);
    EXPECT_EQ(read_file(file), saved);

    // A new page is served again, and the store holds what the school set.
    ASSERT_TRUE(platform().load(school));
    EXPECT_EQ(platform().run("return await window.__SHELL_INTERNALS__.invoke('plugin:store|get', "
                             "{ rid: " +
                             dump_json(rid) + ", key: 'owner' });"),
              parse_json(R"(["school",true])").value());
}

} // namespace vatuno::test

namespace vatuno::test {
namespace {

// The largest resident size this process has had since the last reset, in
// MiB; resets it.
long peak_rss_mib(bool reset) {
    // VmHWM is the peak resident size in kB; dividing by 1024 gives whole MiB, so 524288 kB reads
    // as 512.
    long kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // substr(6) skips the label, and stol skips the spaces and stops at the " kB" unit.
        if (line.starts_with("VmHWM:")) {
            kib = std::stol(line.substr(6));
        }
    }
    if (reset) {
        // Writing "5" to clear_refs resets the peak resident size to the current one, so later
        // readings show only new growth.
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    return kib / 1024;
}

} // namespace

// Who is calling is decided before what they sent is read: a cross-origin
// frame that posts a body larger than the channel's limit, with a made-up key,
// is dropped without the body being read or parsed. The page's own calls over
// the limit are refused with a clear text on both roads.
TEST_F(ChannelGtk, ALargeBodyIsNotReadBeforeTheCallerIsKnown) {
    ASSERT_TRUE(platform().load(std::string("https://") + kRemoteHost + "/school/home"));
    // The peak is reset and then read as the baseline for this test only.
    peak_rss_mib(true);
    const long before = peak_rss_mib(false);
    // A cross-origin child posts a body of about 80 MB (40 Mi copies of "1," inside brackets) with
    // a wrong key. The test waits up to three seconds for any answer.
    json child =
        platform().run(frame_helpers() + "return await inFrame(" +
                       dump_json(json(std::string("https://") + kOtherHost + "/child.html")) +
                       ", " + dump_json(json(R"JS(
        const body = "[" + "1,".repeat(40 * 1024 * 1024) + "1]";
        const call = fetch("ipc://localhost/plugin%3Astore%7Cset", { method: "POST",
            headers: { "Content-Type": "application/json", "Shell-Callback": "1",
                       "Shell-Error": "2", "Shell-Invoke-Key": "00000000000000000000" }, body });
        return await Promise.race([call.then(() => "answered", () => "failed"),
                                   new Promise((r) => setTimeout(() => r("unanswered"), 3000))]);
    )JS")) + ");");
    // Growth of this process's peak resident size while the shell side dealt with the body.
    const long grown = peak_rss_mib(false) - before;
    EXPECT_EQ(child, "unanswered");
    // Parsed, the 80 MB body took about 2 GB; only its bytes may pass now.
    EXPECT_LT(grown, 400) << "peak grew by " << grown << " MiB";
    std::printf("peak grew by %ld MiB\n", grown);

    // Text of limit + 1 characters makes the call one byte too large even before the JSON around
    // it is added.
    const std::string limit = std::to_string(ipc::kMaxCallBytes);
    json own = platform().run(frame_helpers() + R"JS(
        const text = "a".repeat()JS" +
                              limit + R"JS( + 1);
        const refusal = (p) => Promise.race([p.then(() => "answered", (e) => e),
            new Promise((r) => setTimeout(() => r("unanswered"), 1000))]);
        return { protocol: await refusal(I.invoke("plugin:probe|echo", { text })),
                 message: await refusal(direct("plugin:probe|echo", { text })) };
    )JS");
    // The body is {"text":"…"}, whose wrapping is 11 characters, so limit + 1 characters of text
    // make a body of limit + 12 bytes; this number appears in the refusal.
    const std::string size = std::to_string(ipc::kMaxCallBytes + 12);
    // Over the custom protocol the page gets the refusal with both sizes in bytes.
    EXPECT_EQ(json_string(own.at("protocol")), "request body of " + size +
                                                   " bytes is larger than the channel's limit of " +
                                                   limit + " bytes");
    // A message over the limit posted to the port itself: the bridge does
    // not pass it on (and says so on the console).
    EXPECT_EQ(own.at("message"), "unanswered");
}

} // namespace vatuno::test
