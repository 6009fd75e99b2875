#pragma once
// Where settings files live and how they reach the disk.
//
// A store file is named by the application's folder and a relative path
// beneath it. Links are handled by one rule:
//   - the application's folder and everything above it are taken as the
//     system finds them (a user may link ~/.config or the folder itself into
//     a dotfile repository);
//   - folders beneath the application's folder are opened one at a time
//     without following links; a link there is refused, so that a store path
//     can never reach outside the folder through one;
//   - the file itself may be a link the user made: it is resolved on purpose
//     and its target is replaced, with the temporary file beside the target,
//     so the link stays a link.
// New folders are made 0700 and new files 0600; a replaced file keeps its
// mode and, where the system allows, its owner.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::store {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else the home folder's ".config".
Result<std::filesystem::path> config_folder();

struct StoreLocation {
    std::filesystem::path folder;   // the application's folder
    std::filesystem::path relative; // normalised: no ".", "..", empty or absolute part
    std::filesystem::path path() const { return folder / relative; }
};

// The longest store path a page may give, in bytes, and the most names it may
// hold (folders and file together): far above any real use, and low enough
// that no page can make a deep chain of folders.
inline constexpr std::size_t kMaxStorePathLength = 1024;
inline constexpr std::size_t kMaxStorePathDepth = 16;

// Joins a page-chosen store path to the application's folder. Only relative
// paths that stay inside that folder are accepted: no absolute path, no "..",
// no empty name, none longer or deeper than the limits above, and no name of
// the shell's own temporary files (see is_temp_name).
Result<StoreLocation> resolve_store_path(const std::filesystem::path& app_folder,
                                         std::string_view page_path);

// Refuses a location whose existing folders beneath the application's folder
// include a link. Missing folders are fine (a save makes them).
Result<void> check_store_folders(const StoreLocation& where);

// The moments of a save, in order. A save hook sees each one and may stop the
// save there with an error, as a failing system call would.
enum class SaveStep {
    temp_written, // the new bytes are in the temporary file, not yet flushed
    temp_synced,  // the temporary file is flushed; the rename comes next
    renamed,      // the file holds the new bytes; the folder is flushed next
    folder_synced,
};
using SaveHook = std::function<Result<void>(SaveStep)>;

// Replaces the file's content so that a crash at any moment leaves either the
// old or the new content: a temporary file beside the (resolved) file is
// written and flushed, renamed over the file, and the folder is flushed.
// Missing folders are created. A file this process may not write, or one that
// is marked read-only, is refused with the system's message and left as it
// is. Temporary files that earlier saves of this file left behind (a killed
// process) are removed; those of a save still running are not.
//
// With `keep`, the file that the save replaces, if there is one, is first
// copied to a new file beside it, "<name>.unreadable-<local date and time>"
// (a number added when that name is taken: no file is ever replaced), mode
// 0600 and the replaced file's owner, flushed; `*keep` receives its path. A
// copy that cannot be made stops the save with the system's message.
Result<void> save_store_file(const StoreLocation& where, std::string_view bytes,
                             const SaveHook& hook = {},
                             std::optional<std::filesystem::path>* keep = nullptr);

// Reads a whole store file: its bytes, or none when there is no such file (nor
// a folder on its way); any other failure is the system's message.
Result<std::optional<std::string>> read_store_file(const StoreLocation& where);

// Whether a folder entry's name is one of the temporary files that a save of
// `file_name` makes: "." + file_name + "." + 16 lowercase hex digits + ".tmp".
bool is_temp_name(std::string_view entry, std::string_view file_name);

} // namespace vatuno::store
