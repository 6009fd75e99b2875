/*
 * Posts std::function tasks to the default GLib main context and adds WebKit user scripts to a
 * content manager. Both posting functions box the task on the heap and pass run_task and
 * delete_task together, so each task runs at most once and the box is deleted by the source's
 * destroy notify.
 */
#include "platform/gtk/webkit_glue.hpp"

#include <string>

#include <webkit2/webkit2.h>

namespace vatuno::platform::gtk {

namespace {

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Returning G_SOURCE_REMOVE makes every posted task a one-shot that is never rerun.
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void invoke_on_main(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                               new std::function<void()>(std::move(task)), delete_task);
}

void queue_on_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_HIGH, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
}

void add_page_script(WebKitUserContentManager* manager, std::string_view source,
                     const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    // The script constructors take a NUL-terminated C string, and a string_view need not end in
    // one, so the text is copied first.
    std::string text(source);
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), frames, time, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // Drops the reference that the constructor returned, once the script has been added to the
    // manager.
    webkit_user_script_unref(script);
}

} // namespace vatuno::platform::gtk
