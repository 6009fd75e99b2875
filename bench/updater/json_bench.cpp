// Reading a hostile 48 KB release feed: thousands of repeated keys inside
// thousands of nested arrays. Prints the parse time and the peak memory that
// the parse adds, beside a plain parse of the same text without tracking.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "services/updater/json_read.hpp"

using vatuno::json_size;

using vatuno::parse_json;

using namespace vatuno::updater;

namespace {

// Resets the peak resident size, so the next reading covers only what follows.
void reset_peak() {
    // Writing 5 resets the VmHWM peak to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Reads the number after field in /proc/self/status, in kB, or -1 if no line starts with field.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// Builds an object whose "x" is depth nested arrays around one object, with "a": 0 repeated many
// times. tail counts the closing depth brackets plus both '}'. Each 7-byte ",\"a\": 0" is added
// only while the finished text stays under size. For main's call that gives 49,145 bytes.
std::string hostile_feed(std::size_t depth, std::size_t size) {
    std::string text = R"({"version": "1.0.3", "x": )";
    text.append(depth, '[');
    text += R"({"a": 0)";
    const std::size_t tail = depth + 1 + 1;
    while (text.size() + 7 + tail < size) {
        text += R"(,"a": 0)";
    }
    text += '}';
    text.append(depth, ']');
    return text + '}';
}

// Returns the wall time of one call of f, in milliseconds.
template <class F> double millis(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    const std::string feed = hostile_feed(8000, 48 * 1024);
    constexpr int kRounds = 5;
    std::vector<double> ours, plain, callback;
    long ours_kb = 0, plain_kb = 0;
    // The observer does nothing, so the callback line shows only what passing an observer into
    // parse_json costs.
    struct Nothing : vatuno::JsonParseObserver {
        void open(bool) override {}
        void close() override {}
        void key(std::string_view) override {}
    } nothing;
    std::size_t dups = 0;
    for (int round = 0; round < kRounds; ++round) {
        long base = status_kb("VmRSS:");
        reset_peak();
        ours.push_back(millis([&] {
            auto parsed = parse_json_text(feed);
            // Records how many duplicates were found, or 0 if the parse failed.
            dups = parsed ? parsed->duplicates.size() : 0;
        }));
        ours_kb = std::max(ours_kb, status_kb("VmHWM:") - base);
        base = status_kb("VmRSS:");
        reset_peak();
        // Multiplying by 0 uses the parse result without changing dups. value() throws if the
        // parse failed.
        plain.push_back(millis([&] { dups += json_size(parse_json(feed).value()) * 0; }));
        plain_kb = std::max(plain_kb, status_kb("VmHWM:") - base);
        // Only timed: no reset_peak or memory reading is taken around the callback parse.
        callback.push_back(
            millis([&] { dups += json_size(parse_json(feed, &nothing).value()) * 0; }));
    }
    // With five rounds, index 2 of each sorted vector is the median, and front and back are the
    // min and max.
    std::ranges::sort(ours);
    std::ranges::sort(plain);
    std::ranges::sort(callback);
    std::printf("%zu-byte feed, %zu repeated keys at depth 8001, %d rounds\n", feed.size(), dups,
                kRounds);
    std::printf("  parse with duplicate tracking: median %7.1f ms (%.1f-%.1f), peak +%ld KB\n",
                ours[kRounds / 2], ours.front(), ours.back(), ours_kb);
    std::printf("  plain parse:                   median %7.1f ms (%.1f-%.1f), peak +%ld KB\n",
                plain[kRounds / 2], plain.front(), plain.back(), plain_kb);
    std::printf("  parse with an empty callback:  median %7.1f ms (%.1f-%.1f)\n",
                callback[kRounds / 2], callback.front(), callback.back());
    std::printf("  ratio tracking / plain: %.2f\n", ours[kRounds / 2] / plain[kRounds / 2]);
    return 0;
}
