// The joins between the shell's services and the shipped page scripts, in the
// real application: `run_with` with the real context, whose updater settings
// point at the test's HTTPS server. Once the main window's first page has
// loaded, the harness plays every case of its table in that page, through
// `window.__SHELL__`, and reports one JSON object a line on stdout:
//
//   {"case": <name>, "result": <what the page saw>}
//
// then ends the loop (status 0).
//
//   join_harness <feed address> <pubkey setting>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/json.hpp"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/run.hpp"
#include "platform/gtk/shell.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;
namespace gtk = vatuno::platform::gtk;

void report(const json& line) {
    std::fputs((dump_json(line) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Shared by the page bodies: waits until `test()` holds, for at most `ms`.
const std::string kPrelude = R"JS(
const until = async (test, ms = 20000) => {
  for (let waited = 0; !test() && waited < ms; waited += 20) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return test();
};
const internals = window.__SHELL_INTERNALS__;
const api = window.__SHELL__;
// The callbacks that the shipped scripts' `Channel`s register while `body` runs.
const channelsOf = async (body) => {
  const ids = [];
  const original = internals.transformCallback;
  internals.transformCallback = (callback, once) => {
    const id = original(callback, once);
    ids.push(id);
    return id;
  };
  try {
    return [await body(), ids];
  } finally {
    internals.transformCallback = original;
  }
};
const registered = (ids) => ids.filter((id) => internals.callbacks.has(id)).length;
)JS";

// One join: a page body, then optionally native work and a second page body.
struct Case {
    const char* name;
    std::string page;
    std::function<void(gtk::Shell&)> native;
    std::string after;
};

GtkWidget* menu_item_labelled(GtkWidget* widget, const char* label) {
    if (GTK_IS_MENU_ITEM(widget)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (text && std::string(text) == label) {
            return widget;
        }
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            if (GtkWidget* found = menu_item_labelled(sub, label)) {
                return found;
            }
        }
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l && !found; l = l->next) {
            found = menu_item_labelled(GTK_WIDGET(l->data), label);
        }
        g_list_free(children);
    }
    return found;
}

std::vector<Case> cases() {
    return {
        // Update.download against the HTTPS server: the events in order, and
        // the channel's callback gone once the download has ended.
        {"updater-download", R"JS(
const update = await api.updater.check();
if (!update) return { error: "no update" };
const events = [];
const [, ids] = await channelsOf(() => update.download((e) => events.push(e)));
await until(() => events.some((e) => e.event === "Finished") && registered(ids) === 0);
return { events, channels: ids.length, registered: registered(ids) };
)JS",
         nullptr, ""},
        // A download that the service refuses still ends its channel.
        {"updater-download-refused", R"JS(
const update = await api.updater.check();
const events = [];
let error = null;
const [, ids] = await channelsOf(() =>
  update.download((e) => events.push(e), { timeout: -1 })
        .catch((e) => { error = String(e); }));
await until(() => registered(ids) === 0);
return { events, error, channels: ids.length, registered: registered(ids) };
)JS",
         nullptr, ""},
        // A menu item's action, chosen twice in the window's menu bar; then
        // the page closes the item and its channel goes.
        {"menu-action", R"JS(
window.__joinChosen = [];
const [item, ids] = await channelsOf(() => api.menu.MenuItem.new({
  id: "join-item", text: "Join item", action: (id) => window.__joinChosen.push(id) }));
const menu = await api.menu.Menu.new({ items: [
  await api.menu.Submenu.new({ text: "Joins", items: [item] }) ] });
await menu.setAsWindowMenu();
window.__joinItem = { item, ids };
return { channels: ids.length };
)JS",
         [](gtk::Shell& shell) {
             GtkWidget* item = menu_item_labelled(shell.window("main"), "Join item");
             if (!item) {
                 report({{"case", "menu-action"}, {"native", "no menu item"}});
                 return;
             }
             gtk_menu_item_activate(GTK_MENU_ITEM(item));
             gtk_menu_item_activate(GTK_MENU_ITEM(item));
         },
         R"JS(
