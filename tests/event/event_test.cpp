/*
 * Tests the event service against a fake host and a JavaScriptCore context that plays the page.
 * Listeners are registered with listen calls made as a given web view label. emit and emit_to make
 * the service hand the host (label, message text) pairs, which take_scripts collects.
 * Page::deliver feeds the texts meant for one label to the page's runCallback and returns the
 * [handler, event] pairs it recorded, so each test checks which handlers fired and with what
 * payload.
 */
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "services/event/event_service.hpp"
#include "services/store/store_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::event;

using ipc::Json;
using test::call;
using test::FakeHost;

// A page without a display: the internals object's runCallback records what it is given.
class Page {
public:
    Page() : context_(jsc_context_new()) {
        // The prelude gives the page a delivered array and a window object whose internals
        // runCallback appends [id, data], so no browser is needed.
        run("var delivered = [];"
            "var window = {__SHELL_INTERNALS__: {runCallback: (id, data) => delivered.push([id, "
            "data])}};");
    }
    ~Page() { g_object_unref(context_); }
    // An exception becomes a test failure and is cleared so later scripts still run; the value
    // comes back as parsed JSON, or null when it is undefined.
    Json run(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
        if (JSCException* e = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_get_message(e) << " in " << script;
            jsc_context_clear_exception(context_);
        }
        Json out = nullptr;
        if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            out = parse_json(text).value();
            g_free(text);
        }
        g_object_unref(value);
        return out;
    }
    // Hands the page the messages meant for its web view, as the channel
    // script does, and answers what arrived.
    Json deliver(const std::vector<std::pair<std::string, std::string>>& messages,
                 const std::string& label = "main") {
        // Clearing delivered first makes the result hold only this call's messages.
        run("delivered = [];");
        for (const auto& [target, text] : messages) {
            if (target == label) {
                // dump_json turns the message into a JavaScript string literal, so quotes or line
                // separators in it cannot break the script; the page parses it and calls
                // runCallback with its id and value.
                run("(a => window.__SHELL_INTERNALS__.runCallback(a.id, a.value))(JSON.parse(" +
                    dump_json(Json(text)) + "))");
            }
        }
        return run("delivered");
    }

private:
    JSCContext* context_;
};

ipc::Caller caller(const std::string& label) {
    // Callers differ only by label, which fills two fields; the rest is fixed.
    return {1, label, label, "http://shell.localhost", true};
}

class EventTest : public ::testing::Test {
protected:
    // The service must be initialized with the host before any call.
    void SetUp() override { ASSERT_TRUE(events.initialize(host, nullptr)); }
    // Calls as the web view named label and returns the reply's JSON; a failed call also prints
    // what came back.
    Json ok(const std::string& command, Json args, const std::string& label = "main") {
        auto reply = call(events, command, std::move(args), caller(label));
        EXPECT_TRUE(reply.ok) << command << ": " << dump_json(std::get<Json>(reply.value));
        return std::get<Json>(reply.value);
    }
    std::string error(const std::string& command, Json args) {
        auto reply = call(events, command, std::move(args));
        EXPECT_FALSE(reply.ok);
        return json_string(std::get<Json>(reply.value));
    }

    EventService events;
    FakeHost host;
    Page page;
};

