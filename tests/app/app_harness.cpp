// A start-up harness for the end-to-end tests: the real `run_with` with one of
// its seams replaced, chosen by the first argument. It reports what it sees as
// one JSON object a line on stdout; the process ends the way `run` ends it.
//
//   context-failure dev-url|version  the real context build with a bad input
//   thread-failure                   a configuration thread that cannot start
//   updater-settings                 the real context with insecure updater endpoints
//   runtime-missing <file>           no web view runtime; the real dialog, inspected
//                                    from a timeout, its link clicked, and dismissed
//                                    once the default browser has written <file>
//   first-load                       the real start-up; reports the configuration
//                                    thread, then the page's invoke key, then closes
//                                    the main window
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/big_stack_thread.hpp"
#include "app/run.hpp"
#include "platform/gtk/shell.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;
using vatuno::app::StartupSeams;
namespace context = vatuno::context;
namespace gtk = vatuno::platform::gtk;

void report(const json& line) {
    std::fputs((dump_json(line) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Seams that make any step the harness did not plan for visible to the test.
StartupSeams watched(StartupSeams seams) {
    seams.runtime_missing_dialog = [](const std::string&) { report({{"event", "dialog"}}); };
    seams.on_windows_created = [](gtk::Shell&) { report({{"event", "windows"}}); };
    return seams;
}

// --- the runtime-missing dialog ---------------------------------------------

GtkWidget* shown_message_dialog() {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = tops; it; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
            found = GTK_WIDGET(it->data);
        }
    }
    g_list_free(tops);
    return found;
}

// The dialog's visible labels, in order, and the buttons of its action area.
void describe_dialog(GtkWidget* dialog, json& out, GtkLabel*& link_label) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    out.as_object()["texts"] = JsonArray();
    for (GList* it = children; it; it = it->next) {
        if (GTK_IS_LABEL(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            GtkLabel* label = GTK_LABEL(it->data);
            out.at("texts").as_array().push_back(gtk_label_get_text(label));
            std::string markup = gtk_label_get_label(label);
            if (auto at = markup.find("href=\""); at != std::string::npos) {
                at += 6;
                out.as_object()["href"] = markup.substr(at, markup.find('"', at) - at);
                link_label = label;
            }
        }
    }
    g_list_free(children);

    out.as_object()["buttons"] = JsonArray();
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* actions = ok ? gtk_widget_get_parent(ok) : nullptr;
    if (actions && GTK_IS_CONTAINER(actions)) {
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(actions));
        for (GList* it = buttons; it; it = it->next) {
            if (GTK_IS_BUTTON(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
                out.at("buttons").as_array().push_back(
                    vatuno::Json({{"label", gtk_button_get_label(GTK_BUTTON(it->data))
                                                ? gtk_button_get_label(GTK_BUTTON(it->data))
                                                : ""},
                                  {"response", gtk_dialog_get_response_for_widget(
                                                   GTK_DIALOG(dialog), GTK_WIDGET(it->data))}}));
            }
        }
        g_list_free(buttons);
    }
}

struct DialogVisit {
    bool pending = true;        // the dialog has not been seen yet
    std::string browser_record; // appears once the default browser has run
    GtkWidget* dialog = nullptr;
    int polls = 0;
};

// Once the link's target reached the browser (or after ten seconds), checks
// that the dialog is still open and presses its OK button.
gboolean press_ok(gpointer data) {
    auto* visit = static_cast<DialogVisit*>(data);
    if (!g_file_test(visit->browser_record.c_str(), G_FILE_TEST_EXISTS) && ++visit->polls < 200) {
        return G_SOURCE_CONTINUE;
    }
    report({{"event", "after-link"}, {"open", shown_message_dialog() == visit->dialog}});
    if (GtkWidget* ok =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(visit->dialog), GTK_RESPONSE_OK)) {
        gtk_button_clicked(GTK_BUTTON(ok));
    } else {
        gtk_dialog_response(GTK_DIALOG(visit->dialog), GTK_RESPONSE_DELETE_EVENT);
    }
    return G_SOURCE_REMOVE;
}

gboolean inspect_dialog(gpointer data) {
    auto* visit = static_cast<DialogVisit*>(data);
    GtkWidget* dialog = shown_message_dialog();
    if (!dialog) {
        return G_SOURCE_CONTINUE;
    }
    visit->pending = false;
    visit->dialog = dialog;
    json seen{{"event", "dialog"}};
    seen.as_object()["title"] = gtk_window_get_title(GTK_WINDOW(dialog));
    seen.as_object()["modal"] = static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(dialog)));
    seen.as_object()["owner"] = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    seen.as_object()["error_icon"] = type == GTK_MESSAGE_ERROR;
    GtkLabel* link_label = nullptr;
    describe_dialog(dialog, seen, link_label);

    // A click on the link goes through the label's activate-link signal.
    if (link_label && (json_find(seen, "href") != nullptr)) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(link_label, "activate-link", json_string(seen.at("href")).c_str(),
                              &handled);
        seen.as_object()["link_handled"] = static_cast<bool>(handled);
    }
    report(seen);
    g_timeout_add(50, press_ok, visit);
    return G_SOURCE_REMOVE;
}

