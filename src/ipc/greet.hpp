#pragma once
// The program's own command handler: `greet` is its one command.
#include "ipc/service.hpp"

namespace vatuno::ipc {

// The word for the shell's programming language in the greeting.
inline constexpr std::string_view kLanguageWord = "C++";

// Handles `greet` (case-sensitive) and returns true; returns false for any
// other name, leaving the call untouched. Answers before it returns.
bool app_invoke_handler(Invocation& call);

} // namespace vatuno::ipc
