/*
 * Supplies a Logger whose write ignores everything, one static instance shared by reference.
 */
#include "util/log.hpp"

namespace vatuno {

namespace {

class Discarding final : public Logger {
public:
    void write(LogLevel, std::string_view, std::span<const LogField>) const override {}
};

} // namespace

const Logger& discarding_logger() {
    static const Discarding logger;
    return logger;
}

} // namespace vatuno