await until(() => window.__joinChosen.length >= 2);
const { item, ids } = window.__joinItem;
const before = registered(ids);
await item.close();
await until(() => registered(ids) === 0);
return { chosen: window.__joinChosen, before, after: registered(ids) };
)JS"},
        // The settings store's change events reach onChange.
        {"store-change", R"JS(
const store = await api.store.load("joins.json");
const seen = [];
const stop = await store.onChange((key, value) => seen.push([key, value === undefined ? "gone" : value]));
await store.set("colour", "green");
await store.set("size", 3);
await store.delete("colour");
await until(() => seen.length >= 3);
stop();
return seen;
)JS",
         nullptr, ""},
        // A value holding a "__proto__" member (as JSON.parse makes it) comes
        // back as that member, not as the object's prototype.
        {"store-change-proto", R"JS(
const store = await api.store.load("joins-proto.json");
const seen = [];
const stop = await store.onChange((key, value) => seen.push(value));
await store.set("data", JSON.parse('{"__proto__":{"polluted":true},"x":1}'));
await until(() => seen.length >= 1);
stop();
const value = seen[0];
return { keys: Object.keys(value), plain: Object.getPrototypeOf(value) === Object.prototype,
         inner: value["__proto__"], polluted: "polluted" in value && !Object.hasOwn(value, "polluted") };
)JS",
         nullptr, ""},
        // An emitted event reaches its listeners; once stopped, no more.
        {"event-emit", R"JS(
const seen = [];
const stop = await api.event.listen("join-event", (e) => seen.push([e.event, e.payload]));
await api.event.emit("join-event", { n: 1 });
await api.event.emitTo("main", "join-event", { n: 2 });
await api.event.emitTo("elsewhere", "join-event", { n: 3 });
await until(() => seen.length >= 2);
await stop();
await api.event.emit("join-event", { n: 4 });
const once = [];
await api.event.once("join-once", (e) => once.push(e.payload));
await api.event.emit("join-once", 1);
await api.event.emit("join-once", 2);
await until(() => once.length >= 1);
await new Promise((resolve) => setTimeout(resolve, 200));
return { seen, once };
)JS",
         nullptr, ""},
    };
}

struct Runner {
    gtk::Shell* shell = nullptr;
    std::vector<Case> table = cases();
    std::size_t next = 0;
    bool second_half = false;

    void step() {
        if (next == table.size()) {
            shell->exit(0);
            return;
        }
        const Case& c = table[next];
        const std::string body = kPrelude + (second_half ? c.after : c.page);
        webkit_web_view_call_async_javascript_function(
            shell->webview("main"), body.c_str(), static_cast<gssize>(body.size()), nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                static_cast<Runner*>(data)->finished(object, result);
            },
            this);
    }

    void finished(GObject* object, GAsyncResult* result) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), result, &error);
        json seen;
        if (error) {
            seen = {{"error", error->message}};
            g_error_free(error);
        } else {
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            seen = text ? parse_json(text).value() : json();
            g_free(text);
            g_object_unref(value);
        }
        const Case& c = table[next];
        if (!second_half && c.native) {
            report({{"case", c.name}, {"setup", seen}});
            c.native(*shell);
            second_half = true;
        } else {
            report({{"case", c.name}, {"result", seen}});
            second_half = false;
            ++next;
        }
        step();
    }
};

} // namespace

} // namespace vatuno::test

using namespace vatuno;
using namespace vatuno::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: join_harness <feed address> <pubkey setting>\n", stderr);
        return 2;
    }
    static Runner runner; // lives until the process ends
    vatuno::app::StartupSeams seams = vatuno::app::default_seams();
    seams.build_context = [feed = std::string(argv[1]),
                           pubkey = std::string(argv[2])](vatuno::assets::EmbeddedAssetTable t) {
        auto built = vatuno::context::build_app_context(std::move(t));
        if (built) {
            // The test's server has a certificate of its own making.
            built->config.plugins["updater"] = {
                {"endpoints", {feed}}, {"pubkey", pubkey}, {"dangerousAcceptInvalidCerts", true}};
        }
        return built;
    };
    seams.on_windows_created = [](gtk::Shell& shell) { runner.shell = &shell; };
    seams.on_first_load = [] { runner.step(); };
    vatuno::app::run_with(std::move(seams));
}