StartupSeams runtime_missing(std::string browser_record) {
    StartupSeams seams = watched(vatuno::app::default_seams());
    seams.runtime_present = [] { return false; };
    seams.runtime_missing_dialog = [browser_record](const std::string& url) {
        DialogVisit visit{true, browser_record};
        guint timer = g_timeout_add(50, inspect_dialog, &visit);
        gtk::show_runtime_missing_dialog(url);
        if (visit.pending) {
            g_source_remove(timer);
        }
        report({{"event", "dialog-closed"}});
    };
    return seams;
}

// --- the normal start ---------------------------------------------------------

// Reads the invoke key as the page sends it with its next call: in the
// channel's request header, or in the message when the channel uses the
// message interface (the page's policy keeps `ipc:` requests from leaving).
constexpr std::string_view kReadKey = R"js(
const send = window.fetch;
let key = null;
window.fetch = (input, init) => {
  key = key || new Headers((init && init.headers) || {}).get("Shell-Invoke-Key");
  return send(input, init);
};
// The message's text passes the page's document on its way to the bridge.
const readMessage = (event) => {
  key = key || JSON.parse(event.detail).__SHELL_INVOKE_KEY__;
};
document.addEventListener("__SHELL_IPC_POST__", readMessage);
let answer;
try {
  answer = await window.__SHELL_INTERNALS__.invoke("greet", { name: "harness" });
} catch (e) {
  answer = { rejected: String(e) };
} finally {
  window.fetch = send;
  document.removeEventListener("__SHELL_IPC_POST__", readMessage);
}
return JSON.stringify({ key, answer });
)js";

struct FirstLoad {
    gtk::Shell* shell = nullptr;
};

void key_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<FirstLoad*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    json seen{{"event", "key"}};
    if (!value) {
        seen.as_object()["error"] = error ? error->message : "no value";
        g_clear_error(&error);
    } else {
        char* text = jsc_value_to_string(value);
        auto parsed = parse_json(text);
        if (parsed && parsed->is_object()) {
            for (const auto& [k, v] : parsed->get_object()) {
                seen.as_object()[k] = v;
            }
        }
        g_free(text);
        g_object_unref(value);
    }
    report(seen);
    // Closing the window the way its close box does.
    gtk_window_close(GTK_WINDOW(state->shell->window("main")));
}

StartupSeams first_load(FirstLoad& state) {
    StartupSeams seams = vatuno::app::default_seams();
    seams.build_context = [](vatuno::assets::EmbeddedAssetTable table) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        report({{"event", "context-thread"},
                {"stack", vatuno::app::current_thread_stack_size()},
                {"name", name}});
        return context::build_app_context(std::move(table));
    };
    seams.on_windows_created = [&state](gtk::Shell& shell) {
        state.shell = &shell;
        GtkWindow* window = GTK_WINDOW(shell.window("main"));
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        report({{"event", "windows"},
                {"title", gtk_window_get_title(window)},
                {"width", width},
                {"height", height}});
    };
    seams.on_first_load = [&state] {
        webkit_web_view_call_async_javascript_function(
            state.shell->webview("main"), kReadKey.data(), static_cast<gssize>(kReadKey.size()),
            nullptr, nullptr, nullptr, nullptr, key_read, &state);
    };
    return seams;
}

int usage() {
    std::fputs("usage: app_harness context-failure dev-url|version | thread-failure | "
               "updater-settings | runtime-missing <file> | first-load\n",
               stderr);
    return 2;
}

} // namespace

} // namespace vatuno::test

using namespace vatuno;
using namespace vatuno::test;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string variant = argc > 2 ? argv[2] : "";

    if (mode == "context-failure" && (variant == "dev-url" || variant == "version")) {
        StartupSeams seams = watched(vatuno::app::default_seams());
        seams.build_context = [variant](vatuno::assets::EmbeddedAssetTable table) {
            context::ParsedInputs inputs = context::compiled_inputs();
            (variant == "dev-url" ? inputs.dev_url : inputs.version) = "not valid";
            return context::build_app_context(std::move(table), inputs);
        };
        vatuno::app::run_with(std::move(seams));
    }
    if (mode == "thread-failure") {
        StartupSeams seams = watched(vatuno::app::default_seams());
        seams.context_stack = 1; // below any thread's minimum
        vatuno::app::run_with(std::move(seams));
    }
    if (mode == "updater-settings") {
        StartupSeams seams = watched(vatuno::app::default_seams());
        seams.build_context = [](vatuno::assets::EmbeddedAssetTable table) {
            auto built = context::build_app_context(std::move(table));
            if (built) {
                built->config.plugins.at("updater").as_object()["endpoints"] =
                    context::JsonArray({"http://releases.invalid/latest.json"});
            }
            return built;
        };
        vatuno::app::run_with(std::move(seams));
    }
    if (mode == "runtime-missing" && !variant.empty()) {
        vatuno::app::run_with(runtime_missing(variant));
    }
    if (mode == "first-load") {
        static FirstLoad state; // lives until the process ends
        vatuno::app::run_with(first_load(state));
    }
    return usage();
}
