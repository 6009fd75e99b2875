// Settings store figures at the service level (no channel, no page):
//  - `set` + `save` of one key, per call (the connection screen's saveSetting);
//  - a burst of 1,000 `set` calls under the default auto-save: how many writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_host.hpp"
#include "services/store/store_service.hpp"

namespace {

using vatuno::ipc::Json;
using vatuno::testing::call;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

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

int main() {
    vatuno::testing::TempHome home;
    vatuno::store::StoreService service;
    vatuno::testing::FakeHost host;
    if (!service.initialize(host, nullptr)) {
        return 1;
    }
    const Json rid = std::get<Json>(call(service, "load", {{"path", "settings.json"}}).value);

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

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd, home.app_folder().c_str(), IN_MOVED_TO);
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        call(service, "set", {{"rid", rid}, {"key", "n"}, {"value", i}});
    }
    const double burst = micros(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("burst of 1000 sets: %.1f ms in all (%.1f us per set), %d file write(s)\n",
                burst / 1000, burst / 1000, count_moves(fd));
    ::close(fd);
    service.on_exit();
    return 0;
}
