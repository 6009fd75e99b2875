// The global script API and the link handler in the real web view. The shell
// is replaced by a recorder: every call of the internals' `invoke` is kept as
// [command, payload] (in its channel form) and answered from a table that the
// test fills.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "util/json.hpp"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "global_api.hpp"

namespace vatuno::test {
namespace {

namespace fs = std::filesystem;
using vatuno::Json;

// Records calls; replies[cmd] is a value or a function of the payload.
constexpr const char* recorder_script = R"JS(
(function () {
  "use strict";
  let internals = window.__SHELL_INTERNALS__;
  if (!internals) {
    // Without the channel script: the callback registry alone.
    const callbacks = new Map();
    let next = 1;
    internals = {
      callbacks,
      transformCallback(cb, once = false) {
        const id = next++;
        callbacks.set(id, (d) => { if (once) callbacks.delete(id); return cb && cb(d); });
        return id;
      },
      unregisterCallback(id) { callbacks.delete(id); },
      runCallback(id, data) { const cb = callbacks.get(id); if (cb) cb(data); },
      convertFileSrc(p, protocol = "asset") { return `${protocol}://localhost/${encodeURIComponent(p)}`; },
    };
    Object.defineProperty(window, "__SHELL_INTERNALS__", { value: internals });
  }
  const SERIALIZE = "__SHELL_TO_IPC_KEY__";
  const test = { calls: [], replies: {} };
  window.__TEST__ = test;
  function channelForm(value) {
    const text = JSON.stringify(value === undefined ? null : value, (k, v) =>
      v !== null && typeof v === "object" && typeof v[SERIALIZE] === "function" ? v[SERIALIZE]() : v);
    return JSON.parse(text);
  }
  internals.invoke = (cmd, payload = {}, options) => {
    test.calls.push([cmd, channelForm(payload)]);
    const reply = test.replies[cmd];
    return Promise.resolve().then(() => (typeof reply === "function" ? reply(payload) : reply ?? null));
  };
})();
)JS";

// The fixture page has one anchor per link case in LinkClickRules, a span nested inside an anchor
// so that the anchor must be found from an inner click target, and an empty host div that
// LinkClickRules later gives a shadow root.
constexpr const char* page_html = R"HTML(<!doctype html><html><body>
<a id="blank" href="https://vatuno.kelbrimar.com/help?x=1#top" target="_blank">help</a>
<a id="plain" href="https://vatuno.kelbrimar.com/page">page</a>
<a id="mail" href="mailto:office@school.example" target="_blank">mail</a>
<a id="tel" href="tel:+441234" target="_blank">tel</a>
<a id="script" href="javascript:void(0)" target="_blank">script</a>
<a id="file" href="file:///etc/hosts" target="_blank">file</a>
<a id="ftp" href="ftp://files.example/a" target="_blank">ftp</a>
<a id="nohref" target="_blank">nothing</a>
<a id="nested" href="https://example.com/n" target="_blank"><span id="inner">inner</span></a>
<div id="host"></div>
</body></html>)HTML";

