// The window and web-view services over a fake backend: reply shapes, which
// window or web view a call names, argument errors, the maximize toggle, the
// commands they do not serve, and the whole road through the channel with the
// real grant table.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "../support/service_host.hpp"
#include "acl/authority.hpp"
#include "ipc/router.hpp"
#include "services/window/window_service.hpp"

using namespace vatuno;
using namespace vatuno::window;
using ipc::Json;

namespace vatuno::test {
namespace {

// Runs main-thread work only when the test says so.
class FakeHost final : public test::TestHost {
public:
    // Tasks are queued instead of run, so the test can check that nothing touched the backend or
    // replied before drain.
    void run_on_main(std::function<void()> task) override { queue.push_back(std::move(task)); }
    std::vector<std::string> webview_labels() const override { return {}; }

    // Runs queued tasks in order; the loop checks emptiness again after each one, so tasks queued
    // during the drain also run.
    void drain() {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }

    std::deque<std::function<void()>> queue;
};

// One fake window: the flag set is the only state behind every is_* query and behind maximize.
struct FakeWindow {
    std::string title;
    std::set<WindowFlag> flags;
    double scale = 2.0;
    Theme theme = Theme::Dark;
};

class FakeBackend final : public WindowBackend {
public:
    // "main" has every usual flag and scale 2.0, while "second" is only visible, so it is not
    // resizable, not maximizable and not focused.
    FakeBackend() {
        const std::set<WindowFlag> usual{WindowFlag::Decorated,   WindowFlag::Resizable,
                                         WindowFlag::Maximizable, WindowFlag::Minimizable,
                                         WindowFlag::Closable,    WindowFlag::Visible,
                                         WindowFlag::Enabled,     WindowFlag::Focused};
        windows["main"] = {"Vatuno", usual, 2.0, Theme::Dark};
        windows["second"] = {"Second", {WindowFlag::Visible}, 1.0, Theme::Light};
        // Fields in order are name, size, position, work-area position, work-area size and scale.
        // The second monitor has no name and sits to the right at x 2560, raised 200 pixels.
        monitors = {
            Monitor{"DP-1", {2560, 1600}, {0, 0}, {0, 40}, {2560, 1560}, 2.0},
            Monitor{std::nullopt, {1920, 1080}, {2560, -200}, {2560, -200}, {1920, 1080}, 1.0}};
    }

