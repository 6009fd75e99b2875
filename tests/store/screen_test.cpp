// The connection screen's script against the real settings store, in a bare
// JavaScriptCore context with a small stand-in page (no display needed). The
// same roads in the real window are the end-to-end tests' business.
#include <fstream>
#include <jsc/jsc.h>
#include <sstream>

#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "services/store/store_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::store;

using ipc::Json;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host is read from config/app.json on first use and kept for the rest of the process, so
// every later call returns the same string.
const std::string& platform_host() {
    static const std::string host =
        json_string(parse_json(read_text(fs::path(VATUNO_SOURCE_DIR) / "config" / "app.json"))
                        .value()
                        .at("platformHost"));
    return host;
}

// The script as the build embeds it: the platform host filled in.
std::string screen_script() {
    std::string text =
        read_text(fs::path(VATUNO_SOURCE_DIR) / "frontend" / "assets" / "main-CKXPOlmY.js");
    const std::string token = "%PLATFORM_HOST%";
    // Every occurrence of the token is filled in, so a script that names it twice gets the host in
    // both places.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), platform_host());
    }
    return text;
}

// One start of the screen: a fresh page running the script.
class Screen {
public:
    Screen(StoreService& store, bool online = true, std::string refuse = {})
        : store_(store), refuse_(std::move(refuse)), context_(jsc_context_new()) {
        // The callback takes two strings and returns one; passing this as user data lets the
        // static invoke reach its Screen, which JavaScriptCore passes after the two strings.
        JSCValue* fn =
            jsc_value_new_function(context_, "nativeInvoke", G_CALLBACK(&Screen::invoke), this,
                                   nullptr, G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING);
        jsc_context_set_value(context_, "nativeInvoke", fn);
        g_object_unref(fn);
        run(read_text(fs::path(VATUNO_SOURCE_DIR) / "tests" / "store" / "screen_dom.js") +
            "\n;undefined");
        run(std::string("world.online = ") + (online ? "true" : "false"));
        run(screen_script() + "\n;undefined");
    }
    ~Screen() { g_object_unref(context_); }

    // A JavaScript exception becomes a test failure and is cleared, so later calls still run. The
    // result reaches C++ as JSON text; undefined and functions give null.
    Json run(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
        if (JSCException* e = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_get_message(e);
            jsc_context_clear_exception(context_);
        }
        Json out = nullptr;
        if (!jsc_value_is_undefined(value) && !jsc_value_is_function(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
                out = parse_json(text).value();
            }
            g_free(text);
        }
        g_object_unref(value);
        return out;
    }
    Json state() { return run("state()"); }
    // void discards what dispatch returns, so run has nothing to convert and returns null.
    void click(const std::string& id) { run("void page['" + id + "'].dispatch('click')"); }
    std::vector<std::string> commands() const { return commands_; }

private:
    // Every command is recorded before it is answered, refused ones too. Only names with the store
    // prefix reach the store, with the prefix cut off: "plugin:store|get" becomes "get". The page
    // receives {ok, value} as JSON text.
    static char* invoke(const char* cmd, const char* args, Screen* self) {
        std::string command = cmd;
        self->commands_.push_back(command);
        const std::string prefix = "plugin:store|";
        Json answer;
        // With no refusal set, a command outside the store prefix gets the value "unknown".
        if (!self->refuse_.empty() || !command.starts_with(prefix)) {
            answer = {{"ok", false}, {"value", self->refuse_.empty() ? "unknown" : self->refuse_}};
        } else {
            auto reply =
                test::call(self->store_, command.substr(prefix.size()), parse_json(args).value());
            answer = {{"ok", reply.ok}, {"value", std::get<Json>(reply.value)}};
        }
        return g_strdup(dump_json(answer).c_str());
    }

    // The store must outlive the Screen. restart() replaces it, so each test closes a Screen's
    // block before restarting.
    StoreService& store_;
    std::string refuse_;
    std::vector<std::string> commands_;
    JSCContext* context_;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store->initialize(host, nullptr)); }
    // Each start is a new process: a fresh store service over the same files.
    void restart() {
        store->on_exit();
        store = std::make_unique<StoreService>();
        ASSERT_TRUE(store->initialize(host, nullptr));
    }
    std::string file() { return read_text(home.app_folder() / "settings.json"); }
    // The key is written with two-space indentation, the same form the store itself saves, so
    // file() comparisons match either way.
    void store_key(const std::string& key) {
        fs::create_directories(home.app_folder());
        std::ofstream(home.app_folder() / "settings.json")
            << dump_json(Json{{"school_key", key}}, 2);
    }
    std::string school(const std::string& key) { return "https://" + key + "." + platform_host(); }

    // Members are destroyed in reverse order: host first, then store, and the temporary home last,
    // so its folder stays until both are gone.
    test::TempHome home;
    std::unique_ptr<StoreService> store = std::make_unique<StoreService>();
    test::FakeHost host;
};