// Copies the whole stream buffer into a string. Nothing checks whether the open succeeded, so
// SetUp checks that the file exists before calling this.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates a private temporary directory and points HOME, the XDG config, data and cache
// directories and the Mesa shader cache at subdirectories of it, so anything written under those
// variables lands in a tree that the destructor deletes.
class TempEnv {
public:
    TempEnv() {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's
        // mutable buffer rather than a copy.
        std::string pattern = (fs::temp_directory_path() / "vatuno-api-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // Each variable name doubles as its subdirectory name, so HOME becomes <root>/HOME. The
        // overwrite flag of 1 replaces any value the variable already had.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "MESA_SHADER_CACHE_DIR"}) {
            fs::create_directories(root_ / name);
            ::setenv(name, (root_ / name).c_str(), 1);
        }
    }
    // The error_code overload is used so that a failed removal is ignored instead of throwing from
    // a destructor.
    ~TempEnv() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

// Every test gets a fresh web view with the scripts injected and the page already loaded. It talks
// to the page only through run(), and windows_opened_ records new-window requests.
class ApiPage : public ::testing::Test {
protected:
    // The injection order matters. channel.js comes first, if present, so the recorder reuses its
    // internals and only builds its own callback registry when that script is absent. The recorder
    // then replaces invoke before the global API scripts and the link handler are injected after
    // it.
    void SetUp() override {
        // gtk_init_check fails when there is no display. The ASSERT stops SetUp, and the test is
        // reported as failed with "no display".
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        const fs::path channel = fs::path(VATUNO_SOURCE_DIR) / "api/channel.js";
        if (fs::exists(channel)) {
            add_script(ucm, read_file(channel));
        }
        add_script(ucm, recorder_script);
        for (std::string_view script : vatuno::api::global_api_scripts()) {
            add_script(ucm, std::string(script));
        }
        add_script(ucm, std::string(vatuno::api::link_handler_script()));

        // An ephemeral context keeps website data in memory, so no storage is carried from one
        // test's view to the next.
        context_ = webkit_web_context_new_ephemeral();
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", ucm, nullptr));
        // The view was handed the manager as a construction property, so only this function's own
        // reference is dropped here.
        g_object_unref(ucm);
        // The "create" signal fires when the page asks for a new window, for example a
        // default-handled target=_blank click. Returning nullptr refuses the window, and the
        // counter lets LinkClickRules prove that no such request happened.
        g_signal_connect(
            view_, "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer self) -> GtkWidget* {
                ++static_cast<ApiPage*>(self)->windows_opened_;
                return nullptr;
            }),
            this);
        // Destroying this window in TearDown also destroys the view it contains, which is why
        // view_ is never unreffed separately.
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);

        // loaded lives on this stack frame. The handler is disconnected right after the wait loop,
        // so the callback can never write to it once SetUp returns.
        bool loaded = false;
        auto id =
            g_signal_connect(view_, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     *static_cast<bool*>(done) = true;
                                 }
                             }),
                             &loaded);
        // The page is given an https base URI, so the script runs with that origin rather than
        // about:blank.
        webkit_web_view_load_html(view_, page_html, "https://vatuno.kelbrimar.com/");
        // This spins the default main context, blocking, until the load-changed handler reports
        // WEBKIT_LOAD_FINISHED. Only after that may tests call run().
        while (!loaded) {
            g_main_context_iteration(nullptr, TRUE);
        }
        g_signal_handler_disconnect(view_, id);
    }

    // The window and the context are released first. Pending events are then drained with
    // non-blocking iterations until none remain, so destruction work finishes before the next test
    // creates its own view.
    void TearDown() override {
        if (window_) {
            gtk_widget_destroy(window_);
        }
        if (context_) {
            g_object_unref(context_);
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Each script is injected into the top frame only and runs at document start, before any of
    // the page's own content. The two nullptr lists mean no URL allow or block list. The manager
    // keeps its own reference, so the local one is released.
    static void add_script(WebKitUserContentManager* ucm, const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }

    // Runs an async function body in the page and answers its result as JSON.
    Json run(const std::string& body) {
        // Wait stays on this frame while the loop below runs, and the loop only ends once the
        // callback has set done. This keeps the pointer passed as user data valid for the whole
        // call.
        struct Wait {
            bool done = false;
            std::string json;
            std::string error;
        } wait;
        // The body runs as an async function in the page's default world, so globals such as
        // __TEST__ are visible and a returned promise is awaited. The length -1 means the body is
        // NUL-terminated. The four nullptrs stand for no arguments, no world name, no source URI
        // and no cancellable.
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                // A thrown exception or a rejected promise arrives here as a GError. Its message
                // is kept and checked after the loop.
                if (!value) {
                    w->error = error->message;
                    g_error_free(error);
                } else {
                    // A body that returns nothing yields a value with no JSON text. That case is
                    // stored as "null", so the caller gets a JSON null.
                    char* json = jsc_value_to_json(value, 0);
                    w->json = json ? json : "null";
                    g_free(json);
                    g_object_unref(value);
                }
                w->done = true;
            },
            &wait);
        while (!wait.done) {
            g_main_context_iteration(nullptr, TRUE);
        }
        // A script error is a non-fatal failure that prints the body. run() then returns a default
        // Json instead of parsing.
        EXPECT_EQ(wait.error, "") << body;
        return wait.error.empty() ? parse_json(wait.json).value() : Json();
    }

    // context_ and window_ are the references TearDown releases. view_ is owned by window_ once it
    // has been added to it.
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // This counts "create" signals, that is, new-window requests made by the page.
    int windows_opened_ = 0;
};