    // Each backend method calls touch, directly or through at, so the fixture can count backend
    // use and catch any made off the main thread.
    std::vector<std::string> window_labels() const override {
        touch();
        std::vector<std::string> out;
        for (const auto& [label, w] : windows) {
            out.push_back(label);
        }
        return out;
    }
    bool has_window(std::string_view label) const override {
        touch();
        return windows.contains(label);
    }
    double scale_factor(std::string_view label) const override { return at(label).scale; }
    PhysicalPosition inner_position(std::string_view label) const override {
        // at is called only to count the call; the positions themselves are fixed whatever the
        // window.
        at(label);
        return {10, -20};
    }
    PhysicalPosition outer_position(std::string_view label) const override {
        at(label);
        return {8, -50};
    }
    PhysicalSize inner_size(std::string_view label) const override {
        at(label);
        return {2560, 1600};
    }
    PhysicalSize outer_size(std::string_view label) const override {
        at(label);
        return {2564, 1634};
    }
    bool flag(std::string_view label, WindowFlag flag) const override {
        return at(label).flags.contains(flag);
    }
    std::string title(std::string_view label) const override { return at(label).title; }
    Theme theme(std::string_view label) const override { return at(label).theme; }
    void maximize(std::string_view label) override {
        // Actions are recorded in order so tests can see which windows were changed and how.
        actions.push_back("maximize " + std::string(label));
        windows.find(label)->second.flags.insert(WindowFlag::Maximized);
    }
    void unmaximize(std::string_view label) override {
        actions.push_back("unmaximize " + std::string(label));
        windows.find(label)->second.flags.erase(WindowFlag::Maximized);
    }
    // Only "main" has a current monitor here; any other label gets none, which the service answers
    // as null.
    std::optional<Monitor> current_monitor(std::string_view label) const override {
        return label == "main" ? std::optional(monitors.at(0)) : std::nullopt;
    }
    std::optional<Monitor> primary_monitor() const override {
        touch();
        return monitors.empty() ? std::nullopt : std::optional(monitors.front());
    }
    std::vector<Monitor> available_monitors() const override {
        touch();
        return monitors;
    }
    PhysicalPosition cursor_position() const override {
        touch();
        return {300, 400};
    }
    std::vector<WebviewEntry> webviews() const override {
        touch();
        return {{"main", "main"}, {"second", "second"}};
    }
    // Every window counts as having a web view in the fake.
    bool has_webview(std::string_view label) const override {
        touch();
        return windows.contains(label);
    }
    PhysicalPosition webview_position(std::string_view label) const override {
        at(label);
        return label == "main" ? PhysicalPosition{0, 0} : PhysicalPosition{0, 30};
    }
    PhysicalSize webview_size(std::string_view label) const override {
        at(label);
        return label == "main" ? PhysicalSize{2560, 1600} : PhysicalSize{800, 570};
    }

    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<Monitor> monitors;
    std::vector<std::string> actions;
    // mutable so that the const query methods can count themselves.
    mutable int calls = 0;

private:
    void touch() const { ++calls; }
    const FakeWindow& at(std::string_view label) const {
        touch();
        return windows.find(label)->second; // the services ask has_window first
    }
};

// The result of one call: whether the service claimed the command, and the reply that reached the
// responder, if any.
struct Outcome {
    bool handled = false;
    std::optional<ipc::Reply> reply;

    // A missing reply reads as "<no reply>" so comparisons fail with a readable value.
    Json value() const { return reply ? std::get<Json>(reply->value) : Json("<no reply>"); }
    bool ok() const { return reply && reply->ok; }
};

class WindowServices : public ::testing::Test {
protected:
    // Both services are initialised against the fake host; a failure here is recorded, but the
    // test goes on.
    WindowServices() {
        EXPECT_TRUE(window.initialize(host, nullptr));
        EXPECT_TRUE(webview.initialize(host, nullptr));
    }

    // One call from the main window's page. Argument errors answer at once;
    // everything else waits for the main thread.
    Outcome call(ipc::Service& service, const std::string& command,
                 ipc::Body payload = JsonObject()) {
        // The slot is shared with the responder lambda, so it outlives the invocation that carries
        // the lambda.
        auto reply = std::make_shared<std::optional<ipc::Reply>>();
        ipc::Invocation invocation{
            .command = command,
            .payload = std::move(payload),
            .headers = {},
            .caller = {.page_id = 1,
                       .window_label = "main",
                       .webview_label = "main",
                       .origin = "shell://localhost",
                       .local = true},
            .responder = ipc::Responder([reply](ipc::Reply r) { *reply = std::move(r); })};
        // The count is taken before handle; handle may only parse and queue, so the count must not
        // change until drain runs the queued work.
        const int before = backend->calls;
        Outcome out;
        out.handled = service.handle(invocation);
        EXPECT_EQ(backend->calls, before) << command << " touched the backend off the main thread";
        // If work was queued, no reply may exist yet, because answers come only from main-thread
        // work; with nothing queued, as for argument errors, an immediate reply is allowed.
        if (!host.queue.empty()) {
            EXPECT_FALSE(reply->has_value()) << command << " answered before its main-thread work";
        }
        // Runs the queued work, which calls the backend and then the responder.
        host.drain();
        out.reply = *reply;
        return out;
    }
    Outcome win(const std::string& command, ipc::Body payload = JsonObject()) {
        return call(window, command, std::move(payload));
    }
    Outcome view(const std::string& command, ipc::Body payload = JsonObject()) {
        return call(webview, command, std::move(payload));
    }

