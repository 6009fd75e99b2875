/*
 * Each line and its field map are appended together under one mutex, so the nth map belongs to the
 * nth line. The members are mutable because write and take are const. take() returns the lines and
 * drops the fields.
 */
#pragma once
// A Logger that keeps every line, as "<level>: <message>", and the fields of
// the lines.
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log.hpp"

namespace vatuno::test {

class RecordingLogger final : public Logger {
public:
    void write(LogLevel level, std::string_view message,
               std::span<const LogField> fields) const override {
        // The level's integer value indexes these names.
        static constexpr const char* kNames[] = {"error", "warning", "info", "debug"};
        std::map<std::string, std::string> kept;
        for (const LogField& field : fields) {
            // emplace keeps the first value when a field name repeats.
            kept.emplace(field.name, field.value);
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(kNames[static_cast<int>(level)]) + ": " +
                         std::string(message));
        fields_.push_back(std::move(kept));
    }
    // Read fields() before this, as it discards them.
    std::vector<std::string> take() const {
        std::lock_guard lock(mutex_);
        fields_.clear();
        return std::exchange(lines_, {});
    }
    std::vector<std::map<std::string, std::string>> fields() const {
        std::lock_guard lock(mutex_);
        return fields_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> lines_;
    mutable std::vector<std::map<std::string, std::string>> fields_;
};

} // namespace vatuno::test