// In the window.__SHELL__ object, the twelve module keys are its enumerable own keys in insertion
// order, and every module is frozen. opener, sql, store and updater are read-only, hidden from
// enumeration and not deletable, yet still defined. The four __SHELL_*__ globals exist beside it.
TEST_F(ApiPage, GlobalObjectHasTwelveModulesAndFourFixedMembers) {
    // The body runs in strict mode, so an assignment to a non-writable property or a delete of a
    // non-configurable one throws a TypeError. The catch blocks turn that into false, and false is
    // what the test expects.
    Json shape = run(R"JS(
        "use strict";
        const api = window.__SHELL__;
        const members = {};
        for (const name of ["opener", "sql", "store", "updater"]) {
          const d = Object.getOwnPropertyDescriptor(api, name);
          let assigned = true, deleted = true;
          try { api[name] = 1; } catch { assigned = false; }
          try { delete api[name]; } catch { deleted = false; }
          members[name] = [d.writable, d.enumerable, d.configurable, assigned, deleted,
                           typeof api[name]];
        }
        return {
          modules: Object.keys(api),
          members,
          frozen: Object.keys(api).every((m) => Object.isFrozen(api[m])),
          globals: ["__SHELL_OPENER__", "__SHELL_SQL__", "__SHELL_STORE__", "__SHELL_UPDATER__"]
                     .map((n) => n in window),
          opener: Object.keys(api.opener).sort(),
        };
    )JS");
    // Object.keys lists only enumerable own keys, so the four fixed members must be absent from
    // this list.
    EXPECT_EQ(shape.at("modules"), parse_json(R"(["app","core","dpi","event","image","menu","mocks",
        "path","tray","webview","webviewWindow","window"])")
                                       .value());
    for (const char* member : {"opener", "sql", "store", "updater"}) {
        const Json& m = shape.at("members").at(member);
        EXPECT_EQ(m.at(0), false) << member << " writable";
        EXPECT_EQ(m.at(1), false) << member << " enumerable";
        EXPECT_EQ(m.at(2), false) << member << " configurable";
        EXPECT_EQ(m.at(3), false) << member << " assignment succeeded";
        EXPECT_EQ(m.at(4), false) << member << " deletion succeeded";
        EXPECT_NE(m.at(5), "undefined") << member;
    }
    EXPECT_EQ(shape.at("frozen"), true);
    EXPECT_EQ(shape.at("globals"), parse_json("[true,true,true,true]").value());
    EXPECT_EQ(shape.at("opener"),
              parse_json(R"(["openPath","openUrl","revealItemInDir"])").value());
}

