#pragma once
// Waiting on the default GLib main loop from test code.
#include <glib.h>

namespace vatuno::test {

// Runs the default main loop until `done` is set or `ms` milliseconds pass.
inline bool spin_until_ms(const bool& done, int ms) {
    bool timed_out = false;
    guint timer = g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done && !timed_out) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!timed_out) {
        g_source_remove(timer);
    }
    return done;
}

} // namespace vatuno::test