    // Declared before the services: members are built in declaration order, so the backend already
    // exists when window and webview are constructed from it.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    FakeHost host;
    WindowService window{backend};
    WebviewService webview{backend};
};

// How the fake's first monitor must serialise: name, size, position, workArea with its own
// position and size, and scaleFactor.
const Json kMonitor0 = parse_json(R"({"name":"DP-1","size":{"width":2560,"height":1600},
    "position":{"x":0,"y":0},"workArea":{"position":{"x":0,"y":40},
    "size":{"width":2560,"height":1560}},"scaleFactor":2.0})")
                           .value();
// A monitor without a name serialises its name as null.
const Json kMonitor1 = parse_json(R"({"name":null,"size":{"width":1920,"height":1080},
    "position":{"x":2560,"y":-200},"workArea":{"position":{"x":2560,"y":-200},
    "size":{"width":1920,"height":1080}},"scaleFactor":1.0})")
                           .value();

// The 24 commands that act through one window, as the main window answers them.
const std::vector<std::pair<std::string, Json>> kMainWindowQueries = {
    {"scale_factor", 2.0},
    {"inner_position", {{"x", 10}, {"y", -20}}},
    {"outer_position", {{"x", 8}, {"y", -50}}},
    {"inner_size", {{"width", 2560}, {"height", 1600}}},
    {"outer_size", {{"width", 2564}, {"height", 1634}}},
    {"is_fullscreen", false},
    {"is_minimized", false},
    {"is_maximized", false},
    {"is_focused", true},
    {"is_decorated", true},
    {"is_resizable", true},
    {"is_maximizable", true},
    {"is_minimizable", true},
    {"is_closable", true},
    {"is_visible", true},
    {"is_enabled", true},
    {"is_always_on_top", false},
    {"title", "Vatuno"},
    {"theme", "dark"},
    {"current_monitor", kMonitor0},
    {"primary_monitor", kMonitor0},
    {"available_monitors", JsonArray({kMonitor0, kMonitor1})},
    {"cursor_position", {{"x", 300}, {"y", 400}}},
    {"internal_toggle_maximize", nullptr},
};

// Runs each command of kMainWindowQueries with each of three payloads and compares the reply's
// serialised text with the expected value.
TEST_F(WindowServices, QueriesAnswerForTheCallingWindowInTheirShapes) {
    for (const auto& [command, expected] : kMainWindowQueries) {
        // Cleared before each command so every command starts unmaximized; the three toggle calls
        // for one command would otherwise leave main maximized.
        backend->windows.at("main").flags.erase(WindowFlag::Maximized);
        for (const Json& payload :
             {Json(JsonObject()), Json{{"label", nullptr}}, Json{{"label", "main"}}}) {
            Outcome out = win(command, payload);
            EXPECT_TRUE(out.handled) << command;
            EXPECT_TRUE(out.ok()) << command << ": " << out.value();
            // Compared as serialised text, so the form of the value must match and not only its
            // equality.
            EXPECT_EQ(dump_json(out.value()), dump_json(expected)) << command << " " << payload;
        }
    }
    EXPECT_EQ(win("get_all_windows", JsonObject()).value(), Json({"main", "second"}));
    // A page that sends no payload object at all.
    EXPECT_EQ(win("title", JsonArray()).value(), "Vatuno");
}

