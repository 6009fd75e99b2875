// The connection screen in the real application window, end to end: each test
// starts the application (screen_harness) in a child process with its own
// temporary HOME and XDG folders, plays a plan against the main window and
// checks the page's states, the navigations it asked for and the settings file.
// Screenshots go to <build>/test-artifacts/.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "util/json.hpp"
#include <glib.h>
#include <gtest/gtest.h>

#include "../support/child.hpp"
#include "../support/session_bus.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const json& app_config() {
    static const json config =
        parse_json(read_text(fs::path(VATUNO_SOURCE_DIR) / "config" / "app.json")).value();
    return config;
}
std::string host() {
    return json_string(app_config().at("platformHost"));
}
// WebKit hands navigation requests over with the URL serialised: an empty
// path becomes "/".
std::string school_address(const std::string& key) {
    return "https://" + key + "." + host() + "/";
}
std::string portal_address() {
    return "https://" + host() + "/";
}

// The exact file form for one stored key.
std::string file_with(const std::string& key) {
    return "{\n  \"school_key\": " + dump_json(json(key)) + "\n}";
}

fs::path artifacts() {
    fs::path dir = fs::path(VATUNO_BINARY_DIR) / "test-artifacts";
    fs::create_directories(dir);
    return dir;
}

// Page expressions and bodies used by the plans.
std::string shown(const std::string& id) {
    return "getComputedStyle(document.getElementById('" + id + "')).display !== 'none'";
}
// Every finite animation (fade-ins, the card's slide) has run to its end. Under
// software rendering the card's backdrop blur makes its first frames slow, so
// snapshots wait for this rather than for a fixed time.
const std::string kAnimationsDone =
    "document.getAnimations().every((a) => a.effect.getComputedTiming().iterations === Infinity)";
const std::string kCardShown = shown("setup-screen") + " && !(" + shown("loader-screen") + ")";
const std::string kState = R"JS(
const el = (id) => document.getElementById(id);
const shown = (id) => getComputedStyle(el(id)).display !== "none";
const error = el("setup-error");
return {
  status: el("status-message").textContent,
  loader: shown("loader-screen"),
  setup: shown("setup-screen"),
  fallback: shown("redirect-fallback"),
  suffix: document.querySelector(".domain-suffix").textContent,
  setupError: error ? { text: error.textContent, colour: getComputedStyle(error).color,
                        shown: error.offsetParent !== null } : null,
  history: window.__harness ? window.__harness.history : null,
  location: location.href,
};)JS";

std::string click(const std::string& id) {
    return "document.getElementById('" + id + "').click(); return true;";
}
std::string type_and_connect(const std::string& text) {
    return "const input = document.getElementById('school-key-input');\n"
           "input.value = " +
           dump_json(json(text)) +
           ";\n"
           "input.dispatchEvent(new Event('input'));\n"
           "document.getElementById('connect-btn').click();\n"
           "const error = document.getElementById('setup-error');\n"
           "return error ? error.textContent : null;";
}

// The ceiling is generous: sanitizer builds on a busy machine start slowly.
json wait(const std::string& until) {
    return {{"op", "wait"}, {"until", until}, {"ms", 60000}};
}
json call(const std::string& body, const std::string& as) {
    return {{"op", "call"}, {"body", body}, {"as", as}};
}
json sleep_ms(int ms) {
    return {{"op", "sleep"}, {"ms", ms}};
}
json navigations(int count) {
    return {{"op", "navigations"}, {"count", count}, {"ms", 60000}};
}
json so_far(const std::string& as) {
    return {{"op", "navigations_so_far"}, {"as", as}};
}

bool succeeded(const json& report) {
    const json& ok = vatuno::json_at(report, "ok");
    return ok.is_bool() && ok.get_bool();
}

// One start of the application in a fresh home.
class AppStart {
public:
    fs::path settings_file() const {
        return home_.root() / "config" / json_string(app_config().at("identifier")) /
               "settings.json";
    }
    void store(const std::string& key) { write(file_with(key)); }
    void write(const std::string& text) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
    std::optional<std::string> file() const {
        if (!fs::exists(settings_file())) {
            return std::nullopt;
        }
        return read_text(settings_file());
    }
    // A plan step that reads the settings file while the application runs.
    json read_step(const std::string& as) const {
        return {{"op", "read"}, {"path", settings_file().string()}, {"as", as}};
    }

