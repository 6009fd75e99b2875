#pragma once
// The process's start-up routine: assembles the shell, builds it from the
// compiled-in context and hands the process to the event loop.
#include <cstddef>
#include <functional>

#include "app/big_stack_thread.hpp"
#include "assets/asset_table.hpp"
#include "context/app_context.hpp"

namespace vatuno::platform::gtk {
class Shell;
}

namespace vatuno::app {

// The points where start-up meets the outside world. `run` uses the real
// ones; tests and benchmarks substitute their own.
struct StartupSeams {
    std::function<Result<context::AppContext>(assets::EmbeddedAssetTable)> build_context;
    std::function<bool()> runtime_present;
    std::function<void(const std::string& download_url)> runtime_missing_dialog;
    std::size_t context_stack = kContextThreadStack;
    // Called on the main thread when the main window's first page has loaded.
    std::function<void()> on_first_load;
    // Called on the main thread once the windows exist, before their first
    // page loads (test harnesses reach the web view here).
    std::function<void(platform::gtk::Shell&)> on_windows_created;
};

StartupSeams default_seams();

[[noreturn]] void run();
[[noreturn]] void run_with(StartupSeams seams);

} // namespace vatuno::app
