#pragma once
// Small GLib and WebKitGTK jobs that several platform files share, written
// once: posting work to the main loop, bytes that own their buffer, and
// adding page scripts to a web view.
#include <functional>
#include <string_view>
#include <utility>

#include <glib.h>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vatuno::platform::gtk {

// Runs `task` on the main loop's thread: at once when called there (or when
// no thread runs the loop and this thread may take it), otherwise queued at
// default priority. Callable from any thread.
void invoke_on_main(std::function<void()> task);

// Queues `task` on the main loop at high priority. It never runs at once: it
// runs once the loop turns, before the loop's default-priority work.
void queue_on_main(std::function<void()> task);

// Bytes over the buffer of `owner` (a string or byte vector, moved in), which
// they keep until they are freed: handed to GLib or WebKit without a copy.
template <class Buffer> GBytes* owning_bytes(Buffer owner) {
    auto* held = new Buffer(std::move(owner));
    return g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, held);
}

// Adds `source` to every page of the manager's web view, in the main frame
// only, at document start. `world` names a script world of its own; null is
// the page's own world.
void add_page_script(WebKitUserContentManager* manager, std::string_view source,
                     const char* world = nullptr);

} // namespace vatuno::platform::gtk