TEST_F(WindowServices, LabelNamesAnotherWindowOrNone) {
    EXPECT_EQ(win("title", Json{{"label", "second"}}).value(), "Second");
    EXPECT_EQ(win("theme", Json{{"label", "second"}}).value(), "light");
    EXPECT_EQ(win("scale_factor", Json{{"label", "second"}}).value(), 1.0);
    EXPECT_EQ(win("is_resizable", Json{{"label", "second"}}).value(), false);
    // "second" has no current monitor in the fake, so the answer is null, not an error.
    EXPECT_EQ(win("current_monitor", Json{{"label", "second"}}).value(), nullptr);

    // A label that names no window fails every command that acts through one;
    // an empty label names no window either.
    std::vector<std::string> commands{"monitor_from_point"};
    for (const auto& [command, expected] : kMainWindowQueries) {
        commands.push_back(command);
    }
    for (const std::string& command : commands) {
        // "Main" shows that labels must match exactly in case; "" names no window for these
        // commands.
        for (const char* label : {"nope", "", "Main"}) {
            // x and y are included so monitor_from_point gets past argument parsing and fails on
            // its label.
            Outcome out = win(command, Json{{"label", label}, {"x", 1}, {"y", 1}});
            EXPECT_TRUE(out.handled);
            EXPECT_FALSE(out.ok()) << command;
            EXPECT_EQ(out.value(), "window not found") << command << " " << label;
        }
    }
    // Toggles with unknown labels never reach maximize or unmaximize.
    EXPECT_TRUE(backend->actions.empty());
}

TEST_F(WindowServices, ArgumentErrorsAnswerAtOnceWithTheChannelsTexts) {
    struct Case {
        ipc::Service* service;
        std::string command;
        ipc::Body payload;
        std::string text;
    };
    // Each text names the argument and the command, then the cause; a bytes payload, even an empty
    // one, has no keys, so label cannot be read.
    const std::vector<Case> cases = {
        {&window, "is_visible", Json{{"label", 5}},
         "invalid args `label` for command `is_visible`: invalid type: integer `5`, expected a "
         "string"},
        {&window, "title", ipc::Bytes{1, 2},
         "invalid args `label` for command `title`: command title expected a value for key label "
         "but "
         "the IPC call used a bytes payload"},
        {&window, "internal_toggle_maximize", Json{{"label", JsonArray()}},
         "invalid args `label` for command `internal_toggle_maximize`: invalid type: sequence, "
         "expected a string"},
        {&window, "monitor_from_point", Json{{"x", 1}},
         "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing "
         "required key y"},
        {&window, "monitor_from_point", Json{{"x", "1"}, {"y", 2}},
         "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected "
         "f64"},
        {&window, "monitor_from_point", Json{{"x", 1}, {"y", nullptr}},
         "invalid args `y` for command `monitor_from_point`: invalid type: null, expected f64"},
        {&webview, "webview_size", Json{{"label", true}},
         "invalid args `label` for command `webview_size`: invalid type: boolean `true`, expected "
         "a "
         "string"},
        {&webview, "webview_position", ipc::Bytes{},
         "invalid args `label` for command `webview_position`: command webview_position expected a "
         "value for key label but the IPC call used a bytes payload"},
    };
    for (const Case& c : cases) {
        Outcome out = call(*c.service, c.command, c.payload);
        EXPECT_TRUE(out.handled) << c.command;
        ASSERT_TRUE(out.reply) << c.command;
        EXPECT_FALSE(out.reply->ok);
        EXPECT_EQ(out.value(), Json(c.text));
    }
    // Argument errors are answered before any main-thread work, so the backend saw no call at all.
    EXPECT_EQ(backend->calls, 0);
    EXPECT_TRUE(backend->actions.empty());
}

TEST_F(WindowServices, ToggleMaximizeActsOnResizableWindowsOnly) {
    // main is resizable, so the first toggle maximizes it and the second one restores it.
    EXPECT_EQ(win("internal_toggle_maximize").value(), nullptr);
    EXPECT_EQ(win("is_maximized").value(), true);
    EXPECT_EQ(win("internal_toggle_maximize", Json{{"label", nullptr}}).value(), nullptr);
    EXPECT_EQ(win("is_maximized").value(), false);
    // One action per toggle, in order.
    EXPECT_EQ(backend->actions, (std::vector<std::string>{"maximize main", "unmaximize main"}));

    // "second" is not resizable: left as it is, maximized or not.
    for (bool maximized : {false, true}) {
        if (maximized) {
            backend->windows.at("second").flags.insert(WindowFlag::Maximized);
        }
        Outcome out = win("internal_toggle_maximize", Json{{"label", "second"}});
        EXPECT_TRUE(out.ok());
        EXPECT_EQ(out.value(), nullptr);
        EXPECT_EQ(win("is_maximized", Json{{"label", "second"}}).value(), maximized);
    }
    // Still only the two actions on main.
    EXPECT_EQ(backend->actions.size(), 2u);
}

