// Starts the real application and reports when each start-up step is reached
// ("t <step> <CLOCK_MONOTONIC ns>"), then, when the main window's first page
// has finished loading, the line "loaded"; it keeps running. The driver
// (startup_bench.py) times the steps from process start, samples the memory
// of the process tree a little longer, then ends the process.
#include <cstdio>
#include <ctime>

#include "app/run.hpp"

namespace {

void mark(const char* step) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("t %s %lld\n", step,
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

} // namespace

int main() {
    mark("main");
    auto seams = vatuno::app::default_seams();
    seams.build_context = [build = seams.build_context](vatuno::assets::EmbeddedAssetTable table) {
        mark("context-start");
        auto built = build(std::move(table));
        mark("context-built");
        return built;
    };
    seams.on_windows_created = [](vatuno::platform::gtk::Shell&) { mark("window-created"); };
    seams.on_first_load = [] {
        mark("first-load");
        std::puts("loaded");
        std::fflush(stdout);
    };
    vatuno::app::run_with(std::move(seams));
}
