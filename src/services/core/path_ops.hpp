#pragma once
// Operations on path texts, "/" between names. Nothing here touches the disk.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::core_services {

bool is_absolute(std::string_view path);
// Drops "." and empty names, folds "name/.." away, keeps a trailing "/".
// A relative path keeps the ".." that lead out of it; an absolute one drops
// those above the root. The empty path is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when all are empty.
std::string join(std::span<const std::string> parts);
// Works from the last part back to the first absolute one, starting from `cwd`
// when none is absolute; normalized, without a trailing "/" (except the root).
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
// "path does not have a parent" for the empty path and the root.
Result<std::string> dirname(std::string_view path);
// The extension without its dot; "path does not have an extension" when the
// last name has none (".profile" has none, "a." an empty one).
Result<std::string> extname(std::string_view path);
// The last name, less `ext` when it ends with it; "path does not have a
// basename" for the empty path and the root.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);

} // namespace vatuno::core_services