TEST_F(ScreenTest, FirstStartStoresTheTypedSchoolAndOpensIt) {
    Screen screen(*store);
    auto s = screen.state();
    EXPECT_FALSE(s.at("loader").as_bool());
    EXPECT_TRUE(s.at("setup").as_bool());
    // A first start makes exactly two native calls, load and then get; nothing is written until
    // the user connects.
    EXPECT_EQ(screen.commands(),
              (std::vector<std::string>{"plugin:store|load", "plugin:store|get"}));

    // Blank input does nothing.
    screen.run("page['school-key-input'].value = '   '");
    screen.click("connect-btn");
    EXPECT_TRUE(screen.state().at("setup").as_bool());
    EXPECT_FALSE(fs::exists(home.app_folder() / "settings.json"));

    // In C++ "\\t" reaches the page as a tab. The input is trimmed and lowercased, so "
    // Green-Field <tab>" is stored and opened as green-field.
    screen.run("page['school-key-input'].value = '  Green-Field \\t'");
    screen.click("connect-btn");
    s = screen.state();
    EXPECT_EQ(file(), "{\n  \"school_key\": \"green-field\"\n}");
    EXPECT_EQ(s.at("navigations"), JsonArray({school("green-field")}));
    EXPECT_EQ(s.at("status"), "Connecting to green-field...");
    EXPECT_TRUE(s.at("loader").as_bool());
    EXPECT_FALSE(s.at("setup").as_bool());
    EXPECT_FALSE(s.at("fallback").as_bool());
    // One 2000 ms timer is pending; runTimers fires it, and only then does the fallback show.
    EXPECT_EQ(s.at("timers"), JsonArray({2000}));
    screen.run("runTimers()");
    EXPECT_TRUE(screen.state().at("fallback").as_bool());
}

TEST_F(ScreenTest, InvalidSchoolKeysAreRefusedAndNothingIsStored) {
    Screen screen(*store);
    // Each typed name breaks the rule in the message: a space, an underscore, a slash, a hash, an
    // empty part between dots, a leading dot, a non-ASCII letter or angle brackets. The message
    // stays and no navigation happens.
    for (const char* typed :
         {"my school", "a_b", "x/y", "evil.com#", "a..b", ".lead", "ü-schule", "<b>x</b>"}) {
        SCOPED_TRACE(typed);
        screen.run("page['school-key-input'].value = " + dump_json(Json(typed)));
        screen.click("connect-btn");
        auto s = screen.state();
        EXPECT_EQ(s.at("setupError"),
                  "Please enter a valid school name: letters, digits, hyphens and dots.");
        EXPECT_TRUE(s.at("setup").as_bool());
        EXPECT_EQ(s.at("navigations"), JsonArray());
    }
    EXPECT_FALSE(fs::exists(home.app_folder() / "settings.json"));
    // A valid key afterwards clears the message.
    screen.run("page['school-key-input'].value = 'north.campus'");
    screen.click("connect-btn");
    EXPECT_EQ(screen.state().at("setupError"), nullptr);
    EXPECT_EQ(screen.state().at("navigations"), JsonArray({school("north.campus")}));
}

TEST_F(ScreenTest, PlatformButtonAndPortalKeys) {
    {
        Screen screen(*store);
        // The platform button stores "platform" and opens the bare platform host, with no school
        // label in front.
        screen.click("platform-btn");
        EXPECT_EQ(file(), "{\n  \"school_key\": \"platform\"\n}");
        EXPECT_EQ(screen.state().at("status"), "Connecting to Platform...");
        EXPECT_EQ(screen.state().at("navigations"), JsonArray({"https://" + platform_host()}));
    }
    restart();
    {
        Screen screen(*store);
        // After a restart the stored "platform" key opens at once, with the lower-case name in the
        // status.
        EXPECT_EQ(screen.state().at("status"), "Preparing to connect to platform...");
        EXPECT_EQ(screen.state().at("navigations"), JsonArray({"https://" + platform_host()}));
    }
    restart();
    // A stored "meta" key also leads to the bare platform host.
    store_key("meta");
    Screen screen(*store);
    EXPECT_EQ(screen.state().at("navigations"), JsonArray({"https://" + platform_host()}));
}

