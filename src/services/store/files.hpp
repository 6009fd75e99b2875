#pragma once
// Where settings files live and how they reach the disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::store {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else the home folder's ".config".
Result<std::filesystem::path> config_folder();

// Joins a page-chosen store path to the application's folder. Only relative
// paths that stay inside that folder are accepted: no absolute path, no "..",
// no empty name.
Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& app_folder,
                                                 std::string_view page_path);

// Replaces the file's content so that a crash at any moment leaves either the
// old or the new content: a temporary file in the same folder is written and
// flushed, renamed over the file, and the folder is flushed. Missing folders
// are created.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; the error is the system's message.
Result<std::string> read_file(const std::filesystem::path& path);

} // namespace vatuno::store