    // Runs the application with the plan; the harness's report, with the
    // application's error output under "stderr".
    json run(json plan) {
        // One private session and accessibility bus for every start of this
        // test process.
        static vatuno::test::SessionBus bus;
        const fs::path plan_file = home_.root() / "plan.json";
        std::ofstream(plan_file) << dump_json(plan);
        gchar** env = g_get_environ();
        const std::string home = home_.root().string();
        env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
        env = g_environ_setenv(env, "MESA_SHADER_CACHE_DIR", (home + "/mesa").c_str(), TRUE);
        std::string harness = SCREEN_HARNESS;
        std::string plan_arg = plan_file.string();
        char* argv[] = {harness.data(), plan_arg.data(), nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool spawned = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                          &out, &err, &status, &error);
        g_strfreev(env);
        json report;
        if (!spawned) {
            report = {{"ok", false}, {"error", error->message}};
            g_error_free(error);
        } else {
            std::istringstream lines(out ? out : "");
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("HARNESS-RESULT ")) {
                    report = parse_json(line.substr(15)).value();
                }
            }
            if (report.is_null()) {
                report = {{"ok", false},
                          {"error", "no report; exit status " + std::to_string(status)}};
            }
            report.as_object()["stderr"] = err ? err : "";
            if (!succeeded(report) || !g_spawn_check_wait_status(status, nullptr)) {
                ADD_FAILURE() << "application stderr:\n" << (err ? err : "");
            }
        }
        g_free(out);
        g_free(err);
        if (!succeeded(report)) {
            ADD_FAILURE() << "the plan failed: " << json_string(vatuno::json_at(report, "error"));
        }
        return report;
    }

private:
    PrivateHome home_;
};

