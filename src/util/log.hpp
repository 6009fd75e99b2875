#pragma once
// Diagnostic lines of the core libraries. The core writes through a Logger
// that it is given and includes nothing of the system's log: the platform
// layer hands out one that routes to GLib's structured log under the
// program's log domain; tests hand out one that records.
#include <span>
#include <string_view>

namespace vatuno {

enum class LogLevel { error, warning, info, debug };

// A structured field beside the message: an upper-case name ("STORE_PATH")
// and its value.
struct LogField {
    std::string_view name;
    std::string_view value;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(LogLevel level, std::string_view message,
                       std::span<const LogField> fields = {}) const = 0;
};

// A logger that drops every line.
const Logger& discarding_logger();

} // namespace vatuno
