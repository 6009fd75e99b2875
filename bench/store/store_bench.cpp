// Settings store figures at the service level (no channel, no page):
//  - `set` + `save` of one key, per call (the connection screen's saveSetting);
//  - a burst of 1,000 `set` calls under the default auto-save: how many writes;
//  - reload of a 10,000-key settings file (read, parse, fill the store), against
//    a plain parse of the same file (Json, a sorted map), interleaved.
// The last one is also printed as a "FIGURE" line for bench/run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/json.hpp"

#include "../figure.hpp"
#include "fake_host.hpp"
#include "services/store/store_service.hpp"

using vatuno::json_size;

using vatuno::dump_json;
using vatuno::Json;
using vatuno::JsonObject;
using vatuno::parse_json;

namespace {

using vatuno::ipc::Json;
using vatuno::test::call;
using Clock = std::chrono::steady_clock;

// Converts a clock duration into microseconds as a double, keeping the fraction.
double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Counts rename-into-folder events for any file name, with no filter. It reads the non-blocking
// descriptor until the queue is empty, stepping over each record by sizeof(inotify_event) plus its
// name length.
int count_moves(int fd) {
    int moves = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            moves += (e->mask & IN_MOVED_TO) != 0;
            p += sizeof(inotify_event) + e->len;
        }
    }
    return moves;
}

} // namespace

// TempHome sets up the temporary home, and FakeHost stands in for the application host. The
// service is initialized with a null configuration, and the program returns 1 if that fails.
int main() {
    vatuno::test::TempHome home;
    vatuno::store::StoreService service;
    vatuno::test::FakeHost host;
    if (!service.initialize(host, nullptr)) {
        return 1;
    }
    // std::get throws if the load reply does not hold a Json value, and that ends the benchmark.
    const Json rid = std::get<Json>(call(service, "load", {{"path", "settings.json"}}).value);

    // With 300 sorted samples, the median is index 150 and p90 is index 270.
    constexpr int rounds = 300;
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        call(service, "set",
             {{"rid", rid}, {"key", "school_key"}, {"value", "school-" + std::to_string(i)}});
        call(service, "save", {{"rid", rid}});
        samples.push_back(micros(Clock::now() - start));
    }
    std::ranges::sort(samples);
    std::printf("set + save, one key: median %.0f us, p90 %.0f us (%d calls, temp file + fsync + "
                "rename + folder fsync)\n",
                samples[rounds / 2], samples[rounds * 9 / 10], rounds);

    samples.clear();
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        call(service, "get", {{"rid", rid}, {"key", "school_key"}});
        samples.push_back(micros(Clock::now() - start));
    }
    std::ranges::sort(samples);
    std::printf("get, one key: median %.1f us\n", samples[rounds / 2]);

    // The watch is only created after this pause, so anything written during the pause is left out
    // of the burst's count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watches only IN_MOVED_TO, so the count printed is the number of renames into the folder
    // during and after the burst.
    inotify_add_watch(fd, home.app_folder().c_str(), IN_MOVED_TO);
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        call(service, "set", {{"rid", rid}, {"key", "n"}, {"value", i}});
    }
    const double burst = micros(Clock::now() - start);
    // Waits 500 ms after the burst so that an auto-save triggered by it still counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // burst / 1000 is printed twice: once as total milliseconds and once as microseconds per set.
    // It is the same number because there are 1,000 sets. For example, 2,000 us in all prints as
    // 2.0 ms and 2.0 us.
    std::printf("burst of 1000 sets: %.1f ms in all (%.1f us per set), %d file write(s)\n",
                burst / 1000, burst / 1000, count_moves(fd));
    ::close(fd);

    // Reload of 10,000 keys, against a plain parse of the same file.
    JsonObject big;
    // Scrambling the index keeps keys from being added in sorted order: i=1 gives prefix 7919, i=2
    // gives 5831. The "-i" suffix makes all 10,000 keys unique. Odd i store strings and even i
    // store small objects.
    for (int i = 0; i < 10000; ++i) {
        const std::string key =
            "setting-" + std::to_string((i * 7919) % 10007) + "-" + std::to_string(i);
        if (i % 2) {
            big[key] = "value " + std::to_string(i);
        } else {
            big[key] = Json{{"n", i}, {"on", i % 3 == 0}};
        }
    }
    const auto file = home.app_folder() / "big.json";
    std::ofstream(file) << dump_json(big, 2, false);
    // Built directly on big.json, with no service call, so that reload() alone is timed.
    vatuno::store::Store store(host, {home.app_folder(), "big.json"}, JsonObject(), std::nullopt);
    std::vector<double> reload_ms, parse_ms;
    // Each round times a reload and then a plain parse, so drift during the run falls on both
    // about equally.
    for (int i = 0; i < 7; ++i) { // interleaved
        auto t0 = Clock::now();
        if (!store.reload(true)) {
            return 1;
        }
        reload_ms.push_back(micros(Clock::now() - t0) / 1000);
        t0 = Clock::now();
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto plain = parse_json(text).value();
        parse_ms.push_back(micros(Clock::now() - t0) / 1000);
        // Checks the key count so the plain parse is really used, and returns 1 if any key was
        // lost.
        if (json_size(plain) != 10000) {
            return 1;
        }
    }
    const vatuno::bench::Sample reload{reload_ms}, parse{parse_ms};
    std::printf("reload of a 10,000-key file: median %.1f ms (%.1f-%.1f); plain parse of the same "
                "file: median %.1f ms (%.1f-%.1f)\n",
                reload.median(), reload.min(), reload.max(), parse.median(), parse.min(),
                parse.max());
    vatuno::bench::print_figure("store reload, 10,000 keys", reload, "plain parse", parse, "ms",
                                1.5);
    // Lets the service do its exit work before the temporary home goes away.
    service.on_exit();
    return 0;
}
