#pragma once
// What the opener asks of the desktop: open a target with its default
// application or with a named program, and show files selected in a folder.
// The GTK layer implements it (platform/gtk/opener_gtk.hpp); tests record calls.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vatuno::opener {

class Launcher {
public:
    virtual ~Launcher() = default;
    // An address, or a path: a folder is shown in the file manager, anything
    // else goes to the application registered for it.
    virtual Result<void> open_in_default(const std::string& target) = 0;
    // Starts `program` with `target` as its one argument (no shell).
    virtual Result<void> open_with_program(const std::string& program,
                                           const std::string& target) = 0;
    // Shows `folder` with `items` (paths inside it) selected.
    virtual Result<void> show_items(const std::filesystem::path& folder,
                                    const std::vector<std::filesystem::path>& items) = 0;
};

} // namespace vatuno::opener
