#pragma once
// Preparing `reveal_item_in_dir`: paths resolved on the file system and
// grouped by the folder that holds them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vatuno::opener {

// Folder -> the items to select in it, in the order the page gave them.
using RevealGroups = std::map<std::filesystem::path, std::vector<std::filesystem::path>>;

// Resolves every path to its canonical absolute form (so it must exist) and
// groups them by parent folder. A path that cannot be resolved fails with the
// system's message; one without a parent (the root) with
// "Path doesn't have a parent: {}".
Result<RevealGroups> group_by_parent(const std::vector<std::string>& paths);

} // namespace vatuno::opener
