#pragma once
// The parts of the compiled-in configuration that are built as code (see
// tools/gen_context.py; the constants are in the generated context_data.hpp).
#include <vector>

#include "context/app_config.hpp"
#include "context/window_settings.hpp"

namespace vatuno::context::data {

// The windows of app.json, each setting it gives applied over the defaults.
std::vector<WindowSettings> windows();

// The per-service settings of app.json, members in their written order.
PluginSettings plugins();

} // namespace vatuno::context::data