TEST_F(EventTest, ListenerGetsPayloadUntilUnlisten) {
    auto id = ok("listen", {{"event", "greeting"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    auto other = ok("listen", {{"event", "other"}, {"handler", 8}});
    // Listener ids must differ. The payload's accent, U+2028 and "</script>" must then reach the
    // page unchanged.
    EXPECT_NE(id, other);

    ok("emit", {{"event", "greeting"}, {"payload", {{"text", "héllo \u2028 </script>"}}}});
    EXPECT_EQ(page.deliver(host.take_scripts()),
              parse_json(R"([[7, {"event": "greeting", "id": )" + dump_json(id) +
                         R"(, "payload": {"text": "héllo \u2028 </script>"}}]])")
                  .value());

    ok("unlisten", {{"event", "greeting"}, {"eventId", id}});
    ok("emit", {{"event", "greeting"}});
    // After unlisten, the emit produces no message at all, not one the page would filter out.
    EXPECT_TRUE(host.take_scripts().empty());
    // The other listener is untouched; a missing payload arrives as null.
    ok("emit", {{"event", "other"}});
    EXPECT_EQ(page.deliver(host.take_scripts()),
              parse_json(R"([[8, {"event": "other", "id": )" + dump_json(other) +
                         R"(, "payload": null}]])")
                  .value());
}

TEST_F(EventTest, StoreChangeReachesEveryPage) {
    test::TempHome home;
    store::StoreService store;
    ASSERT_TRUE(store.initialize(host, nullptr));
    // A store change becomes an event through the host's forward hook, which passes it to emit, so
    // listeners in both web views hear it.
    host.forward_events([this](std::string_view e, const Json& p) { events.emit(e, p); });

    ok("listen", {{"event", "store://change"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    ok("listen", {{"event", "store://change"}, {"handler", 2}}, "second");
    auto rid = std::get<Json>(call(store, "load", {{"path", "settings.json"}}).value);
    ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}}).ok);

    auto scripts = host.take_scripts();
    // One message for each web view with a listener; delivered to "main", only handler 1 fires.
    ASSERT_EQ(scripts.size(), 2u);
    Json seen = page.deliver(scripts);
    ASSERT_EQ(json_size(seen), 1u);
    EXPECT_EQ(dump_json(seen.at(0).at(1).at("payload")),
              dump_json(Json({{"path", (home.app_folder() / "settings.json").string()},
                              {"resourceId", rid},
                              {"key", "school_key"},
                              {"value", "oak"},
                              {"exists", true}})));
    EXPECT_EQ(page.deliver(scripts, "second").at(0).at(0), 2);
    store.on_exit();
}

TEST_F(EventTest, EmitToReachesTheAddressedPages) {
    // Listeners in two web views, one of them listening to a named target.
    ok("listen", {{"event", "e"}, {"handler", 1}}, "main");
    ok("listen", {{"event", "e"}, {"handler", 2}}, "other");
    // Listener 3 lives in "other" but listens to the window "main", so it fires for targets that
    // name either.
    ok("listen",
       {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 3}},
       "other");
    struct Case {
        Json target;
        std::vector<std::uint32_t> handlers;
    };
    // A bare string reaches the same listeners as the Window target of that label; an unknown
    // label and the App kind reach none.
    const std::vector<Case> cases = {
        {{{"kind", "Any"}}, {1, 2, 3}},
        {"main", {1, 3}},
        {{{"kind", "Webview"}, {"label", "other"}}, {2, 3}},
        {{{"kind", "Window"}, {"label", "main"}}, {1, 3}},
        {{{"kind", "WebviewWindow"}, {"label", "nowhere"}}, {}},
        {{{"kind", "App"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dump_json(c.target));
        ok("emit_to", {{"target", c.target}, {"event", "e"}, {"payload", 1}});
        std::vector<std::uint32_t> got;
        // Each message is delivered under its own label, and the handler ids are sorted because
        // the order across web views is not fixed.
        for (const auto& [label, script] : host.take_scripts()) {
            const Json delivered = page.deliver({{label, script}}, label);
            for (const auto& d : delivered.as_array()) {
                got.push_back(static_cast<std::uint32_t>(json_uint(d.at(0))));
            }
        }
        std::ranges::sort(got);
        EXPECT_EQ(got, c.handlers);
    }

    // Forgetting a web view drops its listeners, so a plain emit now reaches only main.
    events.forget_webview("other");
    ok("emit", {{"event", "e"}});
    auto scripts = host.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.at(0).first, "main");
}

TEST_F(EventTest, BadArguments) {
    const std::string name_text =
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    EXPECT_EQ(error("listen", {{"event", "a b"}, {"handler", 1}}), name_text);
    EXPECT_EQ(error("emit", {{"event", ""}}), name_text);
    EXPECT_EQ(error("listen", {{"event", "e"}}),
              "invalid args `handler` for command `listen`: command listen missing required key "
              "handler");
    EXPECT_EQ(error("unlisten", {{"event", "e"}, {"eventId", -1}}),
              "invalid args `eventId` for command `unlisten`: invalid type: integer `-1`, "
              "expected u32");
    EXPECT_EQ(error("emit_to", {{"event", "e"}, {"target", {{"kind", "Moon"}}}}),
              "invalid args `target` for command `emit_to`: unknown event target kind `Moon`");
    EXPECT_EQ(error("emit_to", {{"event", "e"}, {"target", {{"kind", "Window"}}}}),
              "invalid args `target` for command `emit_to`: the event target `Window` needs a "
              "`label`");
    // once is not a command this service handles.
    ipc::Invocation unknown{"once", JsonObject(), {}, {}, ipc::Responder()};
    EXPECT_FALSE(events.handle(unknown));
}

} // namespace
} // namespace vatuno::test