TEST_F(WindowServices, MonitorFromPointFindsTheMonitorHoldingThePoint) {
    // A monitor covers x from position.x up to, but not including, position.x + width, and the
    // same for y: monitor 0 spans x 0 to below 2560 and y 0 to below 1600, while monitor 1 spans x
    // 2560 to below 4480 and y −200 to below 880.
    const std::vector<std::pair<Json, Json>> cases = {
        {Json{{"x", 0}, {"y", 0}}, kMonitor0},
        {Json{{"x", 2559.5}, {"y", 1599.9}}, kMonitor0},
        {Json{{"x", 2560}, {"y", 0}}, kMonitor1},    // right edge belongs to the neighbour
        {Json{{"x", 3000}, {"y", -200}}, kMonitor1}, // above the first monitor's top
        {Json{{"x", 100}, {"y", 1600}}, nullptr},    // just below the first monitor
        {Json{{"x", -1}, {"y", 10}}, nullptr},
        {Json{{"x", 4480}, {"y", 100}}, nullptr},
    };
    for (const auto& [payload, expected] : cases) {
        Outcome out = win("monitor_from_point", payload);
        EXPECT_TRUE(out.ok()) << payload;
        EXPECT_EQ(out.value(), expected) << payload;
    }
    // With no monitors, each monitor query answers null or an empty list, never an error.
    backend->monitors.clear();
    EXPECT_EQ(win("monitor_from_point", Json{{"x", 0}, {"y", 0}}).value(), nullptr);
    EXPECT_EQ(win("primary_monitor").value(), nullptr);
    EXPECT_EQ(win("available_monitors").value(), JsonArray());
}

TEST_F(WindowServices, WebviewQueries) {
    EXPECT_EQ(view("get_all_webviews").value(),
              parse_json(R"([{"windowLabel":"main","label":"main"},
                              {"windowLabel":"second","label":"second"}])")
                  .value());
    const Json main_size = {{"width", 2560}, {"height", 1600}};
    // Absent, null and empty all name the calling web view.
    for (const Json& payload :
         {Json(JsonObject()), Json{{"label", nullptr}}, Json{{"label", ""}}}) {
        EXPECT_EQ(view("webview_size", payload).value(), main_size) << payload;
        EXPECT_EQ(view("webview_position", payload).value(), Json({{"x", 0}, {"y", 0}})) << payload;
    }
    EXPECT_EQ(view("webview_size", Json{{"label", "second"}}).value(),
              Json({{"width", 800}, {"height", 570}}));
    EXPECT_EQ(view("webview_position", Json{{"label", "second"}}).value(),
              Json({{"x", 0}, {"y", 30}}));
    for (const char* command : {"webview_size", "webview_position"}) {
        Outcome out = view(command, Json{{"label", "nope"}});
        EXPECT_TRUE(out.handled);
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.value(), "webview not found");
    }
}