// One call per entry: the page expression and the [command, payload] it sends.
TEST_F(ApiPage, CommandKeysAndArguments) {
    // Each entry is one API call and the single [command, payload] it must send, in channel form.
    // For example, revealItemInDir('/home/a.txt') wraps the path as paths: ["/home/a.txt"]. The
    // updater header {'X-Key': 'v'} becomes [["x-key","v"]]. Store(7).close() goes to the
    // resources plugin with rid 7, not to the store plugin.
    const std::pair<const char*, const char*> cases[] = {
        {"S.opener.revealItemInDir('/home/a.txt')",
         R"(["plugin:opener|reveal_item_in_dir",{"paths":["/home/a.txt"]}])"},
        {"S.opener.revealItemInDir(['/a', '/b'])",
         R"(["plugin:opener|reveal_item_in_dir",{"paths":["/a","/b"]}])"},
        {"S.opener.openUrl('https://a.example/x')",
         R"(["plugin:opener|open_url",{"url":"https://a.example/x"}])"},
        {"S.opener.openUrl('https://a.example/x', 'inAppBrowser')",
         R"(["plugin:opener|open_url",{"url":"https://a.example/x","with":"inAppBrowser"}])"},
        {"S.opener.openPath('/tmp', 'gedit')",
         R"(["plugin:opener|open_path",{"path":"/tmp","with":"gedit"}])"},
        {"S.sql.load('sqlite:a.db')", R"(["plugin:sql|load",{"db":"sqlite:a.db"}])"},
        {"S.sql.get('sqlite:a.db').select('SELECT 1')",
         R"(["plugin:sql|select",{"db":"sqlite:a.db","query":"SELECT 1","values":[]}])"},
        {"S.sql.get('sqlite:a.db').close('sqlite:a.db')",
         R"(["plugin:sql|close",{"db":"sqlite:a.db"}])"},
        {"S.store.load('settings.json', {autoSave: false})",
         R"(["plugin:store|load",{"path":"settings.json","options":{"autoSave":false}}])"},
        {"S.store.getStore('settings.json')",
         R"(["plugin:store|get_store",{"path":"settings.json"}])"},
        {"new S.store.Store(7).set('school_key', 'abc')",
         R"(["plugin:store|set",{"rid":7,"key":"school_key","value":"abc"}])"},
        {"new S.store.Store(7).reload({ignoreDefaults: true})",
         R"(["plugin:store|reload",{"rid":7,"ignoreDefaults":true}])"},
        {"new S.store.Store(7).close()", R"(["plugin:resources|close",{"rid":7}])"},
        {"S.updater.check({timeout: 30, headers: {'X-Key': 'v'}})",
         R"(["plugin:updater|check",{"timeout":30,"headers":[["x-key","v"]]}])"},
        {"S.app.getVersion()", R"(["plugin:app|version",{}])"},
        {"S.app.getShellVersion()", R"(["plugin:app|shell_version",{}])"},
        {"S.app.setTheme('dark')", R"(["plugin:app|set_app_theme",{"theme":"dark"}])"},
        {"S.app.removeDataStore([1,2])", R"(["plugin:app|remove_data_store",{"uuid":[1,2]}])"},
        {"S.core.checkPermissions('opener')", R"(["plugin:opener|check_permissions",{}])"},
        {"S.event.emit('hello', {a: 1})",
         R"(["plugin:event|emit",{"event":"hello","payload":{"a":1}}])"},
        {"S.event.emitTo('main', 'hello', 2)",
         R"(["plugin:event|emit_to",{"target":{"kind":"AnyLabel","label":"main"},"event":"hello","payload":2}])"},
        {"S.image.Image.new([1,2,3,4], 1, 1)",
         R"(["plugin:image|new",{"rgba":[1,2,3,4],"width":1,"height":1}])"},
        {"new S.image.Image(4).size()", R"(["plugin:image|size",{"rid":4}])"},
        {"S.path.resolveResource('icons/a.png')",
         R"(["plugin:path|resolve_directory",{"directory":11,"path":"icons/a.png"}])"},
        {"S.path.appConfigDir()", R"(["plugin:path|resolve_directory",{"directory":13}])"},
        {"S.path.join('a', 'b')", R"(["plugin:path|join",{"paths":["a","b"]}])"},
        {"S.path.basename('/a/b.txt', '.txt')",
         R"(["plugin:path|basename",{"path":"/a/b.txt","ext":".txt"}])"},
        {"S.path.isAbsolute('/a')", R"(["plugin:path|is_absolute",{"path":"/a"}])"},
        {"S.menu.Menu.default()", R"(["plugin:menu|create_default",{}])"},
        {"new S.menu.Submenu(3, 's').insert([new S.menu.MenuItem(5, 'i')], 2)",
         R"(["plugin:menu|insert",{"rid":3,"kind":"Submenu","items":[[5,"MenuItem"]],"position":2}])"},
        {"new S.menu.CheckMenuItem(6, 'c').setChecked(true)",
         R"(["plugin:menu|set_checked",{"rid":6,"checked":true}])"},
        {"new S.menu.MenuItem(6, 'c').setAccelerator('Ctrl+Q')",
         R"(["plugin:menu|set_accelerator",{"rid":6,"kind":"MenuItem","accelerator":"Ctrl+Q"}])"},
        {"new S.menu.Menu(2, 'm').popup(new S.dpi.LogicalPosition(1, 2))",
         R"(["plugin:menu|popup",{"rid":2,"kind":"Menu","window":null,"at":{"Logical":{"x":1,"y":2}}}])"},
        {"S.window.getCurrentWindow().isVisible()",
         R"(["plugin:window|is_visible",{"label":"main"}])"},
        {"S.window.getCurrentWindow().scaleFactor()",
         R"(["plugin:window|scale_factor",{"label":"main"}])"},
        {"S.window.getCurrentWindow().setTitle('T')",
         R"(["plugin:window|set_title",{"label":"main","value":"T"}])"},
        {"S.window.getCurrentWindow().setSize(new S.dpi.PhysicalSize(3, 4))",
         R"(["plugin:window|set_size",{"label":"main","value":{"Physical":{"width":3,"height":4}}}])"},
        {"S.window.getCurrentWindow().setFocus()",
         R"(["plugin:window|set_focus",{"label":"main"}])"},
        {"S.window.getCurrentWindow().setBackgroundColor('#fff')",
         R"(["plugin:window|set_background_color",{"color":"#fff"}])"},
        {"S.window.getCurrentWindow().clearEffects()",
         R"(["plugin:window|set_effects",{"label":"main","value":null}])"},
        {"S.window.getCurrentWindow().toggleMaximize()",
         R"(["plugin:window|toggle_maximize",{"label":"main"}])"},
        {"S.window.monitorFromPoint(5, 6)",
         R"(["plugin:window|monitor_from_point",{"x":5,"y":6}])"},
        {"S.webview.getCurrentWebview().setZoom(1.5)",
         R"(["plugin:webview|set_webview_zoom",{"label":"main","value":1.5}])"},
        {"S.webview.getCurrentWebview().reparent('other')",
         R"(["plugin:webview|reparent",{"label":"main","window":"other"}])"},
        {"S.webviewWindow.getCurrentWebviewWindow().isMaximized()",
         R"(["plugin:window|is_maximized",{"label":"main"}])"},
        {"new S.tray.TrayIcon(9, 't').setShowMenuOnLeftClick(false)",
         R"(["plugin:tray|set_show_menu_on_left_click",{"rid":9,"onLeft":false}])"},
        {"new S.tray.TrayIcon(9, 't').setMenuOnLeftClick(true)",
         R"(["plugin:tray|set_show_menu_on_left_click",{"rid":9,"onLeft":true}])"},
        {"S.tray.TrayIcon.getById('t')", R"(["plugin:tray|get_by_id",{"id":"t"}])"},
    };
    // The recorder's replies default to null, and some methods may reject on such a reply. The
    // await is therefore wrapped in try/catch, and only the calls recorded before any rejection
    // are compared.
    for (const auto& [expression, expected] : cases) {
        Json calls = run(std::string("const S = window.__SHELL__; __TEST__.calls = [];"
                                     "try { await ") +
                         expression + "; } catch (e) {} return __TEST__.calls;");
        // The expected value is an array holding exactly one call, so a second invoke, such as a
        // retry or a follow-up request, fails the case.
        EXPECT_EQ(calls, JsonArray({parse_json(expected).value()})) << expression;
    }
}

// Some API methods send more than one command. Only payload keys are compared, because the
// listener handler is a callback id that changes between runs.
TEST_F(ApiPage, MultiStepCalls) {
    // The register_listener reply throws, so invoke's promise rejects with that string.
    // addPluginListener is expected to retry once under the camel-case command, whose reply
    // defaults to null.
    Json calls = run(R"JS(
        const S = window.__SHELL__;
        __TEST__.calls = [];
        // The web view window sets both background colours.
        await S.webviewWindow.getCurrentWebviewWindow().setBackgroundColor([1, 2, 3, 4]);
        // A plugin listener falls back to the camel-case command when the first fails.
        __TEST__.replies["plugin:app|register_listener"] = () => { throw "Command register_listener not found"; };
        await S.core.addPluginListener("app", "back-button", () => {});
        return __TEST__.calls.map(([cmd, p]) => [cmd, Object.keys(p)]);
    )JS");
    EXPECT_EQ(calls, parse_json(R"([
        ["plugin:window|set_background_color", ["color"]],
        ["plugin:webview|set_webview_background_color", ["color"]],
        ["plugin:app|register_listener", ["event", "handler"]],
        ["plugin:app|registerListener", ["event", "handler"]]])")
                         .value());
}

// check() turns the check reply into an Update that holds rid 5. install() rejects before sending
// anything until download() has run, which is why before is 0. download's reply, 8, becomes the
// bytes resource that install then passes as bytesRid.
TEST_F(ApiPage, UpdateInstallNeedsDownloadFirst) {
    Json result = run(R"JS(
        const S = window.__SHELL__;
        __TEST__.replies["plugin:updater|check"] = {
          rid: 5, currentVersion: "1.0.2", version: "1.1.0", date: "2024-01-01T00:00:00Z",
          body: "notes", rawJson: {version: "1.1.0"} };
        __TEST__.replies["plugin:updater|download"] = 8;
        const update = await S.updater.check();
        __TEST__.calls = [];
        let thrown = null;
        try { await update.install(); } catch (e) { thrown = e.message; }
        const before = __TEST__.calls.length;
        await update.download(() => {}, {timeout: 1000});
        await update.install();
        await update.close();
        return {
          update: [update.available, update.rid, update.currentVersion, update.version, update.body],
          thrown, before,
          calls: __TEST__.calls.map(([cmd, p]) => [cmd, p]),
        };
    )JS");
    EXPECT_EQ(result.at("update"), parse_json(R"([true, 5, "1.0.2", "1.1.0", "notes"])").value());
    EXPECT_EQ(result.at("thrown"), "Update.install called before Update.download");
    EXPECT_EQ(result.at("before"), 0);
    const Json& calls = result.at("calls");
    ASSERT_EQ(json_size(calls), 3u);
    EXPECT_EQ(calls.at(0).at(0), "plugin:updater|download");
    EXPECT_EQ(calls.at(0).at(1).at("rid"), 5);
    EXPECT_EQ(calls.at(0).at(1).at("timeout"), 1000);
    // The progress callback travels as a Channel, which serializes through the
    // __SHELL_TO_IPC_KEY__ hook into the text "__CHANNEL__:<id>".
    EXPECT_TRUE(json_string(calls.at(0).at(1).at("onEvent")).starts_with("__CHANNEL__:"));
    EXPECT_EQ(calls.at(1),
              parse_json(R"(["plugin:updater|install",{"updateRid":5,"bytesRid":8}])").value());
    // After the install the downloaded bytes are forgotten: close closes only the update.
    EXPECT_EQ(calls.at(2), parse_json(R"(["plugin:resources|close",{"rid":5}])").value());
}

// A channel delivers messages strictly by index and closes once its end marker's index is reached.
// Trace: index 1 is held (held is 0), then end at 3 waits, and index 0 delivers "a" and then the
// held "b". The channel is still registered, and the repeated index 0 "again" is never delivered.
// Index 2 delivers "c", and the end at 3 then removes the callback.
TEST_F(ApiPage, ChannelsDeliverInIndexOrder) {
    // The updater part takes the channel id from the "__CHANNEL__:<id>" text in the recorded
    // download payload. It then feeds events out of order and expects the handler to see them in
    // index order, unwrapped to their event names.
    Json result = run(R"JS(
        const S = window.__SHELL__;
        const internals = window.__SHELL_INTERNALS__;
        const got = [];
        const channel = new S.core.Channel((m) => got.push(m));
        internals.runCallback(channel.id, {index: 1, message: "b"});
        const held = got.length;
        internals.runCallback(channel.id, {index: 3, end: true});
        internals.runCallback(channel.id, {index: 0, message: "a"});
        const openBeforeLast = internals.callbacks.has(channel.id);
        internals.runCallback(channel.id, {index: 0, message: "again"});
        internals.runCallback(channel.id, {index: 2, message: "c"});
        const sent = JSON.parse(JSON.stringify({c: channel}));

        // The updater's own channel, through a download's progress events.
        __TEST__.replies["plugin:updater|download"] = 8;
        const events = [];
        const update = new S.updater.Update({rid: 5});
        __TEST__.calls = [];
        await update.download((e) => events.push(e.event));
        const id = Number(__TEST__.calls[0][1].onEvent.split(":")[1]);
        internals.runCallback(id, {index: 1, message: {event: "Progress", data: {chunkLength: 3}}});
        internals.runCallback(id, {index: 0, message: {event: "Started", data: {contentLength: 3}}});
        internals.runCallback(id, {index: 2, message: {event: "Finished"}});
        internals.runCallback(id, {index: 3, end: true});
        return {got, held, openBeforeLast, closed: !internals.callbacks.has(channel.id),
                sent, expected: `__CHANNEL__:${channel.id}`, events,
                updaterClosed: !internals.callbacks.has(id)};
    )JS");
    EXPECT_EQ(result.at("got"), parse_json(R"(["a","b","c"])").value());
    EXPECT_EQ(result.at("held"), 0);
    EXPECT_EQ(result.at("openBeforeLast"), true);
    EXPECT_EQ(result.at("closed"), true);
    EXPECT_EQ(result.at("sent").at("c"), result.at("expected"));
    EXPECT_EQ(result.at("events"), parse_json(R"(["Started","Progress","Finished"])").value());
    EXPECT_EQ(result.at("updaterClosed"), true);
}

TEST_F(ApiPage, StoreValuesChangesAndLazyLoading) {
    // A LazyStore sends nothing when closed before first use. Its first set() loads the store
    // first, and has() and close() then reuse the loaded resource.
    Json result = run(R"JS(
        const S = window.__SHELL__;
        const internals = window.__SHELL_INTERNALS__;
        __TEST__.replies["plugin:store|get"] = (p) => p.key === "there" ? [0, true] : [null, false];
        __TEST__.replies["plugin:event|listen"] = 42;
        __TEST__.replies["plugin:store|load"] = 7;
        const store = new S.store.Store(7);
        const values = [await store.get("there"), await store.get("gone")];

        __TEST__.calls = [];
        const seen = [];
        const stop = await store.onKeyChange("school_key", (v) => seen.push(v === undefined ? "undefined" : v));
        const listen = __TEST__.calls[0];
        const fire = (payload) => internals.runCallback(listen[1].handler,
            {event: "store://change", id: 42, payload});
        fire({resourceId: 7, key: "school_key", value: "abc", exists: true});
        fire({resourceId: 8, key: "school_key", value: "other store", exists: true});
        fire({resourceId: 7, key: "other", value: "other key", exists: true});
        fire({resourceId: 7, key: "school_key", value: null, exists: false});
        await stop();
        const unlisten = __TEST__.calls[1];

        const lazy = new S.store.LazyStore("settings.json");
        __TEST__.calls = [];
        await lazy.close();
        const closeUnloaded = __TEST__.calls.length;
        await lazy.set("a", 1);
        await lazy.has("a");
        await lazy.close();
        return {values, seen, listen, unlisten, closeUnloaded,
                lazy: __TEST__.calls.map(([cmd]) => cmd)};
    )JS");
    // The second value is undefined because its reply said the key does not exist. JSON then turns
    // it into null.
    EXPECT_EQ(result.at("values"),
              parse_json("[0,null]").value()); // undefined turns into null in JSON
    EXPECT_EQ(result.at("seen"), parse_json(R"(["abc","undefined"])").value());
    EXPECT_EQ(result.at("listen").at(0), "plugin:event|listen");
    EXPECT_EQ(result.at("listen").at(1).at("event"), "store://change");
    EXPECT_EQ(result.at("listen").at(1).at("target"), parse_json(R"({"kind":"Any"})").value());
    EXPECT_EQ(
        result.at("unlisten"),
        parse_json(R"(["plugin:event|unlisten",{"event":"store://change","eventId":42}])").value());
    EXPECT_EQ(result.at("closeUnloaded"), 0);
    EXPECT_EQ(result.at("lazy"),
              parse_json(R"(["plugin:store|load","plugin:store|set","plugin:store|has",
        "plugin:resources|close"])")
                  .value());
}

// With a [value, exists] reply, [null, true] must come back as null and [null, false] as
// undefined. The test keeps them apart with strict equality, because JSON would show both as null.
TEST_F(ApiPage, StoreGetDistinguishesMissingFromNull) {
    Json result = run(R"JS(
        __TEST__.replies["plugin:store|get"] = (p) => p.key === "nullish" ? [null, true] : [null, false];
        const store = new window.__SHELL__.store.Store(1);
        return [await store.get("nullish") === null, await store.get("missing") === undefined];
    )JS");
    EXPECT_EQ(result, parse_json("[true,true]").value());
}

// A click counts as intercepted when it sends one open_url with the link's URL and the default
// action ends up prevented. A primary click on a target=_blank link, a mailto: or tel: link, or a
// plain link with Ctrl or Shift held is intercepted. The middle button, Alt or Meta, javascript:,
// file: and ftp: links, a missing href, and a click its own listener already prevented are left
// alone.
TEST_F(ApiPage, LinkClickRules) {
    struct Case {
        const char* element;
        const char* init; // MouseEvent options
        bool intercepted;
    };
    const Case cases[] = {
        {"blank", "{button: 0}", true},
        {"mail", "{button: 0}", true},
        {"tel", "{button: 0}", true},
        {"inner", "{button: 0}", true},  // the link is found on the event's path
        {"shadow", "{button: 0}", true}, // also inside a shadow tree
        {"plain", "{button: 0}", false},
        {"plain", "{button: 0, ctrlKey: true}", true},
        {"plain", "{button: 0, shiftKey: true}", true},
        {"blank", "{button: 1}", false},
        {"blank", "{button: 0, altKey: true}", false},
        {"blank", "{button: 0, metaKey: true}", false},
        {"script", "{button: 0}", false},
        {"file", "{button: 0}", false},
        {"ftp", "{button: 0}", false},
        {"nohref", "{button: 0}", false},
        {"prevented", "{button: 0}", false},
    };
    // The window listener is added after the injected link handler, so it runs later and records
    // the outcome. It also cancels every click so that no case navigates the page away.
    run(R"JS(
        const host = document.getElementById("host");
        const root = host.attachShadow({mode: "open"});
        root.innerHTML = '<a href="https://example.com/shadow" target="_blank"><b>x</b></a>';
        const prevented = document.createElement("a");
        prevented.id = "prevented";
        prevented.href = "https://example.com/p";
        prevented.target = "_blank";
        prevented.addEventListener("click", (e) => e.preventDefault());
        document.body.append(prevented);
        // Runs after the link handler: notes what it decided and keeps the page in place.
        window.addEventListener("click", (e) => { window.__prevented = e.defaultPrevented; e.preventDefault(); });
        return null;
    )JS");
    for (const auto& c : cases) {
        // composed: true lets the click leave the shadow tree, so the anchor inside the shadow
        // root appears on the event's path. The zero timeout gives any queued work from the
        // handler a turn before the calls are read.
        Json result = run(std::string(R"JS(
            __TEST__.calls = [];
            const id = ")JS") +
                          c.element + R"JS(";
            const el = id === "shadow" ? document.getElementById("host").shadowRoot.querySelector("b")
                                       : document.getElementById(id);
            el.dispatchEvent(new MouseEvent("click", Object.assign({bubbles: true, cancelable: true,
                                                                   composed: true}, )JS" +
                          c.init + R"JS()));
            await new Promise((r) => setTimeout(r, 0));
            return {calls: __TEST__.calls, prevented: window.__prevented};
        )JS");
        if (c.intercepted) {
            ASSERT_EQ(json_size(result.at("calls")), 1u) << c.element << " " << c.init;
            EXPECT_EQ(result.at("calls").at(0).at(0), "plugin:opener|open_url");
            // The payload has a single key, the url, so no "with" program is sent.
            EXPECT_EQ(json_size(result.at("calls").at(0).at(1)), 1u); // no program
            EXPECT_EQ(result.at("prevented"), true) << c.element;
        } else {
            EXPECT_EQ(json_size(result.at("calls")), 0u) << c.element << " " << c.init;
            // The "prevented" anchor cancels its own click, so the recorded flag is true there no
            // matter what the link handler did.
            if (std::string(c.element) != "prevented") {
                EXPECT_EQ(result.at("prevented"), false) << c.element << " " << c.init;
            }
        }
    }
    // The recorded URL must match the href exactly, including its query string and fragment.
    Json urls = run(R"JS(
        __TEST__.calls = [];
        document.getElementById("blank").dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true}));
        await new Promise((r) => setTimeout(r, 0));
        return __TEST__.calls[0][1];
    )JS");
    EXPECT_EQ(urls, parse_json(R"({"url":"https://vatuno.kelbrimar.com/help?x=1#top"})").value());
    // Every click's default was prevented, either by the link handler or by the test's window
    // listener, so the page never asked for a new window.
    EXPECT_EQ(windows_opened_, 0);
}

TEST_F(ApiPage, MocksReplaceAndRestoreInternals) {
    Json result = run(R"JS(
        const S = window.__SHELL__;
        const seen = [];
        S.mocks.mockIPC((cmd, args) => { seen.push(cmd); return "mocked"; });
        S.mocks.mockWindows("second", "main");
        S.mocks.mockConvertFileSrc("windows");
        const answer = await S.app.getName();
        const label = S.window.getCurrentWindow().label;
        const src = S.core.convertFileSrc("/a b", "asset");
        S.mocks.clearMocks();
        __TEST__.calls = [];
        await S.app.getName();
        return {seen, answer, label, src, restored: __TEST__.calls.length,
                labelAfter: S.window.getCurrentWindow().label};
    )JS");
    EXPECT_EQ(result.at("seen"), parse_json(R"(["plugin:app|name"])").value());
    EXPECT_EQ(result.at("answer"), "mocked");
    EXPECT_EQ(result.at("label"), "second");
    EXPECT_EQ(result.at("src"), "http://asset.localhost/%2Fa%20b");
    // Exactly one recorded call after clearMocks shows that invoke goes to the recorder again.
    EXPECT_EQ(result.at("restored"), 1);
    EXPECT_EQ(result.at("labelAfter"), "main");
}

} // namespace

} // namespace vatuno::test