TEST(ConnectionScreen, FirstStartShowsTheCardAndConnectsWithTheTrimmedLowerCasedKey) {
    AppStart app;
    json report =
        app.run({{"steps",
                  {wait(kCardShown),
                   call(kState, "card"),
                   wait(kAnimationsDone),
                   {{"op", "snapshot"},
                    {"path", (artifacts() / "connection-card.png").string()},
                    {"as", "card_shot"},
                    {"probe", "document.querySelector('.setup-card').getBoundingClientRect()"}},
                   app.read_step("file_before"),
                   call(type_and_connect("  Riverside-HIGH  "), "refusal"),
                   navigations(1),
                   app.read_step("file_after"),
                   wait(shown("redirect-fallback")),
                   call(kState, "connecting")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");

    EXPECT_EQ(r.at("card").at("setup"), true);
    EXPECT_EQ(r.at("card").at("loader"), false);
    EXPECT_EQ(r.at("card").at("status"), "Connecting to Cloud...");
    EXPECT_EQ(r.at("card").at("suffix"), json("." + host()));
    EXPECT_TRUE(r.at("file_before").is_null()) << "a first start writes nothing before connecting";

    EXPECT_TRUE(r.at("refusal").is_null());
    EXPECT_EQ(r.at("file_after"), json(file_with("riverside-high")));
    EXPECT_EQ(report.at("navigations"), JsonArray({school_address("riverside-high")}));

    const json& c = r.at("connecting");
    EXPECT_EQ(c.at("status"), "Connecting to riverside-high...");
    EXPECT_EQ(c.at("loader"), true);
    EXPECT_EQ(c.at("setup"), false);
    EXPECT_EQ(c.at("fallback"), true);

    // The card is drawn in the middle of the window.
    const json& shot = r.at("card_shot");
    ASSERT_TRUE(vatuno::json_find(shot, "probe") != nullptr);
    const int ink_centre = (static_cast<int>(json_int(shot.at("probe").at("x0"))) +
                            static_cast<int>(json_int(shot.at("probe").at("x1")))) /
                           2;
    EXPECT_NEAR(ink_centre, static_cast<int>(json_int(shot.at("width"))) / 2, 6);
    EXPECT_EQ(app.file(), file_with("riverside-high"));
}

TEST(ConnectionScreen, LogInToPlatformStoresPlatformAndOpensThePortal) {
    AppStart app;
    json report = app.run({{"steps",
                            {wait(kCardShown), call(click("platform-btn"), "clicked"),
                             navigations(1), app.read_step("file"), call(kState, "state")}}});
    ASSERT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("results").at("file"), json(file_with("platform")));
    EXPECT_EQ(report.at("navigations"), JsonArray({portal_address()}));
    EXPECT_EQ(report.at("results").at("state").at("status"), "Connecting to Platform...");
}

// A later start: the stored key is read and the window is sent on at once; the
// fallback block follows while the page is still shown.
TEST(ConnectionScreen, LaterStartNavigatesAtOnce) {
    const struct {
        std::string key;
        std::string address;
    } cases[] = {
        {"riverside-high", school_address("riverside-high")},
        {"platform", portal_address()},
        {"meta", portal_address()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        AppStart app;
        app.store(c.key);
        json report = app.run(
            {{"steps", {navigations(1), wait(shown("redirect-fallback")), call(kState, "state")}}});
        ASSERT_EQ(report.at("ok"), true);
        EXPECT_EQ(report.at("navigations"), JsonArray({c.address}));
        const json& s = report.at("results").at("state");
        EXPECT_EQ(s.at("history"),
                  JsonArray({"Connecting to Cloud...", "Preparing to connect to " + c.key + "...",
                             "Connecting to " + c.key + "..."}));
        EXPECT_EQ(s.at("setup"), false);
        EXPECT_EQ(app.file(), file_with(c.key));
    }
}

TEST(ConnectionScreen, OfflineStartWaitsAndOpensTheSchoolWhenTheNetworkReturns) {
    AppStart app;
    app.store("riverside-high");
    const std::string offline_text =
        "You are offline. riverside-high will open when the network is back.";
    json report = app.run({{"offline", true},
                           {"steps",
                            {wait("document.getElementById('status-message').textContent === " +
                                  dump_json(json(offline_text))),
                             sleep_ms(500),
                             call(kState, "offline"),
                             so_far("while_offline"),
                             wait(kAnimationsDone),
                             {{"op", "snapshot"},
                              {"path", (artifacts() / "connection-offline.png").string()},
                              {"as", "offline_shot"}},
                             call("window.__harness.setOnline(true); return true;", "online_event"),
                             navigations(1),
                             call(kState, "online")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    EXPECT_EQ(r.at("offline").at("status"), json(offline_text));
    EXPECT_EQ(r.at("offline").at("loader"), true);
    EXPECT_EQ(r.at("offline").at("fallback"), true);
    EXPECT_EQ(r.at("offline").at("setup"), false);
    EXPECT_EQ(r.at("while_offline"), JsonArray());
    EXPECT_EQ(r.at("online").at("status"), "Network restored. Opening Vatuno...");
    EXPECT_EQ(report.at("navigations"), JsonArray({school_address("riverside-high")}));
}

// A first start while offline keeps the key, and "Change School" still works.
TEST(ConnectionScreen, OfflineFirstStartStoresTheKeyAndChangeSchoolStillWorks) {
    AppStart app;
    json report =
        app.run({{"offline", true},
                 {"steps",
                  {wait(kCardShown),
                   call(type_and_connect("Hillcrest"), "refusal"),
                   wait("document.getElementById('status-message').textContent.startsWith('You are "
                        "offline.')"),
                   app.read_step("stored"),
                   call(kState, "offline"),
                   call(click("reset-school-link"), "reset"),
                   {{"op", "loads"}, {"count", 2}},
                   wait(kCardShown),
                   app.read_step("removed"),
                   sleep_ms(300),
                   call(kState, "card")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    EXPECT_EQ(r.at("stored"), json(file_with("hillcrest")));
    EXPECT_EQ(r.at("offline").at("status"),
              "You are offline. hillcrest will open when the network is back.");
    EXPECT_EQ(r.at("offline").at("fallback"), true);
    EXPECT_EQ(r.at("removed"), "{}");
    EXPECT_EQ(r.at("card").at("setup"), true);
    EXPECT_EQ(report.at("navigations"), JsonArray());
}

TEST(ConnectionScreen, ChangeSchoolRemovesTheKeyAndShowsTheCard) {
    AppStart app;
    app.store("riverside-high");
    json report = app.run({{"steps",
                            {navigations(1),
                             wait(shown("redirect-fallback")),
                             call(click("reset-school-link"), "reset"),
                             {{"op", "loads"}, {"count", 2}},
                             wait(kCardShown),
                             app.read_step("removed"),
                             call(kState, "card")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    EXPECT_EQ(r.at("removed"), "{}");
    EXPECT_EQ(r.at("card").at("status"), "Connecting to Cloud...");
    // The link's own "#" navigation is prevented; the page reloads itself.
    EXPECT_FALSE(json_string(r.at("card").at("location")).ends_with("#"));
    EXPECT_EQ(report.at("navigations"), JsonArray({school_address("riverside-high")}));
    EXPECT_EQ(app.file(), "{}");
}

// The stored key passes the typed key's rule before it is used: any page may
// write the store. A key that breaks it counts as none: the card shows, nothing
// navigates, and the file stays as it was. One start for each stored value.
class StoredKeyThatBreaksTheRule : public ::testing::TestWithParam<std::string> {};

TEST_P(StoredKeyThatBreaksTheRule, CountsAsNoKey) {
    const json stored = parse_json(GetParam()).value();
    AppStart app;
    // The file exactly as the store writes it.
    const std::string file = dump_json(json{{"school_key", stored}}, 2);
    app.write(file);
    json report =
        app.run({{"steps", {wait(kCardShown), so_far("navigations"), call(kState, "state")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& s = report.at("results").at("state");
    EXPECT_EQ(report.at("results").at("navigations"), JsonArray());
    EXPECT_EQ(report.at("navigations"), JsonArray());
    EXPECT_EQ(s.at("setup"), true);
    EXPECT_EQ(s.at("loader"), false);
    EXPECT_EQ(s.at("history"), JsonArray({"Connecting to Cloud..."}));
    EXPECT_EQ(app.file(), file);
}

// As JSON: a path, a blank, capitals (every version stored keys in lower case),
// empty text, and values that are not text.
INSTANTIATE_TEST_SUITE_P(ConnectionScreen, StoredKeyThatBreaksTheRule,
                         ::testing::Values(R"("evil.example/x?")", R"("my school")",
                                           R"("Riverside")", R"("")", "42", "true",
                                           R"({"school": "riverside-high"})"));

// A stored key that breaks the rule is replaced once the user connects.
TEST(ConnectionScreen, ConnectingReplacesAStoredKeyThatBreaksTheRule) {
    AppStart app;
    app.store("my school");
    json report = app.run({{"steps",
                            {wait(kCardShown), call(type_and_connect("Hillcrest"), "refusal"),
                             navigations(1), app.read_step("file")}}});
    ASSERT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("results").at("file"), json(file_with("hillcrest")));
    EXPECT_EQ(report.at("navigations"), JsonArray({school_address("hillcrest")}));
}

// A settings file nested far past the JSON limit is unreadable: the screen
// starts as on a first start, and the exit save replaces the file.
TEST(ConnectionScreen, ASettingsFileNestedTooDeepCountsAsUnreadable) {
    AppStart app;
    app.write("{\"school_key\": \"riverside-high\", \"deep\": " + std::string(200'000, '[') +
              std::string(200'000, ']') + "}");
    json report = app.run({{"steps", {wait(kCardShown), call(kState, "state")}}});
    ASSERT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("results").at("state").at("history"),
              JsonArray({"Connecting to Cloud..."}));
    EXPECT_EQ(report.at("navigations"), JsonArray());
    EXPECT_EQ(app.file(), "{}");
}

// Values nested past the JSON limit, sent by a page through the real channel,
// are refused with the reader's text on the page's console (a message that
// cannot be read has no callback to answer); the shell goes on, keeps what it
// had, and ends normally.
TEST(ConnectionScreen, DeeplyNestedValuesAreRefusedAndTheShellGoesOn) {
    const std::string send = R"JS(
const internals = window.__SHELL_INTERNALS__;
window.__refusals = [];
const consoleError = console.error;
console.error = (...args) => { window.__refusals.push(String(args[0])); consoleError.apply(console, args); };
const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);
const rid = await internals.invoke("plugin:store|load", { path: "settings.json" });
// The deepest value a message can carry: message, payload, value.
const kept = await internals.invoke("plugin:store|set",
  { rid, key: "deep", value: JSON.parse(nested(510)) });
// Through the page's own channel client...
internals.invoke("plugin:store|set", { rid, key: "deep", value: JSON.parse(nested(511)) });
internals.invoke("plugin:store|set", { rid, key: "deep", value: JSON.parse(nested(10000)) });
// ... and as raw messages, the way any page can post them.
const raw = (value) => JSON.stringify({ cmd: "plugin:store|set", callback: 1, error: 2, options: {},
  __SHELL_INVOKE_KEY__: "" }).replace(/}$/, `,"payload":{"rid":${rid},"key":"deep","value":${value}}}`);
window.ipc.postMessage(raw(nested(100000)));
window.ipc.postMessage(raw(nested(3000))); // 6 KB
return { kept };
)JS";
    const std::string read_back = R"JS(
const internals = window.__SHELL_INTERNALS__;
const rid = await internals.invoke("plugin:store|load", { path: "settings.json" });
const [value, exists] = await internals.invoke("plugin:store|get", { rid, key: "deep" });
let depth = 0;
for (let v = value; Array.isArray(v); v = v[0]) depth++;
return { exists, depth, refusals: window.__refusals };
)JS";
    AppStart app;
    json report =
        app.run({{"steps",
                  {wait(kCardShown), call(send, "sent"), wait("window.__refusals.length >= 4"),
                   call(read_back, "after"), call(kState, "state")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    EXPECT_TRUE(r.at("sent").at("kept").is_null());
    EXPECT_EQ(r.at("after").at("exists"), true);
    EXPECT_EQ(r.at("after").at("depth"), 510);
    ASSERT_EQ(vatuno::json_size(r.at("after").at("refusals")), 4u)
        << dump_json(r.at("after").at("refusals"));
    for (const json& refusal : r.at("after").at("refusals").get_array()) {
        EXPECT_TRUE(
            json_string(refusal).starts_with("JSON nested deeper than 512 levels (at byte "))
            << refusal;
    }
    EXPECT_EQ(r.at("state").at("setup"), true);
    EXPECT_EQ(report.at("navigations"), JsonArray());
    // The exit save wrote the kept value, and the file reads back.
    auto file = app.file();
    ASSERT_TRUE(file);
    json saved = parse_json(*file).value();
    std::size_t depth = 0;
    for (const json* v = &saved.at("deep"); v->is_array() && !v->get_array().empty();
         v = &(*v).at(0)) {
        ++depth;
    }
    EXPECT_EQ(depth + 1, 510u); // the innermost array is empty
}

// "Connect Now" without a target and "Connect to School" with a blank input
// leave everything as it was.
TEST(ConnectionScreen, ConnectNowWithoutTargetAndBlankKeyDoNothing) {
    AppStart app;
    json report =
        app.run({{"steps",
                  {wait(kCardShown), call(click("manual-redirect-btn"), "connect_now"),
                   call(type_and_connect(" \t  "), "blank"), sleep_ms(700), app.read_step("file"),
                   so_far("navigations"), call(kState, "state")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    EXPECT_TRUE(r.at("file").is_null());
    EXPECT_EQ(r.at("navigations"), JsonArray());
    EXPECT_TRUE(r.at("blank").is_null()) << "a blank key is ignored, not refused";
    EXPECT_EQ(r.at("state").at("setup"), true);
    EXPECT_EQ(r.at("state").at("loader"), false);
    EXPECT_EQ(r.at("state").at("history"), JsonArray({"Connecting to Cloud..."}));
}

// Keys that would not make an address on a subdomain of the platform host are
// refused on the card, and nothing is stored.
TEST(ConnectionScreen, InvalidKeysAreRefusedAndNothingIsStored) {
    const std::string keys[] = {"my school", "evil.example/", "evil.example#", "evil.example?x",
                                "a..b",      "<b>bold</b>",   "école",         "user@evil.example",
                                ".",         "school:8080"};
    json steps = JsonArray({wait(kCardShown)});
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        steps.as_array().push_back(call(type_and_connect(keys[i]), "key" + std::to_string(i)));
    }
    steps.as_array().push_back(sleep_ms(700));
    AppStart app;
    steps.as_array().push_back(app.read_step("file"));
    steps.as_array().push_back(call(kState, "state"));
    json report = app.run({{"steps", steps}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i]);
        const json& refusal = vatuno::json_at(r, "key" + std::to_string(i));
        ASSERT_TRUE(refusal.is_string());
        EXPECT_FALSE(json_string(refusal).empty());
    }
    EXPECT_TRUE(r.at("file").is_null());
    EXPECT_EQ(report.at("navigations"), JsonArray());
    const json& s = r.at("state");
    EXPECT_EQ(s.at("setup"), true);
    ASSERT_TRUE(s.at("setupError").is_object());
    EXPECT_EQ(s.at("setupError").at("colour"), "rgb(239, 68, 68)");
    EXPECT_EQ(s.at("setupError").at("shown"), true);
    EXPECT_EQ(s.at("history"), JsonArray({"Connecting to Cloud..."}));
}

// With page scripts blocked the screen stays on the loader, styled: centred,
// with the title filled by its gradient.
TEST(ConnectionScreen, WithoutScriptsTheStyledLoaderStays) {
    AppStart app;
    const std::string style = R"JS(
const rect = (el) => el.getBoundingClientRect().toJSON();
const title = document.querySelector(".app-title");
const ts = getComputedStyle(title);
const body = getComputedStyle(document.body);
return {
  status: document.getElementById("status-message").textContent,
  loaderShown: getComputedStyle(document.getElementById("loader-screen")).display !== "none",
  setupShown: getComputedStyle(document.getElementById("setup-screen")).display !== "none",
  fallbackShown: getComputedStyle(document.getElementById("redirect-fallback")).display !== "none",
  pageScriptRan: window.onerror !== null,
  loader: rect(document.getElementById("loader-screen")),
  viewport: { width: innerWidth, height: innerHeight },
  titleImage: ts.backgroundImage,
  titleClip: ts.webkitBackgroundClip || ts.backgroundClip,
  titleFill: ts.webkitTextFillColor,
  bodyImage: body.backgroundImage,
  opacity: getComputedStyle(document.getElementById("loader-screen")).opacity,
};)JS";
    json report =
        app.run({{"javascript", false},
                 {"steps",
                  {{{"op", "loads"}, {"count", 1}},
                   sleep_ms(1500),
                   // Scripts back on for this document only, to read what the blocked
                   // load left: the page's own module never runs retroactively.
                   {{"op", "javascript"}, {"enabled", true}},
                   wait(kAnimationsDone),
                   call(style, "style"),
                   {{"op", "snapshot"},
                    {"path", (artifacts() / "connection-loader-noscript.png").string()},
                    {"as", "shot"},
                    {"probe", "document.querySelector('.app-title').getBoundingClientRect()"}},
                   sleep_ms(500),
                   app.read_step("file")}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& r = report.at("results");
    const json& s = r.at("style");
    EXPECT_EQ(s.at("status"), "Connecting to Cloud...");
    EXPECT_EQ(s.at("loaderShown"), true);
    EXPECT_EQ(s.at("setupShown"), false);
    EXPECT_EQ(s.at("fallbackShown"), false);
    EXPECT_EQ(s.at("pageScriptRan"), false) << "the page's module was not blocked";
    EXPECT_EQ(s.at("opacity"), "1");

    // Loader centred in the window.
    const double cx =
        json_double(s.at("loader").at("x")) + json_double(s.at("loader").at("width")) / 2;
    const double cy =
        json_double(s.at("loader").at("y")) + json_double(s.at("loader").at("height")) / 2;
    EXPECT_NEAR(cx, json_double(s.at("viewport").at("width")) / 2, 1.5);
    EXPECT_NEAR(cy, json_double(s.at("viewport").at("height")) / 2, 1.5);

    // The title is painted by its gradient through the glyphs.
    EXPECT_NE(json_string(s.at("titleImage")).find("linear-gradient"), std::string::npos);
    EXPECT_EQ(s.at("titleClip"), "text");
    EXPECT_EQ(s.at("titleFill"), "rgba(0, 0, 0, 0)");
    EXPECT_NE(json_string(s.at("bodyImage")).find("linear-gradient"), std::string::npos);

    // And so it is on screen: the title's ink runs from dark blue on the left
    // to lighter blue on the right, and the loader's ink is centred.
    const json& shot = r.at("shot");
    ASSERT_TRUE(vatuno::json_find(shot, "probe") != nullptr);
    const json& left = shot.at("probe").at("left");
    const json& right = shot.at("probe").at("right");
    ASSERT_TRUE(left.is_array() && right.is_array());
    EXPECT_GT(static_cast<int>(json_int(left.at(2))), static_cast<int>(json_int(left.at(0))) + 40)
        << "blue, not grey";
    EXPECT_GT(static_cast<int>(json_int(right.at(2))),
              static_cast<int>(json_int(right.at(0))) + 40);
    EXPECT_LT(static_cast<int>(json_int(left.at(0))) + static_cast<int>(json_int(left.at(1))) +
                  static_cast<int>(json_int(left.at(2))),
              static_cast<int>(json_int(right.at(0))) + static_cast<int>(json_int(right.at(1))) +
                  static_cast<int>(json_int(right.at(2))) - 30)
        << "the left end of the title is darker than the right end";
    const int ink_centre = (static_cast<int>(json_int(shot.at("ink").at("x0"))) +
                            static_cast<int>(json_int(shot.at("ink").at("x1")))) /
                           2;
    EXPECT_NEAR(ink_centre, static_cast<int>(json_int(shot.at("width"))) / 2, 4);

    EXPECT_TRUE(r.at("file").is_null());
    EXPECT_EQ(report.at("navigations"), JsonArray());
    EXPECT_FALSE(app.file()) << "the store was never opened, so even the exit save writes nothing";
}

// ---- a school address that does not load ----------------------------------

// A TCP port on 127.0.0.1, held while the object lives, to serve as the web
// view's proxy: one that refuses every connection (bound, not listening), so
// that every outside address fails to load at once, or one that takes
// connections and never answers (listening, never accepting), so that a load
// stays pending.
class LocalPort {
public:
    enum class Kind { refusing, silent };
    explicit LocalPort(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (fd_ < 0 || ::bind(fd_, any, length) != 0 ||
            (kind == Kind::silent && ::listen(fd_, 16) != 0) ||
            ::getsockname(fd_, any, &length) != 0) {
            throw std::runtime_error("no local port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~LocalPort() { ::close(fd_); }
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;

    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// Waits until `count` loads have failed and the view has shown its error
// page for the last of them.
json error_page(int count) {
    return {{"op", "error_page"}, {"count", count}, {"ms", 60000}};
}
json key(const std::string& keys) {
    return {{"op", "key"}, {"keys", keys}};
}
json button(int number) {
    return {{"op", "button"}, {"button", number}};
}
std::string status_is(const std::string& text) {
    return "document.getElementById('status-message').textContent === " + dump_json(json(text));
}

// The application's warning lines about failed loads.
std::vector<std::string> failed_load_lines(const json& report) {
    std::vector<std::string> lines;
    std::istringstream in(json_string(report.at("stderr")));
    for (std::string line; std::getline(in, line);) {
        if (line.find("failed to load ") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The school's server is unreachable. On the error page, Back (by key or by
// the mouse) returns to the connection screen as it was left, with "Change
// School", which leads to the card; from there Forward tries the school's
// address again. One start for each way.
TEST(ASchoolThatDoesNotLoad, BackLeadsToChangeSchoolAndForwardTriesAgain) {
    const struct {
        std::string name;
        json back, forward;
    } ways[] = {
        {"keys", key("<Alt>Left"), key("<Alt>Right")},
        {"mouse", button(8), button(9)},
    };
    // The screen's state once the school had not answered for a while.
    const std::string left_waiting = "location.protocol === 'shell:' && " +
                                     status_is("Connecting to riverside-high...") + " && " +
                                     shown("redirect-fallback");
    const std::string link = "return document.getElementById('reset-school-link').textContent;";
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        LocalPort refusing(LocalPort::Kind::refusing);
        AppStart app;
        app.store("riverside-high");
        json report = app.run({{"proxy", refusing.proxy()},
                               {"outside", "load"},
                               {"steps",
                                {error_page(1), way.back, wait(left_waiting), call(link, "link"),
                                 call(click("reset-school-link"), "reset"), wait(kCardShown),
                                 app.read_step("file"), way.forward, error_page(2)}}});
        ASSERT_EQ(report.at("ok"), true);
        EXPECT_EQ(report.at("results").at("link"), "Change School");
        EXPECT_EQ(report.at("results").at("file"), "{}");
        ASSERT_EQ(json_size(report.at("failed")), 2u) << dump_json(report.at("failed"));
        for (const json& f : report.at("failed").get_array()) {
            EXPECT_EQ(f.at("uri"), json(school_address("riverside-high")));
        }
    }
}

// F5 and Ctrl+R on the error page try the school's address again; a page that
// takes F5 for itself keeps it. Every failed attempt is logged.
TEST(ASchoolThatDoesNotLoad, ReloadKeysTryAgainUnlessThePageTakesThem) {
    const std::string take_f5 = R"JS(
window.__taken = [];
addEventListener("keydown", (event) => {
  if (event.key === "F5") {
    event.preventDefault();
    window.__taken.push(event.key);
  }
});
return true;)JS";
    LocalPort refusing(LocalPort::Kind::refusing);
    AppStart app;
    app.store("riverside-high");
    json report =
        app.run({{"proxy", refusing.proxy()},
                 {"outside", "load"},
                 {"steps",
                  {error_page(1), key("F5"), error_page(2), key("<Control>r"), error_page(3),
                   call(take_f5, "listening"), key("F5"), wait("window.__taken.length === 1"),
                   sleep_ms(1000), call("return window.__taken;", "taken")}}});
    ASSERT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("results").at("taken"), JsonArray({"F5"}));
    ASSERT_EQ(json_size(report.at("failed")), 3u) << dump_json(report.at("failed"));
    for (const json& f : report.at("failed").get_array()) {
        EXPECT_EQ(f.at("uri"), json(school_address("riverside-high")));
    }
    EXPECT_EQ(failed_load_lines(report).size(), 3u) << json_string(report.at("stderr"));
}

// A load that fails is logged as a warning with its address and the web
// engine's message; a load that another navigation cancels is not: here
// "Change School" while the school's server does not answer.
TEST(ASchoolThatDoesNotLoad, AFailedLoadIsLoggedAndACancelledOneIsNot) {
    LocalPort silent(LocalPort::Kind::silent);
    LocalPort refusing(LocalPort::Kind::refusing);
    AppStart app;
    app.store("riverside-high");
    json report = app.run(
        {{"proxy", silent.proxy()},
         {"outside", "load"},
         {"steps",
          {wait(status_is("Connecting to riverside-high...") + " && " + shown("redirect-fallback")),
           call(click("reset-school-link"), "reset"),
           wait(kCardShown),
           {{"op", "proxy"}, {"address", refusing.proxy()}},
           call(type_and_connect("Hillcrest"), "refusal"),
           error_page(2)}}});
    ASSERT_EQ(report.at("ok"), true);
    const json& failed = report.at("failed");
    ASSERT_EQ(json_size(failed), 2u) << dump_json(failed);
    EXPECT_EQ(failed.at(0).at("uri"), json(school_address("riverside-high")));
    EXPECT_EQ(failed.at(0).at("domain"), "WebKitNetworkError");
    EXPECT_EQ(failed.at(0).at("code"), 302) << "cancelled";
    EXPECT_EQ(failed.at(1).at("uri"), json(school_address("hillcrest")));

    const auto lines = failed_load_lines(report);
    ASSERT_EQ(lines.size(), 1u) << json_string(report.at("stderr"));
    EXPECT_NE(lines.at(0).find("vatuno-WARNING"), std::string::npos) << lines.at(0);
    EXPECT_TRUE(lines.at(0).ends_with(": failed to load " + school_address("hillcrest") + ": " +
                                      json_string(failed.at(1).at("message"))))
        << lines.at(0);
}

} // namespace

} // namespace vatuno::test
