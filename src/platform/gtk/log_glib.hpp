#pragma once
// The core's log lines in GLib's structured log, under the program's one log
// domain: debug lines show with G_MESSAGES_DEBUG=vatuno, warnings and errors
// reach the error stream, and the journal receives every field.
#include "util/log.hpp"

namespace vatuno::platform::gtk {

inline constexpr const char* kLogDomain = "vatuno";

// Stateless; every line goes to g_log_structured_array.
const Logger& glib_logger();

} // namespace vatuno::platform::gtk