TEST_F(WindowServices, CommandsPagesMayNotCallAreNotServed) {
    // Commands outside the window service's set are declined: handle returns false and nothing
    // answers; "monitor-from-point" shows that names must match exactly.
    for (const char* command :
         {"toggle_maximize", "maximize", "unmaximize", "set_title", "close", "start_dragging",
          "create", "set_focus", "monitor-from-point", ""}) {
        Outcome out = win(command, Json{{"label", "main"}, {"value", "x"}});
        EXPECT_FALSE(out.handled) << command;
        EXPECT_FALSE(out.reply) << command;
    }
    for (const char* command : {"internal_toggle_devtools", "webview_close", "create_webview",
                                "set_webview_size", "print", "get_all_windows"}) {
        Outcome out = view(command);
        EXPECT_FALSE(out.handled) << command;
        EXPECT_FALSE(out.reply) << command;
    }
    // Declined commands queue no main-thread work.
    EXPECT_TRUE(host.queue.empty());
    EXPECT_TRUE(backend->actions.empty());
}

// A service that was never initialised still claims the command, but answers with a failure at
// once instead of queueing work for the backend.
TEST(WindowServiceSetup, AnUninitialisedServiceAnswersWithAnError) {
    auto backend = std::make_shared<FakeBackend>();
    WindowService service(backend);
    auto reply = std::make_shared<std::optional<ipc::Reply>>();
    ipc::Invocation call{.command = "title",
                         .payload = JsonObject(),
                         .headers = {},
                         .caller = {},
                         .responder =
                             ipc::Responder([reply](ipc::Reply r) { *reply = std::move(r); })};
    EXPECT_TRUE(service.handle(call));
    ASSERT_TRUE(reply->has_value());
    EXPECT_FALSE((*reply)->ok);
    EXPECT_EQ(backend->calls, 0);
}

// The road a page's call takes: the invoke key, the real grant table, then
// these services (the tray is not registered).
class WindowChannel : public WindowServices {
protected:
    // The authority comes from the real grant table; the check maps the caller to a local-page
    // origin or to its remote origin string, and turns a refusal into a failed Result whose
    // message the router sends back.
    WindowChannel() : authority(acl::build_permission_authority()) {
        router.register_service(std::make_shared<WindowService>(backend));
        router.register_service(std::make_shared<WebviewService>(backend));
        // Every registered service is initialised against the fake host, so main-thread work waits
        // for drain.
        for (const auto& service : router.services()) {
            EXPECT_TRUE(service->initialize(host, nullptr));
        }
        router.set_grant_check(
            [this](std::string_view command, const ipc::Caller& caller) -> Result<void> {
                auto origin = caller.local ? acl::CallOrigin::local_page()
                                           : acl::CallOrigin::remote(caller.origin);
                auto admitted =
                    authority->check(command, caller.window_label, caller.webview_label, origin);
                if (!admitted) {
                    return fail(admitted.error());
                }
                return {};
            });
    }

    // Builds a raw page call with fixed callback ids 1 and 2 and the router's invoke key, routes
    // it, then drains queued work so the reply is complete.
    Outcome page_call(const std::string& command, Json payload = JsonObject(),
                      const std::string& origin = "shell://localhost",
                      const std::string& window = "main") {
        auto reply = std::make_shared<std::optional<ipc::Reply>>();
        ipc::Call c{.command = command,
                    .callback = 1,
                    .error = 2,
                    .origin = origin,
                    .payload = std::move(payload),
                    .headers = {},
                    .invoke_key = kKey};
        Outcome out;
        ipc::Caller caller;
        caller.page_id = 1;
        // The web-view label is set equal to the window label, as each window here holds one web
        // view of the same name.
        caller.window_label = caller.webview_label = window;
        out.handled =
            router.route(std::move(c), std::move(caller),
                         ipc::Responder([reply](ipc::Reply r) { *reply = std::move(r); }));
        host.drain();
        out.reply = *reply;
        return out;
    }

    // The same key is given to the router, so every page_call passes the key check and reaches the
    // grant check.
    static constexpr const char* kKey = "0123456789abcdefghij";
    Result<acl::PermissionAuthority> authority;
    ipc::Router router{kKey, {"shell://localhost", "shell://localhost/index.html", {"shell"}}};
};

