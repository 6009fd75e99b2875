#pragma once
// The opener's launcher on a Linux desktop: GIO's default applications, and
// the file manager's org.freedesktop.FileManager1 interface over D-Bus for
// showing files in their folder. Callable from worker threads; touches no
// GTK widget.
#include "services/opener/launcher.hpp"

namespace vatuno::platform::gtk {

class GioLauncher final : public opener::Launcher {
public:
    Result<void> open_in_default(const std::string& target) override;
    Result<void> open_with_program(const std::string& program, const std::string& target) override;
    Result<void> show_items(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& items) override;
};

} // namespace vatuno::platform::gtk
