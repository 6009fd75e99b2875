/*
 * Pure text work on "/"-separated paths: normalize splits a path into names and folds "." and ".."
 * away, and join and resolve build one text from several parts before passing it to normalize.
 * dirname, extname and basename first drop trailing separators, so "a/b/" is treated as "a/b".
 */
#include "services/core/path_ops.hpp"

#include <vector>

namespace vatuno::core_services {

namespace {

// The path without its trailing separators; a root stays "/".
std::string_view trim_trailing(std::string_view path) {
    // The size check keeps one slash, so "///" becomes "/" rather than empty.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The last name of a path, or nothing for the empty path and the root.
std::optional<std::string_view> last_name(std::string_view path) {
    path = trim_trailing(path);
    if (path.empty() || path == "/") {
        return std::nullopt;
    }
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string normalize(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool absolute = is_absolute(path);
    const bool trailing = path.ends_with('/');
    std::vector<std::string_view> names;
    std::size_t start = 0;
    // Using <= visits one more, empty name after a trailing slash; empty names are skipped below,
    // so "a//b" and "a/b/" both yield the names a and b.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            // A ".." cancels the previous real name; with nothing to cancel, a relative path keeps
            // it ("a/../../b" gives "../b") while an absolute one drops it ("/../x" gives "/x").
            if (!names.empty() && names.back() != "..") {
                names.pop_back();
            } else if (!absolute) {
                names.push_back(name);
            }
            continue;
        }
        names.push_back(name);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += names[i];
    }
    if (out.empty()) {
        out = ".";
    }
    // The root already ends with "/", so it is not doubled; a path that folds to nothing but had a
    // trailing slash, such as "a/../", gives "./".
    if (trailing && !out.ends_with('/')) {
        out += '/';
    }
    return out;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += part;
    }
    // A later absolute part does not restart the path: {"a", "/b"} joins to "a//b" and normalizes
    // to "a/b".
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    // Scanning from the end and stopping at the first absolute part ignores every part before it:
    // {"/x", "a", "/y", "b"} gives "/y/b".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) {
            continue;
        }
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = is_absolute(*it);
    }
    if (!absolute) {
        resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    }
    std::string out = normalize(resolved);
    // normalize keeps a trailing slash, so it is removed here; the size check leaves the root "/"
    // untouched.
    if (out.size() > 1 && out.ends_with('/')) {
        out.pop_back();
    }
    return out;
}

Result<std::string> dirname(std::string_view path) {
    path = trim_trailing(path);
    if (path.empty() || path == "/") {
        return fail("path does not have a parent");
    }
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string(".");
    }
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    return parent.empty() ? std::string("/") : std::string(parent);
}

Result<std::string> extname(std::string_view path) {
    auto name = last_name(path);
    // ".." is rejected separately because its dot at position 1 would otherwise yield an empty
    // extension.
    if (!name || *name == "..") {
        return fail("path does not have an extension");
    }
    auto dot = name->rfind('.');
    // A dot at position 0 marks a hidden name, not an extension; the name "." also fails here.
    if (dot == std::string_view::npos || dot == 0) {
        return fail("path does not have an extension");
    }
    return std::string(name->substr(dot + 1));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    auto name = last_name(path);
    if (!name) {
        return fail("path does not have a basename");
    }
    // The name must be strictly longer than `ext`, so basename("txt", "txt") stays "txt" instead
    // of becoming empty.
    if (ext && !ext->empty() && name->size() > ext->size() && name->ends_with(*ext)) {
        name->remove_suffix(ext->size());
    }
    return std::string(*name);
}

} // namespace vatuno::core_services