TEST_F(WindowChannel, EveryGrantedCommandIsServedButTheDevtoolsToggle) {
    ASSERT_TRUE(authority) << authority.error();
    int window_keys = 0, webview_keys = 0;
    // Walks every granted key and keeps only those of the window and webview plugins.
    for (const auto& [key, grants] : authority->allowed()) {
        const bool is_window = key.starts_with("plugin:window|");
        if (!is_window && !key.starts_with("plugin:webview|")) {
            continue;
        }
        (is_window ? window_keys : webview_keys)++;
        // x and y are supplied so that monitor_from_point succeeds; the other commands ignore
        // them.
        Outcome out = page_call(key, Json{{"x", 1}, {"y", 1}});
        ASSERT_TRUE(out.reply) << key;
        // Granted by the table but served by neither service, so the router answers that the
        // command is not found.
        if (key == "plugin:webview|internal_toggle_devtools") {
            EXPECT_EQ(out.value(), "Command internal_toggle_devtools not found");
        } else {
            EXPECT_TRUE(out.ok()) << key << ": " << out.value();
        }
    }
    // The table must grant exactly 26 window keys and 4 webview keys; changing the grants changes
    // these counts.
    EXPECT_EQ(window_keys, 26);
    EXPECT_EQ(webview_keys, 4);
}

TEST_F(WindowChannel, WhatPagesMeet) {
    ASSERT_TRUE(authority) << authority.error();
    const std::string school = "https://green-hill.vatuno.kelbrimar.com/classes?term=2";
    struct Case {
        std::string command;
        std::string origin;
        std::string window;
        std::optional<Json> result; // else the error text below
        std::string error;
    };
    // Local pages and the granted https origins pass; a plain http origin, the window "second" and
    // ungranted commands are refused by the ACL; tray commands fail because no tray plugin is
    // registered.
    const std::vector<Case> cases = {
        {"plugin:window|is_focused", "shell://localhost", "main", true, ""},
        {"plugin:window|title", school, "main", "Vatuno", ""},
        {"plugin:window|title", "https://vatuno.kelbrimar.com/", "main", "Vatuno", ""},
        {"plugin:webview|webview_size", school, "main", Json{{"width", 2560}, {"height", 1600}},
         ""},
        {"plugin:window|title", "http://vatuno.kelbrimar.com/", "main", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "shell://localhost", "second", std::nullopt,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|set_title", "shell://localhost", "main", std::nullopt,
         "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:window|toggle_maximize", school, "main", std::nullopt,
         "Command plugin:window|toggle_maximize not allowed by ACL"},
        {"plugin:window|start_dragging", "shell://localhost", "main", std::nullopt,
         "Command plugin:window|start_dragging not allowed by ACL"},
        {"plugin:webview|webview_close", "shell://localhost", "main", std::nullopt,
         "Command plugin:webview|webview_close not allowed by ACL"},
        {"plugin:webview|internal_toggle_devtools", school, "main", std::nullopt,
         "Command internal_toggle_devtools not found"},
        {"plugin:tray|new", "shell://localhost", "main", std::nullopt, "plugin tray not found"},
        {"plugin:tray|set_title", school, "main", std::nullopt, "plugin tray not found"},
    };
    for (const Case& c : cases) {
        Outcome out = page_call(c.command, JsonObject(), c.origin, c.window);
        ASSERT_TRUE(out.reply) << c.command;
        // ok must agree with whether the case expects a result.
        EXPECT_EQ(out.reply->ok, c.result.has_value()) << c.command << " from " << c.origin;
        EXPECT_EQ(out.value(), c.result ? *c.result : Json(c.error))
            << c.command << " from " << c.origin;
    }
    // A double press on a drag region: no arguments, the calling window.
    EXPECT_EQ(page_call("plugin:window|internal_toggle_maximize", JsonObject(), school).value(),
              nullptr);
    // Exactly one maximize on main shows that the earlier refused calls changed nothing.
    EXPECT_EQ(backend->actions, std::vector<std::string>{"maximize main"});
}

} // namespace

} // namespace vatuno::test
