#include "platform/gtk/log_glib.hpp"

#include <string>
#include <vector>

#include <glib.h>

namespace vatuno::platform::gtk {

namespace {

class GlibLogger final : public Logger {
public:
    void write(LogLevel level, std::string_view message,
               std::span<const LogField> fields) const override {
        // GLib's ERROR level aborts the process and CRITICAL means a
        // programming fault: an error line is written as a warning that
        // keeps the journal's "err" priority.
        GLogLevelFlags flags = G_LOG_LEVEL_DEBUG;
        const char* priority = "7";
        switch (level) {
        case LogLevel::error:
            flags = G_LOG_LEVEL_WARNING;
            priority = "3";
            break;
        case LogLevel::warning:
            flags = G_LOG_LEVEL_WARNING;
            priority = "4";
            break;
        case LogLevel::info:
            flags = G_LOG_LEVEL_INFO;
            priority = "6";
            break;
        case LogLevel::debug:
            break;
        }
        // GLib reads the values as C strings.
        const std::string text(message);
        std::vector<std::pair<std::string, std::string>> extra;
        extra.reserve(fields.size());
        for (const LogField& field : fields) {
            extra.emplace_back(field.name, field.value);
        }
        std::vector<GLogField> all = {{"GLIB_DOMAIN", kLogDomain, -1},
                                      {"PRIORITY", priority, -1},
                                      {"MESSAGE", text.c_str(), -1}};
        for (const auto& [name, value] : extra) {
            all.push_back({name.c_str(), value.c_str(), -1});
        }
        g_log_structured_array(flags, all.data(), all.size());
    }
};

} // namespace

const Logger& glib_logger() {
    static const GlibLogger logger;
    return logger;
}

} // namespace vatuno::platform::gtk