TEST_F(ScreenTest, LaterStartNavigatesAtOnce) {
    store_key("oak");
    Screen screen(*store);
    auto s = screen.state();
    EXPECT_EQ(s.at("navigations"), JsonArray({school("oak")}));
    EXPECT_EQ(s.at("status"), "Preparing to connect to oak...");
    EXPECT_FALSE(s.at("setup").as_bool());
    EXPECT_FALSE(s.at("fallback").as_bool());
    // Before the timer the status says the screen is preparing; the timer turns it into connecting
    // and shows the fallback.
    screen.run("runTimers()");
    s = screen.state();
    EXPECT_EQ(s.at("status"), "Connecting to oak...");
    EXPECT_TRUE(s.at("fallback").as_bool());
    // "Connect Now" goes again, without asking for the network.
    screen.run("world.online = false");
    // The page is marked offline first, so a second navigation shows that "Connect Now" does not
    // check the network.
    screen.click("manual-redirect-btn");
    EXPECT_EQ(json_size(screen.state().at("navigations")), 2u);
}

TEST_F(ScreenTest, OfflineStartWaitsForTheNetwork) {
    store_key("oak");
    Screen screen(*store, false);
    auto s = screen.state();
    EXPECT_EQ(s.at("status"), "You are offline. oak will open when the network is back.");
    EXPECT_TRUE(s.at("fallback").as_bool());
    EXPECT_EQ(s.at("navigations"), JsonArray());
    // Running the page's online listeners after setting the flag acts out the network coming back.
    screen.run("world.online = true; window.listeners.online.forEach((f) => f())");
    s = screen.state();
    EXPECT_EQ(s.at("status"), "Network restored. Opening Vatuno...");
    EXPECT_EQ(s.at("navigations"), JsonArray({school("oak")}));
}

TEST_F(ScreenTest, FirstStartOfflineKeepsTheKey) {
    Screen screen(*store, false);
    screen.run("page['school-key-input'].value = 'Oak'");
    screen.click("connect-btn");
    // The key is stored even though the screen cannot navigate while offline.
    EXPECT_EQ(file(), "{\n  \"school_key\": \"oak\"\n}");
    auto s = screen.state();
    EXPECT_EQ(s.at("status"), "You are offline. oak will open when the network is back.");
    EXPECT_TRUE(s.at("fallback").as_bool());
    EXPECT_EQ(s.at("navigations"), JsonArray());
}

TEST_F(ScreenTest, ChangeSchoolRemovesTheKeyAndReloads) {
    store_key("oak");
    {
        Screen screen(*store, false);
        // dispatch's promise gives back the event, so the test can check that the link's default
        // action was prevented.
        screen.run("var clickEvent; page['reset-school-link'].dispatch('click').then((e) => "
                   "clickEvent = e)");
        EXPECT_EQ(screen.run("clickEvent.defaultPrevented"), true);
        EXPECT_EQ(screen.state().at("reloads"), 1);
        // The key is removed from the file and the page is reloaded once; an offline screen makes
        // no navigation here.
        EXPECT_EQ(file(), "{}");
    }
    restart();
    Screen screen(*store);
    EXPECT_TRUE(screen.state().at("setup").as_bool());
    // No target yet: "Connect Now" does nothing.
    screen.click("manual-redirect-btn");
    // Neither "Connect Now" nor a network return navigates while no school is known.
    screen.run("window.listeners.online.forEach((f) => f())");
    EXPECT_EQ(screen.state().at("navigations"), JsonArray());
}

TEST_F(ScreenTest, ErrorsAreShownAsTextWithTheWayBack) {
    {
        // The refusal text holds markup. The status must show it verbatim, in the error colour,
        // with the fallback and loader both visible.
        Screen screen(*store, true, "Command plugin:store|load not allowed by <b>ACL</b>");
        auto s = screen.state();
        EXPECT_EQ(s.at("status"), "Initialization Error: Command plugin:store|load not allowed by "
                                  "<b>ACL</b>");
        EXPECT_EQ(s.at("statusColour"), "#ef4444");
        EXPECT_TRUE(s.at("fallback").as_bool());
        EXPECT_TRUE(s.at("loader").as_bool());
    }
    // A stored key that makes no valid address counts as none.
    store_key("bad key");
    {
        Screen screen(*store);
        auto s = screen.state();
        EXPECT_EQ(s.at("status"), "Connecting to Cloud...");
        EXPECT_TRUE(s.at("setup").as_bool());
        EXPECT_EQ(s.at("navigations"), JsonArray());
    }
    Screen screen(*store);
    // The handler returns false. The status shows the message unchanged, with the line and column
    // after it, and the page's last console entry carries the "Global Error:" label.
    EXPECT_EQ(screen.run("window.onerror('<img src=x onerror=alert(1)>', 'main.js', 3, 7, null)"),
              false);
    EXPECT_EQ(screen.state().at("status"), "Error: <img src=x onerror=alert(1)>\nat 3:7");
    EXPECT_EQ(screen.run("world.console.at(-1)[1]"), "Global Error:");
}

} // namespace
} // namespace vatuno::test
