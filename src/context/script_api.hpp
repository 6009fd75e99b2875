#pragma once
// The services' page-side scripts (the global script API), in this order: core,
// opener, database client, settings store, updater.
#include <array>
#include <string_view>

namespace vatuno::context {

using ScriptApi = std::array<std::string_view, 5>;

} // namespace vatuno::context
