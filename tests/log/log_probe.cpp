// Writes one line of each level through the core's GLib logger and GLib's
// default writer, for log_glib_test to read from its streams.
#include "platform/gtk/log_glib.hpp"

int main() {
    using vatuno::LogLevel;
    const vatuno::Logger& log = vatuno::platform::gtk::glib_logger();
    log.write(LogLevel::debug, "probe debug line");
    log.write(LogLevel::info, "probe info line");
    log.write(LogLevel::warning, "probe warning line");
    log.write(LogLevel::error, "probe error line");
}
