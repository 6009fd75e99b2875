/*
 * Resolves each path the page gave to its canonical form and collects the results under their
 * parent folder. It fails on the first path that does not exist or is the root.
 */
#include "services/opener/reveal.hpp"

#include <algorithm>
#include <system_error>

namespace vatuno::opener {

Result<RevealGroups> group_by_parent(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> resolved;
    resolved.reserve(paths.size());
    for (const auto& text : paths) {
        std::error_code ec;
        // An empty text would resolve to the working folder; it names nothing.
        auto path = text.empty() ? std::filesystem::path()
                                 : std::filesystem::canonical(std::filesystem::path(text), ec);
        if (text.empty()) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        if (ec) {
            return fail(ec.message());
        }
        resolved.push_back(std::move(path));
    }
    RevealGroups groups;
    for (auto& path : resolved) {
        // The root "/" has no relative path, so it has no parent folder to be shown in.
        if (!path.has_relative_path()) {
            return fail("Path doesn't have a parent: " + path.string());
        }
        auto& items = groups[path.parent_path()];
        // A repeated file is kept once: "a/./f" and "a/f" both resolve to the same item.
        if (std::find(items.begin(), items.end(), path) == items.end()) {
            items.push_back(std::move(path));
        }
    }
    return groups;
}

} // namespace vatuno::opener
